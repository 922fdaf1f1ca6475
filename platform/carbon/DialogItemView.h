// One dialog item as a person meets it, read from the dialog model: what the text form and the
// desktop window both draw.
#pragma once

#include <string>

#include "platform/carbon/Dialogs.h"

struct DialogItemView {
    DialogItemIndex item = 0;
    SInt16 kind = kUserDialogItem;  // without the disabled bit
    bool enabled = false;
    Rect bounds{};
    ControlRef control = nullptr;  // none for static and user items
    std::string title;
};

inline DialogItemView ViewDialogItem(DialogRef dialog, DialogItemIndex item) {
    DialogItemView view;
    view.item = item;
    GetDialogItem(dialog, item, &view.kind, nullptr, &view.bounds);
    view.enabled = (view.kind & kItemDisableBit) == 0;
    view.kind = SInt16(view.kind & ~kItemDisableBit);
    GetDialogItemAsControl(dialog, item, &view.control);
    Str255 title;
    GetControlTitle(view.control, title);
    view.title.assign(reinterpret_cast<const char*>(title + 1), title[0]);
    return view;
}
