/*
 * Wraps the dialog toolkit for the plug-in's two dialogs. ToolkitOptionsDialog opens the options
 * dialog when constructed, turns item ids into toggle controls looked up or made on demand, and
 * runs the dialog with the caller's event procedure. ConfirmNotice builds the notice dialog
 * through the suite and runs the plain modal dialog loop.
 */
#include "plugins/png-format/PngDialogs.h"

#include "plugins/framework/DialogSuite.h"

namespace png {

ToolkitOptionsDialog::ToolkitOptionsDialog(void (*eventProc)(EventRecord*))
    : _dialog(kOptionsDialogId), _eventProc(eventProc) {
  _dialog.open();
}

// The control objects are made on first use and belong to the dialog, which deletes them.
TKBaseControl* ToolkitOptionsDialog::control(int32_t id) {
  DialogItemIndex item = 0;
  TKBaseControl* registered = nullptr;
  if (!_dialog.lookup(id, &item, &registered)) return nullptr;
  // An id the dialog does not know gives null, so setValue ignores it and isOn answers false.
  return registered ? registered : new TKToggleControl(item, &_dialog, true);
}

void ToolkitOptionsDialog::setValue(int32_t id, bool on) {
  if (TKBaseControl* c = control(id)) on ? c->setOn() : c->setOff();
}

bool ToolkitOptionsDialog::isOn(int32_t id) {
  TKBaseControl* c = control(id);
  return c && c->isOn();
}

int32_t ToolkitOptionsDialog::run() {
  // The dialog is shown and focused only on the first run, and only if it was built; _focus keeps
  // the TKFocus alive from then on.
  if (!_focus && _dialog.dialog()) {
    _dialog.show();
    _focus.emplace(_dialog.dialog());
  }
  DialogItemIndex item = 0;
  return _dialog.run(nullptr, _eventProc, &item);
}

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
