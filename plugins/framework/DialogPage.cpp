#include "plugins/framework/DialogPage.h"

namespace plugin {

DialogPage::DialogPage(int16_t resourceId, void (*eventProc)(EventRecord*))
    : dialog_(resourceId), eventProc_(eventProc) {
    dialog_.open();
}

// The control objects are made on first use (a page only touches the ids it carries) and
// belong to the dialog, which deletes them with itself.
TKBaseControl* DialogPage::control(int32_t id) {
    DialogItemIndex item = 0;
    TKBaseControl* registered = nullptr;
    if (!dialog_.lookup(id, &item, &registered)) return nullptr;
    return registered ? registered : new TKToggleControl(item, &dialog_, true);
}

void DialogPage::setValue(int32_t id, bool on) {
    if (TKBaseControl* c = control(id)) on ? c->setOn() : c->setOff();
}

bool DialogPage::isOn(int32_t id) {
    TKBaseControl* c = control(id);
    return c && c->isOn();
}

void DialogPage::setEnabled(int32_t id, bool enabled) {
    if (TKBaseControl* c = control(id)) enabled ? c->enable() : c->disable();
}

int32_t DialogPage::run() {
    if (!focus_ && dialog_.dialog()) {
        dialog_.show();
        focus_.emplace(dialog_.dialog());
    }
    DialogItemIndex item = 0;
    return dialog_.run(nullptr, eventProc_, &item);
}

std::unique_ptr<OptionPage> DialogPages::open(int16_t resourceId) {
    return std::make_unique<DialogPage>(resourceId, eventProc_);
}

}  // namespace plugin
