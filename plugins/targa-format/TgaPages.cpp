#include "plugins/targa-format/TgaPages.h"

namespace tga {

DialogPage::DialogPage(int16_t resourceId, void (*eventProc)(EventRecord*))
    : _dialog(resourceId), _eventProc(eventProc) {
  _dialog.open();
}

// The control objects are made on first use (a page only touches the ids it carries) and
// belong to the dialog, which deletes them with itself.
TKBaseControl* DialogPage::control(int32_t id) {
  DialogItemIndex item = 0;
  TKBaseControl* registered = nullptr;
  if (!_dialog.lookup(id, &item, &registered)) return nullptr;
  return registered ? registered : new TKToggleControl(item, &_dialog, true);
}

void DialogPage::setValue(int32_t id, bool on) {
  if (TKBaseControl* c = control(id)) on ? c->setOn() : c->setOff();
}

bool DialogPage::isOn(int32_t id) {
  TKBaseControl* c = control(id);
  return c && c->isOn();
}

int32_t DialogPage::run() {
  if (!_focus && _dialog.dialog()) {
    _dialog.show();
    _focus.emplace(_dialog.dialog());
  }
  DialogItemIndex item = 0;
  return _dialog.run(nullptr, _eventProc, &item);
}


}  // namespace tga
