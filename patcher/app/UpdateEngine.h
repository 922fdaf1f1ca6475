// One run of the patcher, from the end of start-up to the hand-over to the update run: loads
// the configuration, decides the mode (update manager, silent, full interface),
// locates and validates the installed application, asks the user to confirm, makes sure the
// listed applications are not running, and starts the update run.
//
// Every early end is reported once: in silent mode as the return value for the launcher, else
// to the update manager or the user. The run always ends the main run loop, early here or at
// the end of the update run. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "patcher/core/LoadConfigData.h"

class InstalledApp;
class PackageTrust;
class ProcessManifest;
class ProgressWindowController;
class RunningAppsWindowController;
class RunJournalFolders;

// Results of the search for the installed application.
inline constexpr int kSearchNotValid = -1;
inline constexpr int kSearchValid = 0;
inline constexpr int kSearchNotLocated = 1;
inline constexpr int kSearchUpToDate = 3;
inline constexpr int kSearchNoSpaceOnOS = 5;
inline constexpr int kSearchNoSpaceOnTarget = 6;
// A signed package and an installation newer than the version it updates from.
inline constexpr int kSearchInstalledIsNewer = 7;

// Return values of a silent run that ends early.
inline constexpr int kReturnUpToDate = 3;
inline constexpr int kReturnNotLocated = 5;
inline constexpr int kReturnNotValid = 6;
inline constexpr int kReturnNoSpace = 7;
inline constexpr int kReturnAppsRunning = 8;

class UpdateEngine {
public:
    // Finds and validates the installed application: the search result, and for kSearchValid the
    // installation folder.
    using Locator = std::function<int(LoadConfigData* config, bool underTovik, std::optional<std::string>& folder)>;

    // The window controllers must outlive the engine.
    UpdateEngine(ProgressWindowController& progress, RunningAppsWindowController& runningApps, Locator locator);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // The whole run (see the top of this file).
    void appLaunched();
    // 0 continue, 1 cancel, -1 an unexpected answer.
    int showWelcomeDlg();
    void updateApp_(const InstalledApp& app, const std::string& manifestPath);

    // Where the update run keeps its backups and journal (the caller holds its lock); without
    // one they stay in the payload folder.
    void setRunJournalFolders(RunJournalFolders* folders) { runJournalFolders_ = folders; }

    // Only check: locate and validate the application and judge every entry of the update
    // against it, changing nothing; the outcome is the one the real run would give (0 would
    // update, 9 an entry would fail). Silent runs only.
    void setCheckOnly(bool checkOnly) { checkOnly_ = checkOnly; }

    // Apply the package in `folder` (a feed's, unpacked by root) instead of the bundle's; it
    // must then be signed by a trusted key.
    void setPackageFolder(std::string folder) { packageFolder_ = std::move(folder); }

    // The run's configuration once read; null before, or when none could be.
    const LoadConfigData* configuration() const { return _dataLoader.get(); }

    // The update run once started; null before.
    const ProcessManifest* processManifest() const { return processManifest_.get(); }

private:
    bool showsUI() const { return !_isRunningUnderTovik && !_isSilentInstall; }
    void loadConfiguration(const std::optional<std::string>& configPath);
    void logMode() const;
    // With trusted keys, checks the package's signature and switches the run to the checked
    // copy; false (reported) when the package is refused.
    bool checkPackage();
    // A signed package applies only to the version it updates from (or, as a combo patch, to
    // one between that and the version it brings).
    bool signedPackageFitsInstallation() const;
    int locate(std::optional<std::string>& folder);
    void reportSearchResult(int result);
    bool applicationsQuit();
    void checkUpdate(const InstalledApp& app, const std::string& manifestPath);
    // The windows show the icon of the application installed in `folder`, when it has one.
    void showApplicationIcon(const std::string& folder) const;
    void endRun();
    // What the texts call the application (LoadConfigData::getApplicationTitle).
    std::string applicationTitle(LoadConfigData::Versions versions) const;

    std::unique_ptr<LoadConfigData> _dataLoader;
    bool _isRunningUnderTovik = false;
    bool _isSilentInstall = false;
    bool checkOnly_ = false;
    std::optional<std::string> packageFolder_;
    ProgressWindowController* _progressController;
    RunningAppsWindowController* _runningAppsController;
    Locator locator_;
    std::unique_ptr<ProcessManifest> processManifest_;
    std::unique_ptr<PackageTrust> package_;  // the checked copy of a signed package
    RunJournalFolders* runJournalFolders_ = nullptr;
};
