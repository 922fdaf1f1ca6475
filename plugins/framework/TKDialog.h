// The plug-ins' dialog toolkit over the Dialog and Control Managers.
//
// A TKDialog wraps a dialog built by the host's suite from a "Vstn" resource, finds its
// controls by their "vwid" id property (creator "QRZ7"), and runs the modal loop with its own
// filter. Run answers 1 (OK accepted), 2 (Cancel), 99 (Reset), the id of the control hit, or
// -1 (nothing to report). Id 1 is the OK button, id 2 the Cancel button. A dialog that could
// not be built answers Cancel, so callers' loops always end.
//
// Lifecycle of one page: construct, open, create the control objects it needs, Show, make its
// port current with a TKFocus, loop on Run until an answer closes the page, destroy.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/carbon/Dialogs.h"
#include "platform/carbon/MacTypes.h"

constexpr UInt32 kValidateMessage = FourCC("vald");

constexpr SInt32 kTKNothing = -1;
constexpr SInt32 kTKOk = 1;
constexpr SInt32 kTKCancel = 2;
constexpr SInt32 kTKReset = 99;

class TKBaseControl;

using TKResizeCallback = void (*)(const Rect& contentBounds, DialogRef dialog);

class TKDialog {
public:
    explicit TKDialog(SInt16 resourceId);
    virtual ~TKDialog();
    TKDialog(const TKDialog&) = delete;
    TKDialog& operator=(const TKDialog&) = delete;

    // Builds the platform dialog and registers its OK and Cancel buttons; answers 0.
    virtual SInt32 open();

    DialogRef dialog() const { return dialog_; }
    void setResizeCallback(TKResizeCallback callback) { resizeCallback_ = callback; }
    void setResetAllowed(bool allowed) { resetAllowed_ = allowed; }
    bool resetShown() const { return resetShown_; }

    void registerControl(TKBaseControl* control);
    // Called by a control that goes away before the dialog.
    void unregisterControl(TKBaseControl* control);
    // The item number and registered object (null when none) of id; false for an unknown id.
    bool lookup(SInt32 id, DialogItemIndex* item, TKBaseControl** control) const;
    void show();
    SInt32 run(ModalFilterUPP extraFilter, void (*eventProc)(EventRecord*), DialogItemIndex* item);

private:
    static Boolean Filter(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit);
    Boolean filter(EventRecord* event, DialogItemIndex* itemHit);
    void registerItems();
    void registerButton(DialogItemIndex item, ResType dataTag);
    void updateCancelTitle(const EventRecord& event);
    void passToHost(EventRecord* event);
    bool handleMouseDown(const EventRecord& event);
    void growWindow(const EventRecord& event);
    void chooseCursor(const EventRecord& event);
    bool anyControlObjects(UInt32 message);
    void checkFocus();
    SInt32 answerForItem(DialogItemIndex item);

    DialogRef dialog_ = nullptr;
    SInt16 resourceId_;
    DialogItemIndex defaultItem_ = 0;
    DialogItemIndex cancelItem_ = 0;
    bool resetAllowed_ = false;
    bool resetShown_ = false;
    SInt16 resourceFile_;
    std::vector<TKBaseControl*> controls_;
    std::map<SInt32, std::pair<DialogItemIndex, TKBaseControl*>> idToItem_;
    std::map<SInt32, TKBaseControl*> idToControl_;
    std::map<DialogItemIndex, SInt32> itemToId_;
    ModalFilterUPP filter_ = nullptr;
    ModalFilterUPP extraFilter_ = nullptr;
    void (*eventProc_)(EventRecord*) = nullptr;
    TKResizeCallback resizeCallback_ = nullptr;
    ControlRef focus_ = nullptr;
    bool focusDirty_ = false;
    SInt32 busy_ = 0;
};

class TKBaseControl {
public:
    TKBaseControl(DialogItemIndex item, TKDialog* dialog, bool ownedByDialog = false);
    virtual ~TKBaseControl();
    TKBaseControl(const TKBaseControl&) = delete;
    TKBaseControl& operator=(const TKBaseControl&) = delete;

    // Claims a hit on an item other than its own.
    virtual bool hitsItem(DialogItemIndex item);
    virtual void broadcast(UInt32 message, void* a, void* b);
    virtual bool handleMessage(UInt32 message, void* a, void* b);
    virtual void draw();
    virtual void show();
    virtual void hide();
    virtual void enable();
    virtual void disable();
    virtual SInt32 id();
    virtual void getBounds(Rect* bounds);
    virtual void setBounds(const Rect& bounds);
    // True means the control's value is not acceptable (message "vald").
    virtual bool check(UInt32 message, void* data);
    // True keeps the dialog's filter from choosing the cursor.
    virtual bool handlesCursor();

    DialogItemIndex item() const { return item_; }
    bool ownedByDialog() const { return ownedByDialog_; }
    // The platform control, or null when the item is not a control.
    ControlRef control();
    void addChild(TKBaseControl* child) { children_.push_back(child); }

    void setOn() { setValue(1); }
    void setOff() { setValue(0); }
    bool isOn() { return value() == 1; }
    SInt16 value();
    void setValue(SInt16 value);

private:
    ControlRef control_ = nullptr;
    DialogItemIndex item_;
    TKDialog* dialog_;
    std::vector<TKBaseControl*> children_;
    SInt32 id_ = -1;
    bool ownedByDialog_;
};

// A check box or radio button.
class TKToggleControl : public TKBaseControl {
public:
    using TKBaseControl::TKBaseControl;
    ~TKToggleControl() override = default;
};

// A push button.
class TKButton : public TKBaseControl {
public:
    using TKBaseControl::TKBaseControl;
    ~TKButton() override = default;
};

// Makes the dialog's port current for its lifetime and restores the previous one.
class TKFocus {
public:
    explicit TKFocus(DialogRef dialog);
    virtual ~TKFocus();
    TKFocus(const TKFocus&) = delete;
    TKFocus& operator=(const TKFocus&) = delete;

private:
    GrafPtr saved_ = nullptr;
};
