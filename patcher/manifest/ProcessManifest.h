// The manifest walker: takes the entries of an update manifest, set by set, to CmdInterface,
// and replays the rollback journal (which has the same format) when an update fails.
//
// It also runs one whole update: the payload is unpacked into the run's payload folder when the
// run is created; performAction stops the manifest's services and walks the manifest on a
// worker thread; longTaskFinished, on the main thread, records the patch in the history, rolls
// everything back when the walk did not succeed, restarts the services, removes the payload
// folder (backups and journal with it), reports the outcome and ends the main run loop. A run
// goes Created -> Walking -> Finished; a step called in another state does nothing.
//
// Sets are walked in the order FileSet, BundleSet, DirectorySet; the first entry that fails
// ends the walk. The manifest is checked whole when the run is created and then read one entry
// at a time (ManifestFile), so its size does not bound the update. A journal is replayed newest
// entry first within each set, so two entries that touched one path are undone in the right
// order. A forward walk is cancelled between entries, or within moments in a long digest, copy
// or patch, whose entry then fails half-done and is undone with the rest.
//
// SIGINT, SIGTERM and SIGHUP (platform::interrupts) stop the forward walk between entries, and
// inside long copies, as a cancellation: without a progress window at once, with one SIGINT
// opens the cancel confirmation instead. The rollback never looks at them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/manifest/ManifestFile.h"
#include "patcher/manifest/RollBackJournalFile.h"
#include "platform/foundation/Xml.h"

class CmdInterface;
class DirTokenResolver;
class LevelZeroMessages;
class LoadConfigData;
struct ManifestEntryContext;
class ProgressWindowController;
class ServicesHandler;
class ThreadWorker;
class WalkProgress;

inline constexpr std::string_view kUpdateResultSuccessful = "UpdateResult_successful";
inline constexpr std::string_view kUpdateResultPermanentError = "UpdateResult_permanentError";
inline constexpr std::string_view kUpdateResultUserCancelled = "UpdateResult_userCancelled";

// Outcome codes of an update run.
inline constexpr int kOutcomeSucceeded = 0;
inline constexpr int kOutcomeCancelled = 1;
inline constexpr int kOutcomeFailed = 2;

// Return values of a silent run, read by the launcher.
inline constexpr int kReturnSucceeded = 0;
inline constexpr int kReturnNotUpdated = 9;
inline constexpr int kReturnRollbackFailed = 10;

// What the run needs of the product's patch history; the update engine hands it over. Unset
// functions stand for "no history".
struct PatchHistoryAccess {
    // The mode of this patch (0 install, 1 repair, 2 combo patch), none without a history.
    std::function<std::optional<int>()> patcherMode;
    // Appends this patch's entry with the manifest at the path; true when it was written.
    std::function<bool(const std::string& manifestPath)> addPatcherEntry;
    // Lets the process-wide history go.
    std::function<void()> releaseInstance;
};

// Where the outcome of a run that is not silent goes (the update manager's result framework).
// Unset functions report nothing.
struct UpdateReporter {
    std::function<void(const std::string& message)> reportUpToDate;
    std::function<void()> reportUpdateCancelled;
    std::function<void(const std::string& message)> reportUpdateFailed;
    std::function<void()> cleanup;
};

class ProcessManifest {
public:
    // What the steps of one walk share.
    struct WorkDictionary {
        platform::XmlNode rootNode{nullptr};
        std::optional<std::string> appPath;
        std::string payloadDir;
        std::string resourceDir;
        std::optional<std::string> backupDir;
        ProgressWindowController* progress = nullptr;
        CmdInterface* cmdInterface = nullptr;
        const DirTokenResolver* dirToken = nullptr;
        // The entries of the set being walked.
        ManifestFile::Entries* workingNodesArray = nullptr;
    };

    // The backup folder is `backupDir` when given (a run's folder on persistent storage, see
    // RunJournalFolders), else "backupDir" inside the payload folder.
    ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath, std::string resourceDir,
                    std::optional<std::string> backupDir = std::nullopt);
    // Starts a run: also unpacks the resources' payload archive into `payloadDir` and creates the
    // backup folder. `configData` must outlive the run. `runFinished` is called once the
    // application is whole again (updated, or rolled back), before the outcome is reported.
    ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath, std::string resourceDir,
                    const LoadConfigData& configData, PatchHistoryAccess patchHistory = {},
                    UpdateReporter reporter = {}, std::optional<std::string> backupDir = std::nullopt,
                    std::function<void()> runFinished = {});
    ~ProcessManifest();
    ProcessManifest(const ProcessManifest&) = delete;
    ProcessManifest& operator=(const ProcessManifest&) = delete;

    // Loads the manifest and starts the walk on a worker thread; returns at once. A manifest that
    // cannot be loaded is logged and nothing else happens. `progress` (none in silent runs) must
    // outlive the run.
    void performAction(ProgressWindowController* progress);
    // The worker thread's task: stops the services, then walks the manifest.
    std::string performUpdate(const ManifestFile& manifest, ThreadWorker& worker);
    // The end of the run on the main thread, with the walk's result (see the top of this file).
    void longTaskFinished(const std::string& result);

    // The outcome code once the run has finished; none before.
    std::optional<int> outcome() const { return outcome_; }
    // The run's return value (0, 9 or 10) once it has finished; none before.
    std::optional<int> returnValue() const { return returnValue_; }

    // Walks one document; the backup folder (none: journal nothing) and the progress window
    // (none in silent runs) are optional. Returns one of the three result strings.
    std::string invokeAction(const platform::XmlNode& rootNode, const std::optional<std::string>& appPath,
                             const std::string& payloadDir, const std::string& resourceDir,
                             const std::optional<std::string>& backupDir, ProgressWindowController* progress,
                             bool isRollback);

    // Walks a manifest that was opened with ManifestFile::open (or a document in memory).
    std::string invokeAction(const ManifestFile& manifest, const std::optional<std::string>& appPath,
                             const std::string& payloadDir, const std::string& resourceDir,
                             const std::optional<std::string>& backupDir, ProgressWindowController* progress,
                             bool isRollback);

    std::string processFileSet(WorkDictionary& work);
    std::string processBundleSet(WorkDictionary& work);
    std::string processDirectorySet(WorkDictionary& work);

    // Replays the rollback journal of the backup folder, newest change first, with the backups
    // as the payload. A change that cannot be undone is left and the others are still undone;
    // the result is then a permanent error and the log lists what is left. The file changes the
    // replay undoes are marked in the journal, so a later replay does only the rest (folders,
    // which need no backup, are undone again).
    std::string performRollback();

    // Loads an XML file strictly, then tolerantly; none (after logging why) when neither works.
    static std::optional<platform::XmlDocument> getRootNodeOfXMLGivenPath(const std::string& path);
    // The string value of the FileName element whose lang is the run's install language.
    static std::optional<std::string> getLocalizedNameGivenArray(const platform::XmlNodeList& fileNames);
    static bool isSingleElementType(const platform::XmlNodeList& nodes);
    static void handleError(const platform::XmlError& error);

    void setProgressController(ProgressWindowController* progress) { _progressController = progress; }

    const std::string& manifestFile() const { return _manifestFile; }
    const std::string& backupDir() const { return _backupDir; }
    int totalNodesCount() const { return totalNodesCount_; }
    int currentNodesCount() const { return currentNodesCount_; }

private:
    enum class RunState { Created, Walking, Finished };
    enum class Progress { Go, Cancelled };
    std::string replayJournal(const RollBackJournalReader& journal, const std::string& path);
    // Undoes one record; `shown` names the change for the list of what is left.
    bool replayRecord(const RollBackJournalReader& journal, const RollBackJournalReader::Record& record,
                      CmdInterface& cmdInterface, const ManifestEntryContext& context, std::string& shown);
    // Keeps what a failed entry said as the run's failure reason (FailureReason.h); `what` names
    // the entry. A replay of the journal notes nothing: the forward walk's failure is the cause.
    void noteFailedEntry(const std::string& what, const LevelZeroMessages& said) const;
    int recordPatch(int outcome);
    void report(int outcome, bool rollbackFailed);
    ManifestEntryContext entryContext(const WorkDictionary& work) const;
    Progress reportProgress(ProgressWindowController* progress, const std::string& shownFile);
    // A signal or the cancel button: asks when it should (a pending Ctrl-C opens the cancel
    // confirmation) and waits for the answer.
    Progress cancellation(ProgressWindowController* progress);
    // The work sink of a forward walk's entries: moves the bar and stops a long step within
    // moments of a confirmed cancel or a signal.
    bool entryGoesOn(ProgressWindowController* progress, std::uint64_t bytes);
    // The bytes the walk's entries will read and write (WalkProgress.h).
    std::uint64_t estimateWork(const ManifestFile& manifest, const WorkDictionary& work) const;
    bool bundleAllowsUpdate(const std::string& versionFile, const std::string& version,
                            const std::string& verify) const;
    void touchEnclosingApplication(const std::string& versionFile) const;

    std::string _manifestFile;
    std::string _payloadDir;
    std::string _backupDir;
    std::string _appPath;
    std::string _resourceDir;
    ProgressWindowController* _progressController = nullptr;
    bool _isProcessingRollback = false;
    bool _isSilentInstall = false;
    int totalNodesCount_ = 0;
    int currentNodesCount_ = 0;
    int undoneCount_ = 0;
    std::string lastShownFile_;
    std::unique_ptr<WalkProgress> walkProgress_;
    bool stopAsked_ = false;

    const LoadConfigData* _configData = nullptr;
    PatchHistoryAccess patchHistory_;
    UpdateReporter reporter_;
    RunState state_ = RunState::Created;
    std::optional<ManifestFile> manifest_;
    std::unique_ptr<ServicesHandler> _serviceHandler;
    std::shared_ptr<ThreadWorker> _tw;
    std::function<void()> runFinished_;
    std::optional<int> outcome_;
    std::optional<int> returnValue_;
};
