// Mendor, the patcher: applies one update to one installed application.
//
// Before anything else it takes the patcher lock and undoes any update run that was stopped
// half-way (RunJournalFolders); its exit status is the run's outcome code.
#include <strings.h>
#include <cstdio>
#include <cstring>

#include "patcher/app/UpdateEngine.h"
#include "patcher/core/Environment.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/core/RunningAppsWindowController.h"
#include "patcher/core/TovikInstallerResultsWrapper.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/RunJournalFolders.h"
#include "patcher/system/SilentReturnHandler.h"
#include "patcher/target/LocateInstalledApplication.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Interrupts.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UserInterface.h"

namespace {

constexpr const char* kUsage =
    "usage: Mendor [-Silent] [-logLevel=error|warning|info|debug|0-3] [-RecoverOnly]\n"
    "\n"
    "Applies the update in its bundle's resources to the installed application.\n"
    "  -Silent       no questions or windows; the outcome code goes to /tmp/ZelvanLumo/retVal\n"
    "  -logLevel=    how much goes to ~/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log\n"
    "  -RecoverOnly  only undo an update that was stopped half-way, then end\n"
    "\n"
    "The exit status is the outcome code: 0 updated, 3 already up to date, 5 application not\n"
    "found, 6 not the expected application, 7 not enough space, 8 applications still running,\n"
    "9 not updated (failed and undone, or cancelled), 10 failed and not all undone.\n";

bool HasArgument(int argc, char* argv[], std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i) {
        for (const char* name : names) {
            if (strcasecmp(argv[i], name) == 0) return true;
        }
    }
    return false;
}

int LocateAndValidate(LoadConfigData* config, bool underTovik, std::optional<std::string>& folder) {
    LocateInstalledApplication locator(config, underTovik);
    return locator.locateAndValidateApplication(folder);
}

// An outcome decided before the update flow starts.
int EndEarly(int code) {
    if (GetENVsilentFlag()) {
        SilentReturnHandler::setReturnCode(code);
    } else {
        SilentReturnHandler::recordOutcome(code);
    }
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (HasArgument(argc, argv, {"--help", "-h", "-help"})) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    ReadCommandLineOptions(argc, argv);
    if (GetENVsilentFlag()) SilentReturnHandler::clearReturnCode();
    // From here on a signal asks the run to stop where it can be undone; it never ends it.
    platform::interrupts::Install();
    StartRunLog();

    RunJournalFolders journals;
    if (journals.lock() != RunJournalFolders::Lock::Taken) return EndEarly(kReturnNotUpdated);
    if (!journals.recoverUnfinishedRuns(platform::Bundle::Main().resourcePath())) {
        return EndEarly(kReturnRollbackFailed);
    }
    if (HasArgument(argc, argv, {"-RecoverOnly", "--recover-only"})) return 0;
    // A signal that arrived while an earlier run was being undone is not meant for this one.
    platform::interrupts::Reset();

    // Windows, a terminal or nothing: silent runs and runs under the update manager show nothing.
    platform::ui::Start(
        platform::ui::ChooseBackend(!GetENVsilentFlag() && !TovikInstallerResultsWrapper::runningUnderTovik()));
    ProgressWindowController progress;
    RunningAppsWindowController runningApps;
    runningApps.awakeFromNib();
    UpdateEngine engine(progress, runningApps, LocateAndValidate);
    engine.setRunJournalFolders(&journals);
    platform::RunLoop& loop = platform::RunLoop::Main();
    loop.performOnMainThread([&engine] { engine.appLaunched(); }, false);
    platform::ui::RunMainLoop();
    return SilentReturnHandler::outcome();
}
