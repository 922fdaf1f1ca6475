// An options dialog page as the formats' options code sees it: controls by their id, and the
// modal loop one answer at a time. The plug-ins back it with the dialog toolkit
// (DialogPage.h), tests with scripted pages.
#pragma once

#include <cstdint>
#include <memory>

namespace plugin {

class OptionPage {
public:
    virtual ~OptionPage() = default;
    virtual void setValue(int32_t id, bool on) = 0;
    virtual bool isOn(int32_t id) = 0;
    virtual void setEnabled(int32_t id, bool enabled) = 0;
    // Shows the page and answers the next item: 1 OK, 2 Cancel, a control id, or -1.
    virtual int32_t run() = 0;
};

// Opens the page built from a dialog resource.
class OptionPages {
public:
    virtual ~OptionPages() = default;
    virtual std::unique_ptr<OptionPage> open(int16_t resourceId) = 0;
};

}  // namespace plugin
