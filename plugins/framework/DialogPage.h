// An option page over the dialog toolkit, built from a "Vstn" resource through the host's
// dialog suite. A page that cannot be built answers Cancel.
#pragma once

#include <optional>

#include "plugins/framework/OptionPage.h"
#include "plugins/framework/TKDialog.h"

namespace plugin {

class DialogPage : public OptionPage {
public:
    DialogPage(int16_t resourceId, void (*eventProc)(EventRecord*));
    void setValue(int32_t id, bool on) override;
    bool isOn(int32_t id) override;
    void setEnabled(int32_t id, bool enabled) override;
    int32_t run() override;

private:
    TKBaseControl* control(int32_t id);

    TKDialog dialog_;
    void (*eventProc_)(EventRecord*);
    std::optional<TKFocus> focus_;
};

class DialogPages : public OptionPages {
public:
    explicit DialogPages(void (*eventProc)(EventRecord*)) : eventProc_(eventProc) {}
    std::unique_ptr<OptionPage> open(int16_t resourceId) override;

private:
    void (*eventProc_)(EventRecord*);
};

}  // namespace plugin
