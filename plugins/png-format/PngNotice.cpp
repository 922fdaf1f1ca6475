/*
 * Shows the notice dialog modally and keeps running it until item 1 (OK) or item 2 (Cancel) is
 * hit, then disposes it and answers whether OK was hit.
 */
#include "plugins/png-format/PngNotice.h"

#include "plugins/framework/DialogSuite.h"

namespace png {

bool ConfirmNotice() {
    DialogRef dialog = CreateSuiteDialog(kNoticeDialogId);
    if (!dialog) return false;
    ShowWindow(GetDialogWindow(dialog));
    SelectWindow(GetDialogWindow(dialog));
    DrawDialog(dialog);
    InitCursor();
    DialogItemIndex item = 0;
    do {
        ModalDialog(nullptr, &item);
    } while (item != 1 && item != 2);
    DisposeDialog(dialog);
    return item == 1;
}

}  // namespace png
