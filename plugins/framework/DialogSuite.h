// The host's dialog-service suite as the plug-ins use it: held for the length of one call,
// it turns "Vstn" resources into dialogs and looks up localized strings.
//
// The suite state is process-wide (one per loaded plug-in). Without a held suite, or without
// the resource, no dialog is built and the callers see a null dialog.
#pragma once

#include "platform/carbon/Dialogs.h"
#include "plugins/framework/HostParamBlock.h"

// 0 on success, errDialogSuiteMissing when the host refuses, -1 when suiteHost is null.
OSErr AcquireDialogSuite(SuiteHostProcs* suiteHost);
// Releases the suite if it is held.
void ReleaseDialogSuite(SuiteHostProcs* suiteHost);

// A dialog built by the suite from the "Vstn" resource `resourceId`, or null.
DialogRef CreateSuiteDialog(SInt16 resourceId);
// The localized text of `key` as a Pascal string; empty when the suite is not held.
void LoadSuiteString(const char* key, Str255 text);

// Shows the about dialog until it is dismissed: mouse-up, Return or Enter answer OK; Escape
// and command-period answer Cancel.
void ShowAboutBox(SInt16 dialogId);

constexpr SInt16 kAboutDialogId = 16000;
