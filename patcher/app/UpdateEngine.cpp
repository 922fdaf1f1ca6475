/*
 * Drives one patcher run from launch to its end. appLaunched runs the steps in order: check the
 * package's signature into a private copy, read the configuration and locate the installed
 * application. It then asks for applications to be quit, and either judges the update (a check) or
 * hands the manifest to ProcessManifest. A step that stops the run sets or records its outcome
 * through SilentReturnHandler, reports it outside silent mode and ends the main run loop. package_
 * and _dataLoader are set early and decide which folder and settings each later step reads.
 */
#include "patcher/app/UpdateEngine.h"

#include <strings.h>
#include <unistd.h>

#include "patcher/app/InstalledApp.h"
#include "patcher/app/PackageTrust.h"
#include "patcher/app/RunningApplicationHandler.h"
#include "patcher/core/CommonUtility.h"
#include "patcher/core/FailureReason.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/core/TovikInstallerResultsWrapper.h"
#include "patcher/manifest/ManifestFile.h"
#include "patcher/manifest/PackageInspection.h"
#include "patcher/manifest/PayloadHandler.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/RunJournalFolders.h"
#include "patcher/system/MirelService.h"
#include "patcher/system/SilentReturnHandler.h"
#include "patcher/system/TrustedFolder.h"
#include "patcher/system/ZelvanCodeFileHandler.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/OutsideFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/WholeFile.h"
#include "platform/ui/Alert.h"
#include "platform/ui/UserInterface.h"

namespace {

using Reporter = TovikInstallerResultsWrapper;

// The matched names, one a line, as one line.
std::string OneLine(const std::string& names) {
    // Empty lines are dropped and the rest joined with ", ". For example, "A\nB\n" becomes "A, B"
    // and "\n\nA" becomes "A".
    std::string line;
    std::size_t start = 0;
    while (start < names.size()) {
        // find gives npos when no newline is left; min turns that into the end, so a last name
        // without a newline is kept.
        const std::size_t end = std::min(names.find('\n', start), names.size());
        if (end > start) line += (line.empty() ? "" : ", ") + names.substr(start, end - start);
        start = end + 1;
    }
    return line;
}

// How an early end is reported, by search result.
struct SearchOutcome {
    // messageKey is a localized-string key, and returnCode is the outcome set in silent mode or
    // recorded otherwise. withProductName means messageKey's text is a format taking the product
    // title.
    int result;
    const char* messageKey;
    int returnCode;
    bool withProductName;
};

// reportSearchResult looks codes up here; a code not listed is only logged. Both space shortages
// end as the same outcome, and an installation newer than a signed update ends as not updated.
constexpr SearchOutcome kSearchOutcomes[] = {
    {kSearchNotValid, "Failed to validate message", kReturnNotValid, false},
    {kSearchNotLocated, "Failed to locate message", kReturnNotLocated, false},
    {kSearchUpToDate, "Up to date message", kReturnUpToDate, true},
    {kSearchNoSpaceOnOS, "Insufficient space On OS message", kReturnNoSpace, false},
    {kSearchNoSpaceOnTarget, "Insufficient space On Target message", kReturnNoSpace, false},
    {kSearchInstalledIsNewer, "Error while updating", kReturnNotUpdated, false},
};

// Every per-process folder of a run is made here, and its name ends in _<pid>; that suffix is how
// PreparePayloadParent tells its own folders from leftovers.
constexpr const char* kPayloadParent = "/private/tmp/ZelvanLumo";
// Release notes longer than this are not shown (a package's notes are a page or two).
constexpr std::size_t kMaxReleaseNotesBytes = 256 * 1024;

// The parent of the payload folders, trusted; with `removeStale` (the caller holds the patcher
// lock), the payload folders of earlier runs, whose process is gone, are removed.
bool PreparePayloadParent(bool removeStale) {
    // Callers treat false as having no private folder, so nothing is made under a parent that
    // could not be trusted.
    if (!MakeTrustedFolder(kPayloadParent, 0755)) return false;
    if (!removeStale) return true;
    // For example, in process 4242 own is "_4242": "MendorApp_4242" stays, while "MendorApp_377"
    // and "MendorFeed_14242" are removed. Only the three prefixes are touched, and a listing that
    // fails removes nothing.
    const std::string own = "_" + std::to_string(getpid());
    for (const std::string& name :
         platform::FileManager::DirectoryContents(kPayloadParent).value_or(std::vector<std::string>{})) {
        // The payload folders, and the checked copies of signed packages.
        if ((name.starts_with("MendorApp_") || name.starts_with("MendorPackage_") || name.starts_with("MendorFeed_")) &&
            !name.ends_with(own))
            PayloadHandler::cleanupDir(std::string(kPayloadParent) + "/" + name);
    }
    return true;
}

// The image file of the icon the application's Info.plist names (CFBundleIconFile, in its
// resources, with or without its extension), when there is one.
std::optional<std::string> ApplicationIconFile(const std::string& bundle) {
    const auto plist = platform::PropertyList::load(bundle + "/Contents/Info.plist");
    const std::optional<std::string> name = plist ? plist->stringForKey("CFBundleIconFile") : std::nullopt;
    // A name holding '/' is refused, so the lookup stays inside Resources.
    if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
    const std::string resources = bundle + "/Contents/Resources/";
    // The name is tried as given, then with .png, then with .svg; an entry that is a directory is
    // skipped. For example, "Notes" finds Resources/Notes.png when no plain "Notes" file exists.
    for (const std::string& candidate : {*name, *name + ".png", *name + ".svg"}) {
        const std::string path = resources + candidate;
        if (platform::FileManager::Exists(path) && !platform::FileManager::IsDirectory(path)) return path;
    }
    return std::nullopt;
}

// The package's release notes, when it has them, for the welcome question.
void LoadReleaseNotes(platform::ui::Alert& welcome) {
    const platform::Bundle& bundle = platform::Bundle::Main();
    // Markdown comes before text. A missing file, or one ReadOutsideFile does not return, moves on
    // to the next type; with neither, the alert has no notes.
    for (const char* type : {"md", "txt"}) {
        const std::optional<std::string> path = bundle.pathForResource("ReleaseNotes", type);
        if (!path) continue;
        std::optional<std::string> text = platform::ReadOutsideFile(*path, kMaxReleaseNotesBytes);
        if (!text) continue;
        welcome.notes = std::move(*text);
        welcome.notesAreMarkdown = std::string_view(type) == "md";
        return;
    }
}

// Each callback looks the shared instance up when it is called rather than once here. Without an
// instance, the mode is none and adding an entry gives false.
PatchHistoryAccess SharedPatchHistory() {
    return {
        []() -> std::optional<int> {
            const ZelvanCodeFileHandler* history = ZelvanCodeFileHandler::getInstance();
            if (history == nullptr) return std::nullopt;
            return history->getPatcherMode();
        },
        [](const std::string& manifestPath) {
            ZelvanCodeFileHandler* history = ZelvanCodeFileHandler::getInstance();
            return history != nullptr && history->addPatcherEntry(manifestPath);
        },
        [] { ZelvanCodeFileHandler::releaseInstance(); },
    };
}

UpdateReporter UpdateManagerReporter() {
    return {Reporter::reportUpToDate, Reporter::reportUpdateCancelled, Reporter::reportUpdateFailed,
            [] { Reporter::cleanup(); }};
}

}  // namespace

// _isSilentInstall is read from the environment once here and holds for the whole run.
UpdateEngine::UpdateEngine(ProgressWindowController& progress, RunningAppsWindowController& runningApps,
                           Locator locator)
    : _isSilentInstall(GetENVsilentFlag()),
      _progressController(&progress),
      _runningAppsController(&runningApps),
      locator_(std::move(locator)) {}

UpdateEngine::~UpdateEngine() = default;

void UpdateEngine::appLaunched() {
    // This is asked before logMode so the mode logged is the right one.
    _isRunningUnderTovik = Reporter::runningUnderTovik();
    logMode();
    // The signature is checked before the configuration is read, so with keys the configuration
    // and manifest come only from the checked copy.
    if (!checkPackage()) {
        endRun();
        return;
    }
    const platform::Bundle& bundle = platform::Bundle::Main();
    std::optional<std::string> configPath = bundle.pathForResource("config", "xml");
    // The fallback path lets a bundle without a manifest fail where the manifest is opened, not
    // here.
    std::string manifestPath =
        bundle.pathForResource("manifest", "xml").value_or(bundle.resourcePath() + "/manifest.xml");
    // A checked copy replaces both paths even when the bundle has its own, so nothing unchecked is
    // read.
    if (package_) {
        configPath = package_->folder() + "/config.xml";
        manifestPath = package_->folder() + "/manifest.xml";
    }
    loadConfiguration(configPath);
    // The match ignores case, so "TRUE" sets the flag; any other value, or no configuration,
    // clears it.
    SetENVcomboFlag(_dataLoader && strcasecmp(_dataLoader->getComboFlag().c_str(), "true") == 0);

    std::optional<std::string> folder;
    const int result = locate(folder);
    if (result != kSearchValid) {
        reportSearchResult(result);
        endRun();
        return;
    }
    NSLevelledLog(3, "App valid for update");
    if (showsUI()) showApplicationIcon(folder.value_or(std::string()));
    // 1 is Cancel, which stops the run loop with nothing reported. -1, an unexpected answer, goes
    // on as Continue does.
    if (showsUI() && showWelcomeDlg() == 1) {
        NSLevelledLog(3, "User cancelled, nothing to report");
        platform::RunLoop::Main().terminate();
        return;
    }
    if (!applicationsQuit()) {
        endRun();
        return;
    }
    // Without a configuration the name is empty.
    const std::string appName = _dataLoader ? _dataLoader->getAppLocateInfo().appName.value_or("") : "";
    const InstalledApp app(folder.value_or(std::string()), appName);
    // A check only judges and reports; nothing on disk is changed.
    if (checkOnly_) {
        checkUpdate(app, manifestPath);
        endRun();
        return;
    }
    // Where the version cannot tell whether this update is installed (no versions in the
    // package, or the installation already has the new one), its files can: every change in
    // place means there is nothing to do, which a second run must say rather than redo.
    if (_dataLoader && versionLeavesItOpen() && judgeUpdate(app, manifestPath).applied()) {
        reportSearchResult(kSearchUpToDate);
        endRun();
        return;
    }
    WriteLogEntry("Proceed for update ...");
    updateApp_(app, manifestPath);
}

void UpdateEngine::showApplicationIcon(const std::string& folder) const {
    const std::optional<std::string> appName = _dataLoader ? _dataLoader->getAppLocateInfo().appName : std::nullopt;
    // Nothing is set without an application name; the bundle looked in is <folder>/<name>.app.
    if (!appName || appName->empty()) return;
    if (const auto icon = ApplicationIconFile(folder + "/" + *appName + ".app"))
        platform::ui::SetApplicationIcon(*icon);
}

void UpdateEngine::loadConfiguration(const std::optional<std::string>& configPath) {
    // Later steps test _dataLoader for null and go on without a configuration when it is.
    _dataLoader = LoadConfigData::loadConfigInfoFromFile(configPath);
}

void UpdateEngine::logMode() const {
    // Under the reporter's host, that mode is logged even when the silent flag is also set.
    const char* mode = _isRunningUnderTovik ? "TOVIK MODE" : _isSilentInstall ? "SILENT MODE" : "FULL UI MODE";
    NSLevelledLog(0, "Mode of Execution: %@", mode);
}

bool UpdateEngine::checkPackage() {
    const platform::Bundle& bundle = platform::Bundle::Main();
    const std::vector<PackageSignature::TrustedKey> keys = PackageTrust::trustedKeys(bundle.bundlePath());
    // Without keys, only the bundle's own package goes unchecked; a package named by
    // packageFolder_ is refused then, with "no trusted keys".
    if (keys.empty() && !packageFolder_) return true;
    // The reason starts as the one that holds when the branch below does not run: no keys, or a
    // parent folder that could not be prepared.
    std::string reason = keys.empty() ? "no trusted keys to check it with" : "no private folder for the package";
    // A check holds no lock: another run's folders are not its to remove.
    if (!keys.empty() && PreparePayloadParent(!checkOnly_)) {
        // The folder is named by pid so a later run's PreparePayloadParent can remove it; package_
        // removes it when it goes.
        package_ = std::make_unique<PackageTrust>(
            packageFolder_.value_or(bundle.resourcePath()),
            platform::Format("%@/MendorPackage_%d", kPayloadParent, static_cast<int>(getpid())), keys);
        if (package_->verdict().ok()) {
            NSLevelledLog(0, "The package is signed by %@", PackageSignature::shortId(package_->verdict().signer));
            return true;
        }
        reason = package_->verdict().reason;
        // Dropping the refused copy removes its folder at once.
        package_.reset();
    }
    NSLevelledLog(0, "The package is refused: %@", reason);
    NoteFailureReason("the package is refused: " + reason);
    // A silent run only sets the return code; otherwise the outcome is recorded and the failure
    // shown.
    if (_isSilentInstall) {
        SilentReturnHandler::setReturnCode(kReturnNotUpdated);
    } else {
        SilentReturnHandler::recordOutcome(kReturnNotUpdated);
        Reporter::reportUpdateFailed(platform::LocalizedString("Error while updating"));
    }
    return false;
}

// This is called only with a checked package and a configuration. Combo-patch mode always fits,
// and repair mode never does. Otherwise the installer database's version for the product code
// decides: a compare below zero, the installed version ranking above oldVersion, refuses.
bool UpdateEngine::signedPackageFitsInstallation() const {
    const ProductData& product = _dataLoader->getAppLocateInfo();
    const ZelvanCodeFileHandler* history = ZelvanCodeFileHandler::getInstance();
    // Without a history instance, the mode is taken as install mode and goes on to the database
    // check.
    const int mode = history ? history->getPatcherMode() : ZelvanCodeFileHandler::kInstallMode;
    const std::string from = product.oldVersion.value_or("");
    if (mode == ZelvanCodeFileHandler::kComboPatchMode) return true;
    if (mode == ZelvanCodeFileHandler::kRepairMode) {
        NSLevelledLog(0, "The installation is newer than %@, the version this signed update applies to", from);
        return false;
    }
    // The history may be of an earlier installation; the installer database knows this one,
    // under the code the search found it by.
    const std::string code = _dataLoader->getAppGUID().value_or("");
    char installed[kMirelVersionBufferSize] = {};
    // An empty code, a lookup error or an empty answer each let the package fit.
    if (!code.empty() && GetVersionFromMirel(code.c_str(), installed) == kMirelNoError && installed[0] != '\0' &&
        DotSeparatedVersionCompare(product.oldVersion, std::string(installed)) < 0) {
        NSLevelledLog(0, "The installation (%@) is newer than %@, the version this signed update applies to",
                      std::string(installed), from);
        return false;
    }
    return true;
}

int UpdateEngine::locate(std::optional<std::string>& folder) {
    // The service is loaded only for the search and released after it, so
    // signedPackageFitsInstallation's lookup has to run in between.
    InstantiateMirelService(platform::Bundle::Main().bundlePath() + "/" + std::string(kMirelLibraryBundlePath));
    int result = locator_(_dataLoader.get(), _isRunningUnderTovik, folder);
    const LevelZeroMessages said;
    // On a refusal, said.text() is noted as the failure reason after the check has logged why.
    if (result == kSearchValid && package_ && _dataLoader && !signedPackageFitsInstallation()) {
        NoteFailureReason(said.text());
        // The folder is cleared so no later step uses an installation the package does not fit.
        folder.reset();
        result = kSearchInstalledIsNewer;
    }
    ReleaseMirelService();
    return result;
}

void UpdateEngine::reportSearchResult(int result) {
    const SearchOutcome* outcome = nullptr;
    for (const SearchOutcome& candidate : kSearchOutcomes) {
        if (candidate.result == result) outcome = &candidate;
    }
    // An unknown code is only logged; no return code is set or recorded and nothing is reported.
    if (outcome == nullptr) {
        NSLevelledLog(3, "Invalid return code");
        return;
    }
    std::string text = platform::LocalizedString(outcome->messageKey);
    if (outcome->withProductName) {
        // Our own localized text is the format; the product name is only its argument.
        NSLevelledLog(3, "App is already up-to-date");
        text = platform::Format(text, applicationTitle(LoadConfigData::Versions::None));
    } else {
        NSLevelledLog(3, "%@", text);
    }
    // Silent runs only set the code; otherwise it is recorded, and the message is shown as up to
    // date or as a failure.
    if (_isSilentInstall) {
        SilentReturnHandler::setReturnCode(outcome->returnCode);
        return;
    }
    SilentReturnHandler::recordOutcome(outcome->returnCode);
    if (result == kSearchUpToDate) {
        Reporter::reportAlreadyUpToDate(text);
    } else {
        Reporter::reportUpdateFailed(text);
    }
}

int UpdateEngine::showWelcomeDlg() {
    NSLevelledLog(3, "Show Welcome Dialog");
    // The message is formatted with the title carrying both versions; the buttons are Continue (0)
    // and Cancel (1).
    platform::ui::Alert welcome{platform::ui::AlertStyle::Standard,
                                platform::LocalizedString("Update Welcome Title"),
                                platform::Format(platform::LocalizedString("Update Welcome Message"),
                                                 applicationTitle(LoadConfigData::Versions::Both)),
                                {platform::LocalizedString("Continue"), platform::LocalizedString("Cancel")},
                                {},
                                platform::ui::YesNo{0, 1}};
    LoadReleaseNotes(welcome);
    const int answer = platform::ui::RunAlert(welcome);
    // Any other answer is logged and returned as -1, which appLaunched treats as going on.
    if (answer == 0 || answer == 1) return answer;
    NSLevelledLog(3, "Unexpected alert result (%d)", answer);
    return -1;
}

bool UpdateEngine::applicationsQuit() {
    // Without a configuration or an appRunning list, nothing is checked and quit stays true.
    const auto& appRunning = _dataLoader ? _dataLoader->getAppValidationInfo().appRunning : std::nullopt;
    std::string names;
    bool quit = true;
    if (appRunning) {
        RunningApplicationHandler handler(*appRunning, showsUI(), _runningAppsController);
        quit = handler.shutdownZelvanApplications(names);
    }
    NSLevelledLog(0, "Applications were Quit result (non zero mean quit) = %d", quit ? 1 : 0);
    if (quit) return true;
    NSLevelledLog(3, "Following apps were not shutdown %@", names);
    // The reason holds the names on one line, such as "still running: A, B", while the reporter
    // below gets them one a line.
    NoteFailureReason("still running: " + OneLine(names));
    if (_isSilentInstall) {
        SilentReturnHandler::setReturnCode(kReturnAppsRunning);
    } else {
        SilentReturnHandler::recordOutcome(kReturnAppsRunning);
        Reporter::reportUpdateFailedTryAgain(names);
    }
    return false;
}

package_inspection::WholeUpdate UpdateEngine::judgeUpdate(const InstalledApp& app,
                                                          const std::string& manifestPath) const {
    // The payload is read from the checked copy when there is one, the same source the update
    // itself would use. Each manifest path is expanded against the installation folder.
    const std::string resourceDir = package_ ? package_->folder() : platform::Bundle::Main().resourcePath();
    const DirTokenResolver tokens;
    return package_inspection::JudgeWholeUpdate(
        manifestPath, resourceDir + "/" + std::string(kPayloadArchiveName),
        [&](const std::string& path) { return tokens.expandDirectoryTokenForPath(path, app.path()); });
}

bool UpdateEngine::versionLeavesItOpen() const {
    const ProductData& product = _dataLoader->getAppLocateInfo();
    // A missing name, old version or new version leaves it open; otherwise only the history's
    // repair mode does.
    if (!product.appName || !product.oldVersion || !product.newVersion) return true;
    const ZelvanCodeFileHandler* history = ZelvanCodeFileHandler::getInstance();
    return history && history->getPatcherMode() == ZelvanCodeFileHandler::kRepairMode;
}

void UpdateEngine::checkUpdate(const InstalledApp& app, const std::string& manifestPath) {
    const package_inspection::WholeUpdate judged = judgeUpdate(app, manifestPath);
    // Applied means up to date (outcome 3 through the table). Otherwise only the return code is
    // set, from whether the judgment says the update would apply, and nothing is reported.
    if (judged.applied()) {
        reportSearchResult(kSearchUpToDate);
        return;
    }
    SilentReturnHandler::setReturnCode(judged.wouldApply() ? kReturnSucceeded : kReturnNotUpdated);
}

void UpdateEngine::updateApp_(const InstalledApp& app, const std::string& manifestPath) {
    // Nothing may change unless what it replaces can be brought back after any interruption,
    // and the payload installed as root must come from a folder no one else can change.
    std::optional<std::string> runFolder;
    // Without runJournalFolders_ the run goes without a journal; with it, a folder that cannot be
    // made stops the run before anything changes.
    if (runJournalFolders_) runFolder = runJournalFolders_->createRunFolder();
    // Stale folders are removed only once the run folder exists; a parent that cannot be prepared
    // counts as no run folder.
    if (runFolder && !PreparePayloadParent(true)) runFolder.reset();
    // A manifest that cannot be read would leave the run waiting for a walk that never starts.
    if ((runJournalFolders_ && !runFolder) || !ManifestFile::open(manifestPath, {}, true)) {
        if (_isSilentInstall) {
            SilentReturnHandler::setReturnCode(kReturnNotUpdated);
        } else {
            Reporter::reportUpdateFailed(platform::LocalizedString("Error while updating"));
        }
        endRun();
        return;
    }
    if (showsUI()) {
        _progressController->attachToUserInterface();
        _progressController->showWindow();
    }
    // The run reads its configuration; without one it reads an empty one.
    if (!_dataLoader) _dataLoader = std::make_unique<LoadConfigData>();
    // The payload folder is named by pid, like the checked copy's, so a later run's
    // PreparePayloadParent removes it once this run is over.
    const std::string payloadDir = platform::Format("%@/MendorApp_%d", kPayloadParent, static_cast<int>(getpid()));
    std::function<void()> runFinished;
    // The lambda holds its own copy of the run folder's path, so the path outlives this call;
    // ProcessManifest decides when it is called.
    if (runFolder) runFinished = [folder = *runFolder] { RunJournalFolders::finishRun(folder); };
    const std::string resourceDir = package_ ? package_->folder() : platform::Bundle::Main().resourcePath();
    // The ProcessManifest is kept as a member, so it lives as long as the engine, beyond this
    // method.
    processManifest_ = std::make_unique<ProcessManifest>(manifestPath, payloadDir, app.path(), resourceDir,
                                                         *_dataLoader, SharedPatchHistory(), UpdateManagerReporter(),
                                                         runFolder, std::move(runFinished));
    processManifest_->performAction(showsUI() ? _progressController : nullptr);
}

void UpdateEngine::endRun() {
    // The reporter is cleaned up before the run loop is told to stop.
    Reporter::cleanup();
    platform::RunLoop::Main().terminate();
}

std::string UpdateEngine::applicationTitle(LoadConfigData::Versions versions) const {
    // The title is empty without a configuration.
    return _dataLoader ? _dataLoader->getApplicationTitle(versions) : std::string();
}
