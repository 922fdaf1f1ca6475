// Window, Dialog and Control Managers, QuickDraw ports and cursors, without a screen.
//
// A dialog is a window with numbered items (1 = first). Items are built from a dialog
// description (the "Vstn" text format of plugins/framework/README.md): push buttons, check
// boxes, radio buttons, static and edit text, each at a rectangle in window coordinates. Every
// item can be fetched as a control, which carries a value, a title, an enabled and a visible
// flag, control data and properties. ModalDialog reads events from the installed event source
// (Events.h); clicks land on the item under the point. An exhausted source cancels the dialog as
// an Escape key would, so a script that ends early never leaves a loop waiting. Cursors and
// drawing are recorded here; a person sees the dialog through an event source that shows it
// (DialogTextForm.h on a terminal, desktop/DesktopDialogs.h on a display).
#pragma once

#include <cstddef>

#include "platform/carbon/Events.h"
#include "platform/carbon/MacTypes.h"

struct OpaqueWindow;
struct OpaqueControl;
using WindowRef = OpaqueWindow*;
using DialogRef = OpaqueWindow*;
using DialogPtr = DialogRef;
using GrafPtr = OpaqueWindow*;
using CGrafPtr = GrafPtr;
using ControlRef = OpaqueControl*;
using DialogItemIndex = SInt16;
using WindowPartCode = SInt16;
using ThemeCursor = UInt32;

// Item kinds of GetDialogItem.
constexpr SInt16 kUserDialogItem = 0;
constexpr SInt16 kButtonDialogItem = 4;
constexpr SInt16 kCheckBoxDialogItem = 5;
constexpr SInt16 kRadioButtonDialogItem = 6;
constexpr SInt16 kStaticTextDialogItem = 8;
constexpr SInt16 kEditTextDialogItem = 16;
constexpr SInt16 kItemDisableBit = 128;

// Window parts of FindWindow.
constexpr WindowPartCode inDesk = 0;
constexpr WindowPartCode inContent = 3;
constexpr WindowPartCode inGrow = 5;

constexpr ThemeCursor kThemeArrowCursor = 0;
constexpr ThemeCursor kThemeIBeamCursor = 4;
constexpr ThemeCursor kThemeWatchCursor = 7;

// Dialog descriptions give a control its id as this 4-byte property.
constexpr OSType kControlIdCreator = FourCC("QRZ7");
constexpr OSType kControlIdTag = FourCC("vwid");

// Control data tags and the part code that addresses the whole control.
constexpr ResType kControlPushButtonDefaultTag = FourCC("dflt");
constexpr ResType kControlPushButtonCancelTag = FourCC("cncl");
constexpr SInt16 kControlEntireControl = 0;

constexpr OSStatus errControlPropertyNotFound = -5603;
constexpr OSStatus errDataNotSupported = -4206;
constexpr OSStatus errItemNotControl = -30599;

using ModalFilterProcPtr = Boolean (*)(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit);
using ModalFilterUPP = ModalFilterProcPtr;

// Builds a hidden dialog from a description; null when the text is malformed (logged).
DialogRef NewDialogFromDescription(const char* text, std::size_t length);
void DisposeDialog(DialogRef dialog);

WindowRef GetDialogWindow(DialogRef dialog);
CGrafPtr GetDialogPort(DialogRef dialog);
DialogRef GetDialogFromWindow(WindowRef window);
DialogItemIndex CountDITL(DialogRef dialog);
void GetDialogItem(DialogRef dialog, DialogItemIndex item, SInt16* kind, Handle* itemHandle, Rect* box);
OSErr GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* control);
OSErr SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item);
OSErr SetDialogCancelItem(DialogRef dialog, DialogItemIndex item);
DialogItemIndex GetDialogDefaultItem(DialogRef dialog);
DialogItemIndex GetDialogCancelItem(DialogRef dialog);
OSStatus GetModalDialogEventMask(DialogRef dialog, UInt16* mask);
OSStatus SetModalDialogEventMask(DialogRef dialog, UInt16 mask);
void DrawDialog(DialogRef dialog);

// The dialog ModalDialog works on: the one most recently created or selected; null if none.
DialogRef FrontModalDialog();
// Runs one turn: reads events until one hits an item, then answers it in *itemHit.
void ModalDialog(ModalFilterUPP filter, DialogItemIndex* itemHit);
// The standard answers: Return and Enter hit the default item, Escape and command-period the
// cancel item, each only when that item is enabled.
Boolean StdFilterProc(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit);
ModalFilterUPP NewModalFilterUPP(ModalFilterProcPtr proc);
void DisposeModalFilterUPP(ModalFilterUPP upp);

void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
void SelectWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
WindowRef FrontWindow();
void GetWTitle(WindowRef window, Str255 title);
void SetWRefCon(WindowRef window, void* refCon);
void* GetWRefCon(WindowRef window);
void GetWindowPortBounds(WindowRef window, Rect* bounds);
void SizeWindow(WindowRef window, SInt16 width, SInt16 height, Boolean update);
WindowPartCode FindWindow(Point where, WindowRef* window);
// Follows the mouse to its release (the next mouse-up of the source) and answers the new size
// as (height << 16) | width within sizeConstraint (top/left the minimum, bottom/right the
// maximum height/width); 0 when the size does not change.
SInt32 GrowWindow(WindowRef window, Point start, const Rect* sizeConstraint);
OSErr GetKeyboardFocus(WindowRef window, ControlRef* control);
OSErr SetKeyboardFocus(WindowRef window, ControlRef control, SInt16 part);

OSStatus GetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 bufferSize, UInt32* actualSize,
                            void* buffer);
OSStatus SetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 size, const void* data);
OSErr SetControlData(ControlRef control, SInt16 part, ResType tag, SInt32 size, const void* data);
OSErr GetControlData(ControlRef control, SInt16 part, ResType tag, SInt32 bufferSize, void* buffer, SInt32* actualSize);
SInt16 GetControlValue(ControlRef control);
void SetControlValue(ControlRef control, SInt16 value);
void SetControlTitle(ControlRef control, ConstStringPtr title);
void GetControlTitle(ControlRef control, Str255 title);
OSErr EnableControl(ControlRef control);
OSErr DisableControl(ControlRef control);
Boolean IsControlEnabled(ControlRef control);
void ShowControl(ControlRef control);
void HideControl(ControlRef control);
Boolean IsControlVisible(ControlRef control);
void Draw1Control(ControlRef control);
Rect* GetControlBounds(ControlRef control, Rect* bounds);
void SetControlBounds(ControlRef control, const Rect* bounds);

void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
void InitCursor();
OSStatus SetThemeCursor(ThemeCursor cursor);

namespace carbon_testing {
// The cursor last set, and how often one was set.
ThemeCursor CurrentCursor();
int CursorChanges();
int LiveDialogCount();
}  // namespace carbon_testing
