/*
 * Keeps the host's dialog suite in one file-wide record between AcquireDialogSuite and
 * ReleaseDialogSuite. CreateSuiteDialog and LoadSuiteString work only while the suite is held and
 * otherwise answer null or an empty string. ShowAboutBox builds a suite dialog and runs
 * ModalDialog with AboutFilter until OK or Cancel is hit, then disposes of the dialog.
 */
#include "plugins/framework/DialogSuite.h"

#include "platform/carbon/MacMemory.h"
#include "platform/carbon/Resources.h"

namespace {

// One per loaded plug-in; held only for the length of one call.
struct SuiteState {
    const char* name = kDialogSuiteName;
    // Overwritten with kDialogSuiteVersion on each acquire, and passed back unchanged on release.
    SInt16 version = 4;
    const DialogSuite* suite = nullptr;
    bool held = false;
};

SuiteState gSuite;

constexpr char kReturn = 13;
constexpr char kEnter = 3;
constexpr char kEscape = 27;

// Mouse-up, Return and Enter answer OK; Escape and command-period answer Cancel. An answered
// event becomes a null event so the Dialog Manager does nothing more with it.
Boolean AboutFilter(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit) {
    GrafPtr saved = nullptr;
    GetPort(&saved);
    SetPort(GetDialogPort(dialog));
    DialogItemIndex answer = 0;
    // The character is taken from every event but compared only for keyDown and autoKey.
    char c = char(event->message & charCodeMask);
    if (event->what == mouseUp)
        answer = 1;
    else if ((event->what == keyDown || event->what == autoKey) && (c == kReturn || c == kEnter))
        answer = 1;
    else if ((event->what == keyDown || event->what == autoKey) &&
             (c == kEscape || (c == '.' && (event->modifiers & cmdKey))))
        answer = 2;
    if (answer) {
        *itemHit = answer;
        event->what = nullEvent;
    } else {
        InitCursor();
    }
    SetPort(saved);
    return answer != 0;
}

}  // namespace

OSErr AcquireDialogSuite(SuiteHostProcs* suiteHost) {
    if (!suiteHost) return -1;
    gSuite.version = SInt16(kDialogSuiteVersion);
    // Cleared before asking, so a refused acquire leaves no suite pointer behind.
    gSuite.suite = nullptr;
    const void* suite = nullptr;
    if (!suiteHost->acquireSuite || suiteHost->acquireSuite(gSuite.name, gSuite.version, &suite) != 0)
        return errDialogSuiteMissing;
    gSuite.suite = static_cast<const DialogSuite*>(suite);
    gSuite.held = true;
    return noErr;
}

void ReleaseDialogSuite(SuiteHostProcs* suiteHost) {
    // A release without a held suite does nothing, so a second release makes no host call.
    if (!gSuite.held) return;
    if (suiteHost && suiteHost->releaseSuite) suiteHost->releaseSuite(gSuite.name, gSuite.version);
    gSuite.suite = nullptr;
    gSuite.held = false;
}

DialogRef CreateSuiteDialog(SInt16 resourceId) {
    if (!gSuite.held || !gSuite.suite || !gSuite.suite->createDialog) return nullptr;
    Handle description = Get1Resource(FourCC("Vstn"), resourceId);
    if (!description) return nullptr;
    // The handle's previous state is restored after createDialog, so a handle that was already
    // locked stays locked.
    SInt8 state = HGetState(description);
    HLock(description);
    DialogRef dialog = gSuite.suite->createDialog(description);
    HSetState(description, state);
    ReleaseResource(description);
    return dialog;
}

void LoadSuiteString(const char* key, Str255 text) {
    text[0] = 0;
    if (gSuite.held && gSuite.suite && gSuite.suite->loadString) gSuite.suite->loadString(key, text);
}

void ShowAboutBox(SInt16 dialogId) {
    DialogRef dialog = CreateSuiteDialog(dialogId);
    if (!dialog) return;
    ShowWindow(GetDialogWindow(dialog));
    SelectWindow(GetDialogWindow(dialog));
    DrawDialog(dialog);
    InitCursor();
    ModalFilterUPP filter = NewModalFilterUPP(AboutFilter);
    DialogItemIndex item = 0;
    // The filter answers only items 1 and 2; other hits that ModalDialog reports keep the loop
    // running.
    do {
        ModalDialog(filter, &item);
    } while (item != 1 && item != 2);
    DisposeModalFilterUPP(filter);
    DisposeDialog(dialog);
}
