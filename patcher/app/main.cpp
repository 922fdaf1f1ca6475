// Mendor, the patcher: applies one update to one installed application.
//
// Before anything else it takes the patcher lock and undoes any update run that was stopped
// half-way (RunJournalFolders); its exit status is the run's outcome code.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "patcher/app/FeedUpdate.h"
#include "patcher/app/ResultLine.h"
#include "patcher/app/UpdateEngine.h"
#include "patcher/core/Environment.h"
#include "patcher/core/FailureReason.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/core/RunningAppsWindowController.h"
#include "patcher/core/TovikInstallerResultsWrapper.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/RunJournalFolders.h"
#include "patcher/manifest/ThreadWorker.h"
#include "patcher/system/SilentReturnHandler.h"
#include "patcher/target/LocateInstalledApplication.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/Interrupts.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/ui/UserInterface.h"

namespace {

constexpr const char* kUsage =
    "usage: Mendor [-Silent [-Check]] [-Feed URL [-Channel NAME]] [-logLevel=error|warning|info|debug|0-3]\n"
    "              [-RecoverOnly]\n"
    "       Mendor --help | --version\n"
    "\n"
    "Applies the update in its bundle's resources to the installed application.\n"
    "  -Silent       no questions or windows; the outcome code goes to /tmp/ZelvanLumo/retVal\n"
    "  -logLevel=    how much goes to ~/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log\n"
    "  -Check        with -Silent: change nothing, only tell what the update would do; the outcome\n"
    "                is the real run's (0 would update, 9 an entry would fail)\n"
    "  -Feed URL     pull the update from a vendor's signed feed instead of this bundle's package\n"
    "  -Channel NAME the feed's channel to follow (stable)\n"
    "  -RecoverOnly  only undo an update that was stopped half-way, then end\n"
    "\n"
    "The exit status is the outcome code: 0 updated, 3 already up to date, 4 not yet offered\n"
    "(a feed's roll-out has not reached this machine), 5 application not\n"
    "found, 6 not the expected application, 7 not enough space, 8 applications still running,\n"
    "9 not updated (failed and undone, cancelled, or nobody to ask), 10 failed and not all\n"
    "undone; 2 for a usage error. Without -Silent a person is asked through a window or the\n"
    "terminal; with neither at hand nothing is changed (9).\n";

constexpr foundation::UpdaterOption kOptions[] = {
    {"-Silent", true},
    {"-logLevel=", true},
    {"-RecoverOnly", false, {}, "-Check"},
    {"--recover-only", false, {}, "-Check"},
    {"-Check", false, "-Silent"},
    {"-Feed", false, {}, {}, true},
    {"-Channel", false, {}, {}, true},
};

// The value after the option `name`, when it is given.
std::optional<std::string> ArgumentValue(int argc, char* argv[], const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcasecmp(argv[i], name) == 0) return std::string(argv[i + 1]);
    }
    return std::nullopt;
}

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

// What the result line of a silent run tells besides the outcome.
struct RunContext {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool checkOnly = false;
    bool recovers = false;  // a check found an unfinished run a real run would undo first
    const LoadConfigData* config = nullptr;
    RunJournalFolders* journals = nullptr;
    // A feed's release, before a configuration is read.
    const FeedUpdate* feed = nullptr;
};

// The exit status, also as the log's last line; the person who started the run gets the rest
// of its log. A silent run ends with its result line on the standard output (ResultLine.h).
int Finish(int code, const RunContext& run) {
    ThreadWorker::waitForWorkers();
    NSLevelledLog(0, "Exit code: %d", code);
    // The next update may start while the person's copy of the log is written.
    if (run.journals) run.journals->unlock();
    ShareRunLog();
    if (!GetENVsilentFlag()) return code;
    RunResult result;
    result.outcome = code;
    result.check = run.checkOnly;
    result.recovers = run.recovers;
    if (run.config) {
        const ProductData& product = run.config->getAppLocateInfo();
        result.application = product.appName;
        result.fromVersion = product.oldVersion;
        result.toVersion = product.newVersion;
    } else if (run.feed) {
        result.application = run.feed->application();
        result.fromVersion = run.feed->installedVersion();
        result.toVersion = run.feed->releaseVersion();
    }
    result.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    result.log = RunLogPath();
    if (code != kReturnSucceeded && code != kReturnUpToDate) result.reason = FailureReason();
    std::printf("%s\n", ResultLine(result).c_str());
    std::fflush(stdout);
    return code;
}

// An outcome decided before the update flow starts.
int EndEarly(int code, const RunContext& run) {
    if (GetENVsilentFlag()) {
        SilentReturnHandler::setReturnCode(code);
    } else {
        SilentReturnHandler::recordOutcome(code);
    }
    return Finish(code, run);
}

// A run meant to ask a person, with neither a display nor a terminal to ask through (ssh
// without a terminal, cron): nobody may be answered for, so nothing is changed.
int NobodyToAsk(const platform::UniqueFd& console, const RunContext& run) {
    NSLevelledLog(0, "No display and no terminal to ask whether to update: nothing was changed (use -Silent)");
    if (console) {
        dprintf(console.get(),
                "Mendor: there is no display and no terminal to ask whether to update, so nothing was changed.\n"
                "Run it with -Silent to update without questions.\n");
    }
    return EndEarly(kReturnNotUpdated, run);
}

// What a run would do first about another patcher or an unfinished run, without doing it: 9
// while another patcher runs; with a run that did not finish, 0 when the run would undo it and
// then try the update (which cannot be judged on the half-updated files), 10 when its journal
// cannot be read; none when there is neither.
std::optional<int> CheckUnfinishedRuns(const RunJournalFolders& journals, RunContext& run) {
    if (journals.lockedByAnotherRun()) {
        NSLevelledLog(0, "Another update is running (it holds %@/Mendor.lock); a run now would end with 9",
                      journals.root());
        return kReturnNotUpdated;
    }
    const std::vector<RunJournalFolders::PendingRun> pending = journals.pendingRuns();
    if (pending.empty()) return std::nullopt;
    bool readable = true;
    for (const RunJournalFolders::PendingRun& unfinished : pending) {
        if (unfinished.changes) {
            NSLevelledLog(0, "An update run did not finish: a run would first undo its %d changes (%@)",
                          static_cast<int>(*unfinished.changes), unfinished.folder);
        } else {
            NSLevelledLog(0,
                          "An update run did not finish and its journal cannot be read: a run would keep %@ "
                          "and end with 10",
                          unfinished.folder);
            readable = false;
        }
    }
    if (!readable) return kReturnRollbackFailed;
    run.recovers = true;
    NSLevelledLog(0, "The files are judged once that is undone: the update is not checked now");
    return kReturnSucceeded;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto answered = foundation::CheckUpdaterArguments("Mendor", kUsage, argc, argv, kOptions)) {
        return *answered;
    }
    ReadCommandLineOptions(argc, argv);
    RunContext run;
    const bool checkOnly = run.checkOnly = HasArgument(argc, argv, {"-Check"});
    if (GetENVsilentFlag()) SilentReturnHandler::clearReturnCode();
    // From here on a signal asks the run to stop where it can be undone; it never ends it.
    platform::interrupts::Install();
    // The standard error stream becomes the log; a person is told things on the one we got.
    const platform::UniqueFd console(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    StartRunLog();

    RunJournalFolders journals;
    run.journals = &journals;
    if (checkOnly) {
        // A check takes no lock and changes nothing, not even an update left unfinished: it says
        // what a run would do about it.
        if (const std::optional<int> outcome = CheckUnfinishedRuns(journals, run)) return EndEarly(*outcome, run);
    } else {
        const LevelZeroMessages said;
        if (journals.lock() != RunJournalFolders::Lock::Taken) {
            NoteFailureReason(said.text());
            return EndEarly(kReturnNotUpdated, run);
        }
        if (!journals.recoverUnfinishedRuns(platform::Bundle::Main().resourcePath())) {
            NoteFailureReason(said.text());
            return EndEarly(kReturnRollbackFailed, run);
        }
    }
    if (HasArgument(argc, argv, {"-RecoverOnly", "--recover-only"})) return Finish(0, run);
    // A signal that arrived while an earlier run was being undone is not meant for this one.
    platform::interrupts::Reset();

    // A feed's package is fetched and checked before anything is shown: it is the package.
    std::unique_ptr<FeedUpdate> feed;
    if (const std::optional<std::string> url = ArgumentValue(argc, argv, "-Feed")) {
        feed = std::make_unique<FeedUpdate>(*url, ArgumentValue(argc, argv, "-Channel").value_or("stable"), checkOnly);
        run.feed = feed.get();
        if (const std::optional<int> early = feed->prepare(platform::Bundle::Main().bundlePath())) {
            return EndEarly(*early, run);
        }
    }

    // Windows, a terminal or nothing: silent runs and runs under the update manager show nothing.
    const bool asksPerson = !GetENVsilentFlag() && !TovikInstallerResultsWrapper::runningUnderTovik();
    if (platform::ui::Start(platform::ui::ChooseBackend(asksPerson)) == platform::ui::BackendKind::Log && asksPerson) {
        return NobodyToAsk(console, run);
    }
    ProgressWindowController progress;
    RunningAppsWindowController runningApps;
    runningApps.awakeFromNib();
    UpdateEngine engine(progress, runningApps, LocateAndValidate);
    engine.setRunJournalFolders(&journals);
    engine.setCheckOnly(checkOnly);
    if (feed) engine.setPackageFolder(feed->packageFolder());
    platform::RunLoop& loop = platform::RunLoop::Main();
    loop.performOnMainThread([&engine] { engine.appLaunched(); }, false);
    platform::ui::RunMainLoop();
    run.config = engine.configuration();
    return Finish(SilentReturnHandler::outcome(), run);
}
