/*
 * Keeps every dialog as a heap window in a global list whose last entry is in front, and each of
 * its items as an owned control numbered from 1 in creation order. NewDialogFromDescription parses
 * a description and builds the controls. ModalDialog then pulls events from the installed source
 * and offers each to the filter (or StdFilterProc). Whatever the filter leaves goes to the
 * standard handling, which hits controls by point or types into the focused edit text. Tracking a
 * click or a grow reads one event ahead and pushes it back when it is not a mouse-up. The window,
 * control, port and cursor calls only read and write these records and counters, and most of them
 * ignore null handles.
 */
#include "platform/carbon/Dialogs.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/DialogModel.h"
#include "platform/foundation/Log.h"

namespace {

constexpr SInt16 kAutoItemLeft = 10;
constexpr SInt16 kAutoItemHeight = 20;
constexpr SInt16 kAutoItemGap = 4;
// The grow box is the square of this size in the bottom-right corner of the window, which
// FindWindow reports as inGrow.
constexpr SInt16 kGrowBoxSize = 15;

// Dialogs in creation order; the last one is in front.
std::vector<OpaqueWindow*> gWindows;
GrafPtr gPort = nullptr;
ThemeCursor gCursor = kThemeArrowCursor;
int gCursorChanges = 0;

// Items without bounds stack downward. Example: in a 300-wide window whose last item ends at 50,
// the next item gets {54, 10, 74, 290}; a window's first item starts at top 10.
Rect AutoBounds(const OpaqueWindow& window) {
    SInt16 top = window.items.empty() ? 10 : SInt16(window.items.back()->bounds.bottom + kAutoItemGap);
    return Rect{top, kAutoItemLeft, SInt16(top + kAutoItemHeight), SInt16(window.width - kAutoItemLeft)};
}

void AddItem(OpaqueWindow* window, const DialogItemSpec& item) {
    auto control = std::make_unique<OpaqueControl>();
    control->kind = item.kind;
    control->title = item.title;
    control->bounds = item.bounds ? *item.bounds : AutoBounds(*window);
    control->enabled = !item.disabled;
    control->window = window;
    // The number is the item's position plus one, which Item relies on to index back into items.
    control->number = DialogItemIndex(window->items.size() + 1);
    if (item.id) {
        SInt32 id = *item.id;
        // The id is kept as its 4 raw bytes in host order, and GetControlProperty copies it back
        // the same way.
        control->properties[{kControlIdCreator, kControlIdTag}] = std::string(reinterpret_cast<char*>(&id), sizeof id);
    }
    // The first edit text becomes the keyboard focus, so typing reaches it before any click.
    if (item.kind == kEditTextDialogItem && !window->focus) window->focus = control.get();
    window->items.push_back(std::move(control));
}

OpaqueControl* Item(DialogRef dialog, DialogItemIndex item) {
    // Rejects 0, negatives and numbers past the last item; with 3 items, item 4 gives null.
    if (!dialog || item < 1 || item > SInt16(dialog->items.size())) return nullptr;
    return dialog->items[std::size_t(item - 1)].get();
}

bool Contains(const Rect& r, Point p) {
    return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right;
}

OpaqueControl* ItemAt(DialogRef dialog, Point where) {
    // Walks in item order, so where visible items overlap, the lowest-numbered one takes the
    // click; hidden items never do.
    for (auto& item : dialog->items)
        if (item->visible && Contains(item->bounds, where)) return item.get();
    return nullptr;
}

bool IsKey(const EventRecord& event) {
    return event.what == keyDown || event.what == autoKey;
}

char CharOf(const EventRecord& event) {
    return char(event.message & charCodeMask);
}

bool HitsEnabled(DialogRef dialog, DialogItemIndex item) {
    OpaqueControl* control = Item(dialog, item);
    return control && control->enabled;
}

// Follows a mouse-down on a control to its release; the item counts as hit when the mouse
// is released inside it (or when the script gives no release).
bool TrackClick(OpaqueControl* control) {
    EventRecord next{};
    if (!GetNextScriptedEvent(&next)) return true;
    // Any other event is not consumed but goes back, so the modal loop reads it next, and the
    // press still counts as a hit.
    if (next.what != mouseUp) {
        PushBackEvent(next);
        return true;
    }
    // A release outside the control's bounds drops the click, and StandardHandling answers 0.
    return Contains(control->bounds, next.where);
}

void MoveFocus(DialogRef dialog) {
    std::vector<OpaqueControl*> edits;
    for (auto& item : dialog->items)
        if (item->kind == kEditTextDialogItem && item->enabled) edits.push_back(item.get());
    if (edits.empty()) return;
    auto it = std::find(edits.begin(), edits.end(), dialog->focus);
    // Cycles forward through the enabled edit texts. From the last one, or from a focus that is
    // not among them, it wraps to the first. Example: with edits 3, 5 and 7 and the focus on 7,
    // the focus moves to 3.
    dialog->focus = (it == edits.end() || it + 1 == edits.end()) ? edits.front() : *(it + 1);
}

// What the Dialog Manager does with an event the filter left alone: clicks hit controls,
// keys go to the focused edit text (Tab moves the focus).
DialogItemIndex StandardHandling(DialogRef dialog, const EventRecord& event) {
    if (event.what == mouseDown) {
        OpaqueControl* control = ItemAt(dialog, event.where);
        if (!control || !control->enabled || !TrackClick(control)) return 0;
        // A click on an edit text also moves the focus there.
        if (control->kind == kEditTextDialogItem) dialog->focus = control;
        return control->number;
    }
    // All other event kinds, and keys while nothing has the focus, hit no item, so the loop reads
    // on.
    if (!IsKey(event) || !dialog->focus) return 0;
    char c = CharOf(event);
    if (c == '\t') {
        MoveFocus(dialog);
        return 0;
    }
    auto* edit = static_cast<OpaqueControl*>(dialog->focus);
    // Backspace on an empty title changes nothing but still reports the edit's item.
    if (c == '\b') {
        if (!edit->title.empty()) edit->title.pop_back();
    } else {
        edit->title.push_back(c);
    }
    // Every keystroke that reaches the edit text reports its item number, so ModalDialog returns
    // after each character.
    return edit->number;
}

EventRecord EscapeKey() {
    EventRecord escape{};
    escape.what = keyDown;
    // The Escape character code in the low byte, which StdFilterProc maps to the cancel item.
    escape.message = 27;
    return escape;
}

}  // namespace

DialogRef NewDialogFromDescription(const char* text, std::size_t length) {
    std::string error;
    auto item = ParseDialogDescription(std::string(text, length), &error);
    if (!item) {
        platform::Log("Dialog description not understood: " + error);
        return nullptr;
    }
    auto* window = new OpaqueWindow;
    window->title = item->title;
    window->width = item->width;
    window->height = item->height;
    // Stored only for Get/SetModalDialogEventMask; ModalDialog here reads events without
    // consulting it.
    window->eventMask = everyEvent & ~UInt16(1);
    // Items are added in description order, which fixes their numbers.
    for (const auto& item : item->items) AddItem(window, item);
    // The new dialog goes to the end of gWindows and so becomes FrontModalDialog at once, whether
    // or not it is shown.
    gWindows.push_back(window);
    return window;
}

void DisposeDialog(DialogRef dialog) {
    if (!dialog) return;
    // After removal, FrontModalDialog falls back to the dialog that was in front of the rest. The
    // port is cleared so GetPort never answers a freed window.
    gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), dialog), gWindows.end());
    if (gPort == dialog) gPort = nullptr;
    delete dialog;
}

// A dialog, its window and its port are the same object here, so these conversions return their
// argument.
WindowRef GetDialogWindow(DialogRef dialog) {
    return dialog;
}
CGrafPtr GetDialogPort(DialogRef dialog) {
    return dialog;
}
DialogRef GetDialogFromWindow(WindowRef window) {
    return window;
}
DialogItemIndex CountDITL(DialogRef dialog) {
    return dialog ? DialogItemIndex(dialog->items.size()) : 0;
}

void GetDialogItem(DialogRef dialog, DialogItemIndex item, SInt16* kind, Handle* itemHandle, Rect* box) {
    OpaqueControl* control = Item(dialog, item);
    // A disabled item reports its kind with kItemDisableBit set; a disabled button gives 4 | 128 =
    // 132. A missing item reports kUserDialogItem with an empty rectangle.
    if (kind) *kind = control ? SInt16(control->kind | (control->enabled ? 0 : kItemDisableBit)) : kUserDialogItem;
    // The handle is the control pointer itself, null for a missing item.
    if (itemHandle) *itemHandle = reinterpret_cast<Handle>(control);
    if (box) *box = control ? control->bounds : Rect{};
}

OSErr GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* control) {
    OpaqueControl* found = Item(dialog, item);
    *control = found;
    return found ? OSErr(noErr) : OSErr(errItemNotControl);
}

OSErr SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item) {
    if (!dialog) return paramErr;
    // Any number is stored; StdFilterProc checks it against the items when a key arrives.
    dialog->defaultItem = item;
    return noErr;
}

OSErr SetDialogCancelItem(DialogRef dialog, DialogItemIndex item) {
    if (!dialog) return paramErr;
    dialog->cancelItem = item;
    return noErr;
}

DialogItemIndex GetDialogDefaultItem(DialogRef dialog) {
    return dialog ? dialog->defaultItem : 0;
}
DialogItemIndex GetDialogCancelItem(DialogRef dialog) {
    return dialog ? dialog->cancelItem : 0;
}

OSStatus GetModalDialogEventMask(DialogRef dialog, UInt16* mask) {
    if (!dialog) return OSStatus(paramErr);
    *mask = dialog->eventMask;
    return noErr;
}

OSStatus SetModalDialogEventMask(DialogRef dialog, UInt16 mask) {
    if (!dialog) return OSStatus(paramErr);
    dialog->eventMask = mask;
    return noErr;
}

void DrawDialog(DialogRef dialog) {
    // Drawing is only counted: DrawDialog and Draw1Control each add one to the window's draws.
    if (dialog) ++dialog->draws;
}

DialogRef FrontModalDialog() {
    // Unlike FrontWindow, this ignores visibility: the dialog last created or selected is the one
    // ModalDialog runs.
    return gWindows.empty() ? nullptr : gWindows.back();
}

void ModalDialog(ModalFilterUPP filter, DialogItemIndex* itemHit) {
    *itemHit = 0;
    DialogRef dialog = FrontModalDialog();
    if (!dialog) return;
    for (;;) {
        EventRecord event{};
        // An exhausted source becomes an Escape key, so the filter gets the same chance to answer
        // the cancel item as with a real Escape.
        bool exhausted = !GetNextScriptedEvent(&event);
        if (exhausted) event = EscapeKey();
        DialogItemIndex item = 0;
        // A custom filter fully replaces StdFilterProc, so Return and Escape map to items only if
        // that filter maps them.
        bool handled = filter ? filter(dialog, &event, &item) : StdFilterProc(dialog, &event, &item);
        if (!handled) item = StandardHandling(dialog, event);
        // A handled event returns the item the filter set, even 0; an unhandled one returns only
        // when it hit an item.
        if (handled || item > 0) {
            *itemHit = item;
            return;
        }
        if (exhausted) {
            *itemHit = dialog->cancelItem > 0 ? dialog->cancelItem : 2;
            return;
        }
    }
}

Boolean StdFilterProc(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit) {
    if (!dialog || !IsKey(*event)) return false;
    char c = CharOf(*event);
    DialogItemIndex item = 0;
    // Return and the character code 3 answer the default item; Escape and command-period answer
    // the cancel item.
    if (c == '\r' || c == 3)
        item = dialog->defaultItem;
    else if (c == 27 || (c == '.' && (event->modifiers & cmdKey)))
        item = dialog->cancelItem;
    // An item that is unset, past the last item or disabled leaves the key unhandled. Standard
    // handling then types it into the focused edit text.
    if (item <= 0 || !HitsEnabled(dialog, item)) return false;
    *itemHit = item;
    return true;
}

ModalFilterUPP NewModalFilterUPP(ModalFilterProcPtr proc) {
    return proc;
}
// UPPs are plain function pointers here, so there is nothing to free.
void DisposeModalFilterUPP(ModalFilterUPP) {}

void ShowWindow(WindowRef window) {
    if (window) window->visible = true;
}

void HideWindow(WindowRef window) {
    if (window) window->visible = false;
}

void SelectWindow(WindowRef window) {
    auto it = std::find(gWindows.begin(), gWindows.end(), window);
    // The rotation moves the window to the end of gWindows and keeps the others in order, so it
    // becomes FrontModalDialog; unknown windows are ignored.
    if (it != gWindows.end()) std::rotate(it, it + 1, gWindows.end());
}

Boolean IsWindowVisible(WindowRef window) {
    return window && window->visible;
}

WindowRef FrontWindow() {
    // Scans from the front and skips hidden windows.
    for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it)
        if ((*it)->visible) return *it;
    return nullptr;
}

void GetWTitle(WindowRef window, Str255 title) {
    // Titles longer than 255 bytes are cut to fit the Pascal string's length byte.
    std::size_t length = window ? std::min<std::size_t>(window->title.size(), 255) : 0;
    title[0] = UInt8(length);
    if (length) std::memcpy(title + 1, window->title.data(), length);
}

void SetWRefCon(WindowRef window, void* refCon) {
    if (window) window->refCon = refCon;
}

void* GetWRefCon(WindowRef window) {
    return window ? window->refCon : nullptr;
}

void GetWindowPortBounds(WindowRef window, Rect* bounds) {
    *bounds = window ? Rect{0, 0, window->height, window->width} : Rect{};
}

void SizeWindow(WindowRef window, SInt16 width, SInt16 height, Boolean) {
    // A zero or negative width or height leaves the size unchanged.
    if (!window || width <= 0 || height <= 0) return;
    window->width = width;
    window->height = height;
}

WindowPartCode FindWindow(Point where, WindowRef* window) {
    *window = FrontWindow();
    if (!*window) return inDesk;
    Rect content{0, 0, (*window)->height, (*window)->width};
    // Only the content counts as the window, so any point outside it is desk.
    if (!Contains(content, where)) return inDesk;
    // Example: a window 200 wide and 100 high has its grow box at {85, 185, 100, 200}.
    Rect grow{SInt16(content.bottom - kGrowBoxSize), SInt16(content.right - kGrowBoxSize), content.bottom,
              content.right};
    return Contains(grow, where) ? inGrow : inContent;
}

SInt32 GrowWindow(WindowRef window, Point, const Rect* sizeConstraint) {
    EventRecord release{};
    if (!window || !GetNextScriptedEvent(&release)) return 0;
    // As in TrackClick, a non-release goes back to the source and the size stays.
    if (release.what != mouseUp) {
        PushBackEvent(release);
        return 0;
    }
    // Example: with the constraint {100, 150, 400, 600} and a release at h 700, v 50, the width is
    // 600 and the height 100, answered as (100 << 16) | 600.
    SInt32 width = std::clamp<SInt32>(release.where.h, sizeConstraint->left, sizeConstraint->right);
    SInt32 height = std::clamp<SInt32>(release.where.v, sizeConstraint->top, sizeConstraint->bottom);
    if (width == window->width && height == window->height) return 0;
    return (height << 16) | width;
}

OSErr GetKeyboardFocus(WindowRef window, ControlRef* control) {
    if (!window) return paramErr;
    *control = window->focus;
    return noErr;
}

OSErr SetKeyboardFocus(WindowRef window, ControlRef control, SInt16) {
    if (!window) return paramErr;
    window->focus = control;
    return noErr;
}

OSStatus GetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 bufferSize, UInt32* actualSize,
                            void* buffer) {
    if (!control) return OSStatus(paramErr);
    auto it = control->properties.find({creator, tag});
    if (it == control->properties.end()) return OSStatus(errControlPropertyNotFound);
    // actualSize is filled before the size check, so a caller with too small a buffer still learns
    // the size it needs.
    if (actualSize) *actualSize = UInt32(it->second.size());
    if (bufferSize < it->second.size()) return OSStatus(errDataNotSupported);
    std::memcpy(buffer, it->second.data(), it->second.size());
    return noErr;
}

OSStatus SetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 size, const void* data) {
    if (!control) return OSStatus(paramErr);
    // Replaces any earlier value under the same creator and tag.
    control->properties[{creator, tag}] = std::string(static_cast<const char*>(data), size);
    return noErr;
}

OSErr SetControlData(ControlRef control, SInt16, ResType tag, SInt32 size, const void* data) {
    if (!control || size < 0) return paramErr;
    control->data[tag] = std::string(static_cast<const char*>(data), std::size_t(size));
    return noErr;
}

OSErr GetControlData(ControlRef control, SInt16, ResType tag, SInt32 bufferSize, void* buffer, SInt32* actualSize) {
    if (!control) return paramErr;
    auto it = control->data.find(tag);
    // An unknown tag and too small a buffer both answer errDataNotSupported; only a found tag
    // fills actualSize.
    if (it == control->data.end()) return OSErr(errDataNotSupported);
    if (actualSize) *actualSize = SInt32(it->second.size());
    if (bufferSize < SInt32(it->second.size())) return OSErr(errDataNotSupported);
    std::memcpy(buffer, it->second.data(), it->second.size());
    return noErr;
}

SInt16 GetControlValue(ControlRef control) {
    return control ? control->value : 0;
}

void SetControlValue(ControlRef control, SInt16 value) {
    if (control) control->value = value;
}

void SetControlTitle(ControlRef control, ConstStringPtr title) {
    // The title is a Pascal string: a length byte, then that many bytes.
    if (control && title) control->title.assign(reinterpret_cast<const char*>(title + 1), title[0]);
}

void GetControlTitle(ControlRef control, Str255 title) {
    std::size_t length = control ? std::min<std::size_t>(control->title.size(), 255) : 0;
    title[0] = UInt8(length);
    if (length) std::memcpy(title + 1, control->title.data(), length);
}

OSErr EnableControl(ControlRef control) {
    if (!control) return paramErr;
    control->enabled = true;
    return noErr;
}

OSErr DisableControl(ControlRef control) {
    if (!control) return paramErr;
    control->enabled = false;
    return noErr;
}

Boolean IsControlEnabled(ControlRef control) {
    return control && control->enabled;
}

void ShowControl(ControlRef control) {
    if (control) control->visible = true;
}

void HideControl(ControlRef control) {
    if (control) control->visible = false;
}

Boolean IsControlVisible(ControlRef control) {
    return control && control->visible;
}

void Draw1Control(ControlRef control) {
    // Counts on the control's window, the same counter DrawDialog raises.
    if (control) ++control->window->draws;
}

Rect* GetControlBounds(ControlRef control, Rect* bounds) {
    *bounds = control ? control->bounds : Rect{};
    return bounds;
}

void SetControlBounds(ControlRef control, const Rect* bounds) {
    if (control) control->bounds = *bounds;
}

void GetPort(GrafPtr* port) {
    *port = gPort;
}
void SetPort(GrafPtr port) {
    gPort = port;
}

void InitCursor() {
    SetThemeCursor(kThemeArrowCursor);
}

OSStatus SetThemeCursor(ThemeCursor cursor) {
    gCursor = cursor;
    // Each call is counted, even when it sets the cursor already in use.
    ++gCursorChanges;
    return noErr;
}

namespace carbon_testing {

ThemeCursor CurrentCursor() {
    return gCursor;
}
int CursorChanges() {
    return gCursorChanges;
}
// Dialogs created and not yet disposed.
int LiveDialogCount() {
    return int(gWindows.size());
}

}  // namespace carbon_testing
