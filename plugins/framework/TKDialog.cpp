/*
 * Runs a modal options page. Open builds the dialog through the suite, stores this object in the
 * window's reference constant for the static Filter, and maps control ids to item numbers. Each
 * TKBaseControl registers itself on construction and unregisters on destruction. Run calls
 * ModalDialog with that filter, then validates through every control object's check and turns the
 * item hit into an answer.
 */
#include "plugins/framework/TKDialog.h"

#include <algorithm>

#include "platform/carbon/Resources.h"
#include "plugins/framework/DialogSuite.h"

namespace {

constexpr char kTab = 9;
constexpr UInt16 kNullEventMask = 1;
// Smallest and largest window the user may grow an options page to.
constexpr Rect kGrowLimits = {100, 100, 1000, 600};

// Runs with the dialog's resource file current, then restores the previous one.
class ResourceFileScope {
public:
    explicit ResourceFileScope(SInt16 file) : saved_(CurResFile()) { UseResFile(file); }
    ~ResourceFileScope() { UseResFile(saved_); }
    ResourceFileScope(const ResourceFileScope&) = delete;
    ResourceFileScope& operator=(const ResourceFileScope&) = delete;

private:
    SInt16 saved_;
};

bool IsEditText(DialogRef dialog, Point where) {
    for (DialogItemIndex item = 1; item <= CountDITL(dialog); ++item) {
        SInt16 kind = 0;
        Rect box{};
        GetDialogItem(dialog, item, &kind, nullptr, &box);
        bool inside = where.v >= box.top && where.v < box.bottom && where.h >= box.left && where.h < box.right;
        // The disable bit is masked off so disabled edit-text items still count; the box test is
        // half-open, so the bottom and right edges are outside.
        if ((kind & ~kItemDisableBit) == kEditTextDialogItem && inside) return true;
    }
    return false;
}

}  // namespace

TKDialog::TKDialog(SInt16 resourceId)
    : resourceId_(resourceId), resourceFile_(CurResFile()), filter_(NewModalFilterUPP(&TKDialog::Filter)) {}

TKDialog::~TKDialog() {
    // Swapped out first because deleting a control calls unregisterControl, which erases from
    // controls_; walking a local copy keeps that erase off the vector in use. Only objects created
    // as owned by the dialog are deleted.
    std::vector<TKBaseControl*> controls;
    controls.swap(controls_);
    for (TKBaseControl* control : controls)
        if (control->ownedByDialog()) delete control;
    DisposeModalFilterUPP(filter_);
    if (extraFilter_) DisposeModalFilterUPP(extraFilter_);
    DisposeDialog(dialog_);
    idToItem_.clear();
    idToControl_.clear();
    itemToId_.clear();
}

SInt32 TKDialog::open() {
    dialog_ = CreateSuiteDialog(resourceId_);
    if (!dialog_) return 0;  // no suite or no resource: the page shows nothing and Run answers Cancel
    SetWRefCon(GetDialogWindow(dialog_), this);
    UInt16 mask = 0;
    GetModalDialogEventMask(dialog_, &mask);
    SetModalDialogEventMask(dialog_, mask | kNullEventMask);
    registerItems();
    return 0;
}

void TKDialog::registerItems() {
    for (DialogItemIndex item = 1; item <= CountDITL(dialog_); ++item) {
        ControlRef control = nullptr;
        // Scanning stops at the first item that is not a control; items without the id property
        // are skipped, and other ids map to their item with no object until a control object
        // registers for them.
        if (GetDialogItemAsControl(dialog_, item, &control) != noErr) break;
        SInt32 id = 0;
        if (GetControlProperty(control, kControlIdCreator, kControlIdTag, sizeof id, nullptr, &id) != noErr) continue;
        if (id == kTKOk) {
            registerButton(item, kControlPushButtonDefaultTag);
            defaultItem_ = item;
            SetDialogDefaultItem(dialog_, item);
        } else if (id == kTKCancel) {
            registerButton(item, kControlPushButtonCancelTag);
            cancelItem_ = item;
            SetDialogCancelItem(dialog_, item);
        } else {
            idToItem_[id] = {item, nullptr};
            itemToId_[item] = id;
        }
    }
}

void TKDialog::registerButton(DialogItemIndex item, ResType dataTag) {
    // Owned by the dialog and registered by its own constructor, so the TKDialog destructor
    // deletes it.
    auto* button = new TKBaseControl(item, this, true);
    Boolean on = true;
    SetControlData(button->control(), kControlEntireControl, dataTag, sizeof on, &on);
}

void TKDialog::registerControl(TKBaseControl* control) {
    // Duplicates are ignored; a control with id -1 stays in controls_ for validation and hit
    // answers but out of the id tables.
    if (std::find(controls_.begin(), controls_.end(), control) != controls_.end()) return;
    controls_.push_back(control);
    SInt32 id = control->id();
    if (id == -1) return;
    idToControl_[id] = control;
    idToItem_[id] = {control->item(), control};
    itemToId_[control->item()] = id;
}

void TKDialog::unregisterControl(TKBaseControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    if (control->id() == -1) return;
    idToControl_.erase(control->id());
    auto it = idToItem_.find(control->id());
    // The item number stays so lookup still finds the id; the object is cleared only if it still
    // names this control rather than one registered later for the same id.
    if (it != idToItem_.end() && it->second.second == control) it->second.second = nullptr;
}

bool TKDialog::lookup(SInt32 id, DialogItemIndex* item, TKBaseControl** control) const {
    auto it = idToItem_.find(id);
    if (it == idToItem_.end()) return false;
    if (item) *item = it->second.first;
    if (control) *control = it->second.second;
    return true;
}

void TKDialog::show() {
    if (!dialog_) return;
    ShowWindow(GetDialogWindow(dialog_));
    SelectWindow(GetDialogWindow(dialog_));
    DrawDialog(dialog_);
    SetThemeCursor(kThemeArrowCursor);
}

SInt32 TKDialog::run(ModalFilterUPP extraFilter, void (*eventProc)(EventRecord*), DialogItemIndex* item) {
    *item = 0;
    if (!dialog_) return kTKCancel;
    if (extraFilter && !extraFilter_) extraFilter_ = extraFilter;
    eventProc_ = eventProc;
    ModalDialog(filter_, item);
    // A tab or content click only marks the focus dirty during ModalDialog; the check runs here,
    // once the new focus is known.
    if (focusDirty_) checkFocus();
    if (*item > 0 && *item == defaultItem_) {
        ++busy_;
        // OK answers kTKOk only when no control object reports an unacceptable value; otherwise
        // kTKNothing keeps the caller's loop on the page.
        if (!anyControlObjects(kValidateMessage)) return kTKOk;
        --busy_;
        return kTKNothing;
    }
    if (*item > 0 && *item == cancelItem_) return resetShown_ && resetAllowed_ ? kTKReset : kTKCancel;
    return answerForItem(*item);
}

void TKDialog::checkFocus() {
    focusDirty_ = false;
    ControlRef focus = nullptr;
    GetKeyboardFocus(GetDialogWindow(dialog_), &focus);
    if (focus == focus_) return;
    focus_ = focus;
    anyControlObjects(kValidateMessage);
}

bool TKDialog::anyControlObjects(UInt32 message) {
    bool objects = false;
    // check is called before the || so every control validates even after one has failed.
    for (TKBaseControl* control : controls_) objects = control->check(message, nullptr) || objects;
    return objects;
}

SInt32 TKDialog::answerForItem(DialogItemIndex item) {
    for (TKBaseControl* control : controls_)
        if (control->hitsItem(item) || control->item() == item) return control->id();
    return kTKNothing;
}

Boolean TKDialog::Filter(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit) {
    auto* self = static_cast<TKDialog*>(GetWRefCon(GetDialogWindow(dialog)));
    if (!self) {
        if (event->what == updateEvt || event->what == activateEvt) return false;
        return StdFilterProc(dialog, event, itemHit);
    }
    return self->filter(event, itemHit);
}

Boolean TKDialog::filter(EventRecord* event, DialogItemIndex* itemHit) {
    updateCancelTitle(*event);
    // Update and activate events for other windows go to the host's procedure so its windows keep
    // redrawing behind the page.
    if (event->what == updateEvt || event->what == activateEvt) passToHost(event);
    if ((event->what == keyDown || event->what == autoKey) && char(event->message & charCodeMask) == kTab)
        focusDirty_ = true;
    if (event->what == mouseDown && handleMouseDown(*event)) return true;
    // A grow click is consumed before the caller's extra filter sees it; the standard filter runs
    // only when neither handled the event.
    if (extraFilter_ && extraFilter_(dialog_, event, itemHit)) return true;
    chooseCursor(*event);
    return StdFilterProc(dialog_, event, itemHit);
}

void TKDialog::updateCancelTitle(const EventRecord& event) {
    bool option = (event.modifiers & optionKey) != 0;
    bool wantReset = option && resetAllowed_;
    // Reloaded only when the wanted title changes; resetShown_ records what the button says, which
    // run consults when Cancel is hit.
    if (wantReset == resetShown_) return;
    Str255 title;
    LoadSuiteString(wantReset ? "$$$/ZelvanPlugin/Shared/Reset=Reset" : "$$$/ZelvanPlugin/Shared/Cancel=Cancel", title);
    ControlRef cancel = nullptr;
    if (cancelItem_ > 0 && GetDialogItemAsControl(dialog_, cancelItem_, &cancel) == noErr)
        SetControlTitle(cancel, title);
    resetShown_ = wantReset;
}

void TKDialog::passToHost(EventRecord* event) {
    if (event->window == GetDialogWindow(dialog_) || !eventProc_) return;
    ResourceFileScope resources(resourceFile_);
    ++busy_;
    eventProc_(event);
    --busy_;
}

bool TKDialog::handleMouseDown(const EventRecord& event) {
    WindowRef window = nullptr;
    WindowPartCode part = FindWindow(event.where, &window);
    if (window != GetDialogWindow(dialog_)) return false;
    // A grow click is handled entirely here; a content click may move the keyboard focus, so it
    // only marks the focus for checking after ModalDialog returns.
    if (part == inGrow) {
        growWindow(event);
        return true;
    }
    if (part == inContent) focusDirty_ = true;
    return false;
}

void TKDialog::growWindow(const EventRecord& event) {
    WindowRef window = GetDialogWindow(dialog_);
    SInt32 size = GrowWindow(window, event.where, &kGrowLimits);
    if (size == 0) return;
    // GrowWindow packs the height in the high word and the width in the low one: 0x012C01F4 sizes
    // the window 500 wide by 300 high; 0 means the size did not change.
    SizeWindow(window, SInt16(size & 0xFFFF), SInt16(size >> 16), true);
    if (resizeCallback_) {
        Rect content{};
        GetWindowPortBounds(window, &content);
        resizeCallback_(content, dialog_);
    }
}

void TKDialog::chooseCursor(const EventRecord& event) {
    if (FrontWindow() != GetDialogWindow(dialog_) || controls_.empty()) return;
    // The cursor is left alone when the page is not frontmost, has no control objects, or any of
    // them sets the cursor itself.
    if (std::any_of(controls_.begin(), controls_.end(), [](TKBaseControl* c) { return c->handlesCursor(); })) return;
    ResourceFileScope resources(resourceFile_);
    SetThemeCursor(IsEditText(dialog_, event.where) ? kThemeIBeamCursor : kThemeArrowCursor);
}

TKBaseControl::TKBaseControl(DialogItemIndex item, TKDialog* dialog, bool ownedByDialog)
    : item_(item), dialog_(dialog), ownedByDialog_(ownedByDialog) {
    // The id stays -1 when the item is not a control or has no id property; registration comes
    // last so registerControl sees the final id.
    if (ControlRef platformControl = control()) {
        SInt32 id = 0;
        if (GetControlProperty(platformControl, kControlIdCreator, kControlIdTag, sizeof id, nullptr, &id) == noErr)
            id_ = id;
    }
    dialog_->registerControl(this);
}

TKBaseControl::~TKBaseControl() {
    if (dialog_) dialog_->unregisterControl(this);
}

ControlRef TKBaseControl::control() {
    // Looked up lazily and cached; while the dialog is not built or the item is no control it
    // stays null and is tried again on the next call.
    if (!control_ && dialog_ && dialog_->dialog()) GetDialogItemAsControl(dialog_->dialog(), item_, &control_);
    return control_;
}

bool TKBaseControl::hitsItem(DialogItemIndex) {
    return false;
}

void TKBaseControl::broadcast(UInt32 message, void* a, void* b) {
    for (TKBaseControl* child : children_) child->handleMessage(message, a, b);
}

bool TKBaseControl::handleMessage(UInt32, void*, void*) {
    return false;
}

void TKBaseControl::draw() {
    if (ControlRef c = control()) Draw1Control(c);
}

void TKBaseControl::show() {
    if (ControlRef c = control()) ShowControl(c);
}

void TKBaseControl::hide() {
    if (ControlRef c = control()) HideControl(c);
}

void TKBaseControl::enable() {
    if (ControlRef c = control()) EnableControl(c);
}

void TKBaseControl::disable() {
    if (ControlRef c = control()) DisableControl(c);
}

SInt32 TKBaseControl::id() {
    return id_;
}

void TKBaseControl::getBounds(Rect* bounds) {
    *bounds = Rect{};
    if (ControlRef c = control()) GetControlBounds(c, bounds);
}

void TKBaseControl::setBounds(const Rect& bounds) {
    if (ControlRef c = control()) SetControlBounds(c, &bounds);
}

bool TKBaseControl::check(UInt32, void*) {
    return false;
}
bool TKBaseControl::handlesCursor() {
    return false;
}

SInt16 TKBaseControl::value() {
    ControlRef c = control();
    return c ? GetControlValue(c) : 0;
}

void TKBaseControl::setValue(SInt16 value) {
    if (ControlRef c = control()) SetControlValue(c, value);
}

TKFocus::TKFocus(DialogRef dialog) {
    GetPort(&saved_);
    GrafPtr port = GetDialogPort(dialog);
    // The port is switched only when it differs, but the destructor always restores the saved one.
    if (port != saved_) SetPort(port);
}

TKFocus::~TKFocus() {
    SetPort(saved_);
}
