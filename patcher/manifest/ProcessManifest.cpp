/*
 * Runs one update from a manifest and undoes it when it does not succeed. The full constructor
 * reads the manifest, unpacks only the payload members it names and creates the backup folder.
 * performAction starts performUpdate on a ThreadWorker, which stops services and walks the File,
 * Bundle and Directory sets through a CmdInterface, stopping at the first failure.
 * longTaskFinished records the patch, replays the rollback journal unless the update succeeded,
 * restarts services, removes the payload folder, reports and ends the main run loop. state_ lets
 * each of performAction and longTaskFinished act only once.
 */
#include "patcher/manifest/ProcessManifest.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <variant>

#include <csignal>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/CrashPoint.h"
#include "patcher/core/Environment.h"
#include "patcher/core/FailureReason.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/manifest/CmdInterface.h"
#include "patcher/manifest/ManifestEntry.h"
#include "patcher/manifest/PayloadHandler.h"
#include "patcher/manifest/RollBackHandler.h"
#include "patcher/manifest/RollBackJournalFile.h"
#include "patcher/manifest/RunJournalFolders.h"
#include "patcher/manifest/ServicesHandler.h"
#include "patcher/manifest/ThreadWorker.h"
#include "patcher/manifest/WalkProgress.h"
#include "patcher/system/SilentReturnHandler.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Interrupts.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace fm = platform::FileManager;
using platform::XmlNode;
using platform::XmlNodeList;

namespace {

// The poll interval while the user answers the cancel confirmation.
constexpr auto kCancelPollInterval = std::chrono::milliseconds(20);

// Turns one of the result constants into the std::string that the set walkers return and compare.
std::string Result(std::string_view result) {
    return std::string(result);
}

}  // namespace

// Without a given backup folder, the backup folder (which holds the rollback journal) is
// "backupDir" inside the payload folder. The silent flag is read from the environment once, here.
ProcessManifest::ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath,
                                 std::string resourceDir, std::optional<std::string> backupDir)
    : _manifestFile(std::move(manifestFile)),
      _payloadDir(std::move(payloadDir)),
      _backupDir(backupDir ? std::move(*backupDir) : AppendPathComponent(_payloadDir, "backupDir")),
      _appPath(std::move(appPath)),
      _resourceDir(std::move(resourceDir)),
      _isSilentInstall(GetENVsilentFlag()) {}

// Unpacking happens here, before any walk, so the estimate and the entries later find their
// payload files in place.
ProcessManifest::ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath,
                                 std::string resourceDir, const LoadConfigData& configData,
                                 PatchHistoryAccess patchHistory, UpdateReporter reporter,
                                 std::optional<std::string> backupDir, std::function<void()> runFinished)
    : ProcessManifest(std::move(manifestFile), std::move(payloadDir), std::move(appPath), std::move(resourceDir),
                      std::move(backupDir)) {
    _configData = &configData;
    patchHistory_ = std::move(patchHistory);
    reporter_ = std::move(reporter);
    runFinished_ = std::move(runFinished);
    // Only what the manifest's entries use is unpacked; a manifest that cannot be read uses nothing.
    PayloadHandler::Members members(std::in_place);
    // The callback adds the names of each entry that ManifestFile::open hands it, and the root is
    // scanned again afterwards. Duplicates collapse in the set.
    manifest_ = ManifestFile::open(
        _manifestFile, [&members](const XmlNode& entry) { PayloadHandler::addMembersNamedBy(entry, *members); });
    if (manifest_) {
        PayloadHandler::addMembersNamedBy(manifest_->root(), *members);
    } else {
        // Drops any names gathered from entries read before the open failed.
        members->clear();
    }
    PayloadHandler::extractFile(_resourceDir, _payloadDir, members);
    // The backup folder must exist before the walk writes backups and the journal into it.
    CreateDirectoryAtPath(_backupDir);
}

ProcessManifest::~ProcessManifest() = default;

// Only the error's code is logged.
void ProcessManifest::handleError(const platform::XmlError& error) {
    NSLevelledLog(0, " Error Code returned : %d", error.code);
}

bool ProcessManifest::isSingleElementType(const XmlNodeList& nodes) {
    return platform::IsSingleElement(nodes);
}

// A path that cannot be turned into a URL is logged at level 3. A parse error goes through
// handleError. In both cases the result is none.
std::optional<platform::XmlDocument> ProcessManifest::getRootNodeOfXMLGivenPath(const std::string& path) {
    platform::XmlLoadResult loaded = platform::LoadXmlFile(path);
    if (loaded.badPath) {
        NSLevelledLog(3, "Can't create an URL from file path %@.", path);
        return std::nullopt;
    }
    if (loaded.document) return std::move(loaded.document);
    if (loaded.error) handleError(*loaded.error);
    return std::nullopt;
}

// The query looks at the FileName siblings of the first node and keeps those whose lang equals the
// install language. Exactly one match is needed: with two "en" names, or none, the result is none.
std::optional<std::string> ProcessManifest::getLocalizedNameGivenArray(const XmlNodeList& fileNames) {
    if (fileNames.empty()) return std::nullopt;
    auto query = platform::XPathWhereAttributeEquals("../FileName", "lang", GetENVinstallLanguage());
    platform::XPathResult found = fileNames.front().evaluate(query);
    if (found.error) handleError(*found.error);
    if (!isSingleElementType(found.nodes)) return std::nullopt;
    return found.nodes.front().stringValue();
}

namespace {

// A signal that stops the walk without asking: any of them without a window to ask in; with
// one, a closed terminal or a request to terminate.
bool StopsWithoutAsking(int signal, const ProgressWindowController* progress) {
    // Examples: SIGINT with a window gives false, so the user is asked. SIGTERM or SIGHUP with a
    // window gives true. Any signal without a window gives true. No pending signal (0) gives
    // false.
    return signal != 0 && (!progress || signal != SIGINT);
}

}  // namespace

// work.dirToken must be set, since it is dereferenced here.
ManifestEntryContext ProcessManifest::entryContext(const WorkDictionary& work) const {
    return {*work.dirToken, work.appPath, _isProcessingRollback};
}

// A replay never cancels; it only moves the bar by the count of undone entries. The forward walk
// checks for cancellation before it moves the bar. The counter is advanced after it is used, so
// the first entry shows 0. The last name shown is kept for the final fill in invokeAction.
ProcessManifest::Progress ProcessManifest::reportProgress(ProgressWindowController* progress,
                                                          const std::string& shownFile) {
    if (_isProcessingRollback) {
        if (progress) progress->setProgress(undoneCount_++, shownFile);
        return Progress::Go;
    }
    if (cancellation(progress) == Progress::Cancelled) return Progress::Cancelled;
    if (!progress) return Progress::Go;
    progress->setProgress(currentNodesCount_++, shownFile);
    lastShownFile_ = shownFile;
    return Progress::Go;
}

// StopsWithoutAsking returns true for any signal when there is no window, so the main-thread
// lambda below only runs with a non-null progress. Take clears the pending signal so the same
// Ctrl-C is not handled twice.
ProcessManifest::Progress ProcessManifest::cancellation(ProgressWindowController* progress) {
    if (const int signal = platform::interrupts::Pending()) {
        if (StopsWithoutAsking(signal, progress)) {
            NSLevelledLog(0, "Signal %d received: the update stops and is rolled back", signal);
            return Progress::Cancelled;
        }
        // Ctrl-C does what the cancel button does: it asks first.
        platform::interrupts::Take();
        platform::RunLoop::Main().performOnMainThread([progress] { progress->cancelButtonClicked(); }, true);
    }
    if (!progress) return Progress::Go;
    while (progress->waitForCancelConfirmation()) std::this_thread::sleep_for(kCancelPollInterval);
    if (progress->userCancelUpdate()) {
        progress->setCancelButtonEnabled(false);
        return Progress::Cancelled;
    }
    return Progress::Go;
}

// This is CmdInterface's work sink for the forward walk, called with the bytes just processed.
// Returning false stops the running entry, and stopAsked_ stays set until the next invokeAction.
// processFileSet then reads that flag to report the failure as a cancellation.
bool ProcessManifest::entryGoesOn(ProgressWindowController* progress, std::uint64_t bytes) {
    if (stopAsked_) return false;
    // With a window, a small entry is let finish and a long one is asked as often as its bar
    // is drawn (WalkProgress::askNow); without one, a signal stops it at once.
    if (walkProgress_) walkProgress_->advanced(bytes);
    if (progress && !(walkProgress_ && walkProgress_->askNow())) return true;
    stopAsked_ = cancellation(progress) == Progress::Cancelled;
    return !stopAsked_;
}

// Gives each directory and alias entry kEntryWork. File entries, including those inside bundles,
// are priced by EstimatedWork from their payload file. Bundles are counted whether or not
// bundleAllowsUpdate would skip them later. Example: 2 directories and 1 alias give 3 × kEntryWork
// before any file is added.
std::uint64_t ProcessManifest::estimateWork(const ManifestFile& manifest, const WorkDictionary& work) const {
    // The walk logs each entry as it performs it.
    const QuietLevelledLog quiet;
    const ManifestEntryContext context = entryContext(work);
    std::uint64_t total = kEntryWork * static_cast<std::uint64_t>(manifest.count(ManifestFile::Set::Directory) +
                                                                  manifest.count(ManifestFile::Set::Alias));
    auto addFiles = [&](ManifestFile::Entries& entries) {
        while (const std::optional<XmlNode> entry = entries.next()) {
            const ReadFileEntryResult read = ReadFileEntry(*entry, context);
            if (const FileEntry* file = std::get_if<FileEntry>(&read)) {
                total += EstimatedWork(file->info, AppendPathComponent(work.payloadDir, file->info.objectName));
            }
        }
    };
    ManifestFile::Entries files = manifest.entries(ManifestFile::Set::File);
    addFiles(files);
    ManifestFile::Entries bundles = manifest.entries(ManifestFile::Set::Bundle);
    while (const std::optional<XmlNode> bundle = bundles.next()) {
        ManifestFile::Entries inBundle(bundle->childElements());
        addFiles(inBundle);
    }
    return total;
}

namespace {

// A set's entries ended early because the manifest could no longer be read as it was checked.
bool ManifestChanged(const ManifestFile::Entries& entries) {
    if (!entries.failed()) return false;
    NSLevelledLog(0, "The manifest cannot be read to its end any more: it changed during the update");
    NoteFailureReason("the manifest changed during the update");
    return true;
}

}  // namespace

// Joins the entry's description with the level-0 messages logged while it ran. For example, "file
// entry 3" and "bad path" give "file entry 3: bad path"; when either part is empty, the other is
// used alone. Nothing is noted during a rollback.
void ProcessManifest::noteFailedEntry(const std::string& what, const LevelZeroMessages& said) const {
    if (_isProcessingRollback) return;
    const std::string text = said.text();
    NoteFailureReason(what.empty() ? text : text.empty() ? what : what + ": " + text);
}

// A refused entry ends the whole set with a permanent error, while a skipped entry is passed over.
// Each performed entry first gives WalkProgress its estimate and then checks for cancellation. A
// crash point follows each finished entry of the forward walk.
std::string ProcessManifest::processFileSet(WorkDictionary& work) {
    int number = 0;
    while (const std::optional<XmlNode> next = work.workingNodesArray->next()) {
        const XmlNode& entry = *next;
        NSFormatLogWithHeading(2, "File %d information", ++number);
        const LevelZeroMessages said;
        const ReadFileEntryResult read = ReadFileEntry(entry, entryContext(work));
        if (std::holds_alternative<RefusedEntry>(read)) {
            noteFailedEntry(platform::Format("file entry %d", number), said);
            return Result(kUpdateResultPermanentError);
        }
        if (std::holds_alternative<SkippedEntry>(read)) continue;
        const FileEntry& file = std::get<FileEntry>(read);
        if (walkProgress_) {
            walkProgress_->beginEntry(
                EstimatedWork(file.info, AppendPathComponent(work.payloadDir, file.info.objectName)));
        }
        if (reportProgress(work.progress, file.shownFile) == Progress::Cancelled) {
            noteFailedEntry("cancelled", said);
            return Result(kUpdateResultUserCancelled);
        }
        if (work.cmdInterface->performFileUpdationWithInfo(file.info) != 0) {
            // An entry stopped half-way (cancelled, or a signal) fails; the run was cancelled, not broken.
            const bool stopped = !_isProcessingRollback &&
                                 (stopAsked_ || StopsWithoutAsking(platform::interrupts::Pending(), work.progress));
            noteFailedEntry(platform::Format("%@ %@", file.info.operation, file.info.destinationPath), said);
            return Result(stopped ? kUpdateResultUserCancelled : kUpdateResultPermanentError);
        }
        if (!_isProcessingRollback) CrashPointReached("entry");
    }
    return Result(ManifestChanged(*work.workingNodesArray) ? kUpdateResultPermanentError : kUpdateResultSuccessful);
}

// Returns true, so the bundle is updated, when the version file is missing or is a folder, when
// Verify is not "TRUE" (case ignored), or when no CFBundleVersion can be read. Otherwise
// DotSeparatedVersionCompareAllowsReplace decides, comparing the bundle's Version with the
// installed one.
bool ProcessManifest::bundleAllowsUpdate(const std::string& versionFile, const std::string& version,
                                         const std::string& verify) const {
    if (!fm::Exists(versionFile) || fm::IsDirectory(versionFile) || !EqualsIgnoringCase(verify, "TRUE")) return true;
    auto plist = platform::PropertyList::load(versionFile);
    std::string installed = plist ? plist->stringForKey("CFBundleVersion").value_or("") : "";
    if (installed.empty()) {
        NSLevelledLog(3, "Installed Bundle Version: Not Found");
        return true;
    }
    NSLevelledLog(3, "Installed Bundle Version: %@", installed);
    return DotSeparatedVersionCompareAllowsReplace(version, installed);
}

// Touches the application that encloses the version file's folder, when such an application exists
// and is a folder.
void ProcessManifest::touchEnclosingApplication(const std::string& versionFile) const {
    auto application = GetPathToAppGivenSubDirPath(std::filesystem::path(versionFile).parent_path().string());
    if (application && fm::IsDirectory(*application)) CmdInterface::touchFile(*application);
}

// Walks each bundle whose version check allows it. For that, workingNodesArray is pointed at the
// bundle's own File children and restored before the next bundle is read. The first failing bundle
// ends the set at once, and that bundle's application is not touched.
std::string ProcessManifest::processBundleSet(WorkDictionary& work) {
    std::string result = Result(kUpdateResultSuccessful);
    ManifestFile::Entries* bundles = work.workingNodesArray;
    int number = 0;
    while (const std::optional<XmlNode> next = bundles->next()) {
        const XmlNode& bundle = *next;
        NSFormatLogWithHeading(2, "Bundle %d information", ++number);
        std::string versionFile = bundle.attribute("Path").value_or("");
        const std::string version = bundle.attribute("Version").value_or("");
        const std::string verify = bundle.attribute("Verify").value_or("");
        if (!versionFile.empty()) {
            versionFile = work.dirToken->expandDirectoryTokenForPath(versionFile, work.appPath);
            NSLevelledLog(3, "Installed bundle version file: %@", versionFile);
        }
        if (!version.empty()) NSLevelledLog(3, "Updater Bundle Version: %@", version);
        if (!verify.empty()) NSLevelledLog(3, "Verify Flag: %@", verify);
        if (!bundleAllowsUpdate(versionFile, version, verify)) continue;

        NSLevelledLog(3, "Bundle is valid for update");
        // Whitespace between the File elements is kept by the parser and is not an entry.
        ManifestFile::Entries files(bundle.childElements());
        work.workingNodesArray = &files;
        result = processFileSet(work);
        work.workingNodesArray = bundles;
        if (result != kUpdateResultSuccessful) return result;
        touchEnclosingApplication(versionFile);
    }
    return ManifestChanged(*bundles) ? Result(kUpdateResultPermanentError) : result;
}

std::string ProcessManifest::processDirectorySet(WorkDictionary& work) {
    // The first entry is read separately so that an empty set can be told apart from a manifest
    // that failed to read.
    std::optional<XmlNode> next = work.workingNodesArray->next();
    if (!next) {
        if (ManifestChanged(*work.workingNodesArray)) return Result(kUpdateResultPermanentError);
        NSLevelledLog(3, "No DirectorySet operation need to be performed");
        return Result(kUpdateResultSuccessful);
    }
    int number = 0;
    for (; next; next = work.workingNodesArray->next()) {
        const XmlNode& entry = *next;
        NSFormatLogWithHeading(2, "Directory %d information", ++number);
        const LevelZeroMessages said;
        const ReadDirectoryEntryResult read = ReadDirectoryEntry(entry, entryContext(work));
        if (std::holds_alternative<RefusedEntry>(read)) {
            noteFailedEntry(platform::Format("directory entry %d", number), said);
            return Result(kUpdateResultPermanentError);
        }
        const DirectoryOperationInfo& info = std::get<DirectoryOperationInfo>(read);
        if (walkProgress_) walkProgress_->beginEntry(kEntryWork);
        if (reportProgress(work.progress, info.directoryBase) == Progress::Cancelled) {
            noteFailedEntry("cancelled", said);
            return Result(kUpdateResultUserCancelled);
        }
        if (work.cmdInterface->performDirectoryUpdationWithInfo(info) != 0) {
            noteFailedEntry(platform::Format("%@ %@", info.operation, info.directoryBase), said);
            return Result(kUpdateResultPermanentError);
        }
        if (!_isProcessingRollback) CrashPointReached("entry");
    }
    return Result(ManifestChanged(*work.workingNodesArray) ? kUpdateResultPermanentError : kUpdateResultSuccessful);
}

std::string ProcessManifest::invokeAction(const XmlNode& rootNode, const std::optional<std::string>& appPath,
                                          const std::string& payloadDir, const std::string& resourceDir,
                                          const std::optional<std::string>& backupDir,
                                          ProgressWindowController* progress, bool isRollback) {
    // Wraps an already parsed document, so the same walk serves both callers.
    return invokeAction(ManifestFile::ofDocument(rootNode), appPath, payloadDir, resourceDir, backupDir, progress,
                        isRollback);
}

// A fresh CmdInterface and DirTokenResolver are made for each call. Only the forward walk gets the
// work sink, so a replay cannot be stopped part-way through an entry. Example totals: 3 aliases, 5
// files, 4 bundle files and 2 directories give a bar of 14 steps.
std::string ProcessManifest::invokeAction(const ManifestFile& manifest, const std::optional<std::string>& appPath,
                                          const std::string& payloadDir, const std::string& resourceDir,
                                          const std::optional<std::string>& backupDir,
                                          ProgressWindowController* progress, bool isRollback) {
    std::string result = Result(kUpdateResultSuccessful);
    CmdInterface cmdInterface(payloadDir, resourceDir, backupDir);
    cmdInterface.setRollbackReplay(isRollback);
    stopAsked_ = false;
    if (!isRollback) {
        cmdInterface.setWorkSink([this, progress](std::uint64_t bytes) { return entryGoesOn(progress, bytes); });
    }
    DirTokenResolver dirToken;
    _isProcessingRollback = isRollback;
    WorkDictionary work{manifest.root(), appPath,       payloadDir, resourceDir, backupDir,
                        progress,        &cmdInterface, &dirToken,  nullptr};
    using SetOf = ManifestFile::Set;
    const int files = manifest.count(SetOf::File);
    const int bundleFiles = manifest.bundleFiles();
    const int directories = manifest.count(SetOf::Directory);

    if (progress && !isRollback) {
        currentNodesCount_ = 0;
        totalNodesCount_ = manifest.count(SetOf::Alias) + files + bundleFiles + directories;
        progress->setProperties(totalNodesCount_);
        walkProgress_ = std::make_unique<WalkProgress>(*progress, estimateWork(manifest, work));
    }
    if (isRollback) undoneCount_ = 0;

    // Each set is walked through a pointer to the member function that handles it, in the fixed
    // order File, Bundle, Directory.
    struct Set {
        SetOf set;
        bool walk;
        const char* heading;
        const char* rollbackHeading;
        std::string (ProcessManifest::*process)(WorkDictionary&);
    };
    const Set sets[] = {
        {SetOf::File, files > 0, "PERFORMING FILE SET OPERATION", "ROLLBACK FILE SET OPERATION",
         &ProcessManifest::processFileSet},
        {SetOf::Bundle, bundleFiles > 0, "PERFORMING BUNDLE SET OPERATION", "ROLLBACK BUNDLE SET OPERATION",
         &ProcessManifest::processBundleSet},
        {SetOf::Directory, directories > 0, "PERFORMING DIRECTORY SET OPERATION", "ROLLBACK DIRECTORY SET OPERATION",
         &ProcessManifest::processDirectorySet},
    };
    for (const Set& set : sets) {
        // After the first result that is not a success, the remaining sets are passed over but
        // still listed.
        if (result != kUpdateResultSuccessful || !set.walk) continue;
        NSFormatLogWithHeading(1, "%@", isRollback ? set.rollbackHeading : set.heading);
        // A journal is undone newest entry first.
        ManifestFile::Entries entries = manifest.entries(set.set, isRollback);
        work.workingNodesArray = &entries;
        result = (this->*set.process)(work);
        NSFormatLog(2);
    }
    // The new names are on disk before the update counts as done (CmdInterface.h).
    if (result == kUpdateResultSuccessful && !cmdInterface.syncChangedFolders()) {
        if (!isRollback) NoteFailureReason("the folders the update changed could not be written to disk");
        result = Result(kUpdateResultPermanentError);
    }
    // The bar shows each entry as it starts; a finished walk fills it.
    if (progress && !isRollback && result == kUpdateResultSuccessful && totalNodesCount_ > 0) {
        progress->setProgress(currentNodesCount_, lastShownFile_);
        progress->setFinished(false);
    }
    // Dropped on every path so that no later call reports into a finished bar.
    walkProgress_.reset();
    return result;
}

// A missing journal means nothing was changed, which counts as success. A journal that cannot be
// opened is a permanent error. The bar is sized to the records not yet marked undone before the
// replay.
std::string ProcessManifest::performRollback() {
    const std::string journal = AppendPathComponent(_backupDir, kRollBackFileName);
    if (!fm::EntryExists(journal)) {
        WriteLogEntry("There's nothing to rollback.");
        return Result(kUpdateResultSuccessful);
    }
    NSLevelledLog(3, "Process through rollback file...");
    const RollBackJournalReader reader(journal);
    if (!reader.isOpen()) {
        NSLevelledLog(0, "The rollback file %@ cannot be read", journal);
        NSLevelledLog(3, "Improper Rollback file");
        return Result(kUpdateResultPermanentError);
    }
    if (reader.wholeRecordsEnd() < reader.fileSize()) {
        // Written before its change, so that change was never made.
        NSLevelledLog(0, "The rollback file ends inside a record at byte %llu of %llu; that change was never made",
                      static_cast<unsigned long long>(reader.wholeRecordsEnd()),
                      static_cast<unsigned long long>(reader.fileSize()));
    }
    if (_progressController) {
        int changes = 0;
        for (std::size_t index = 0; index < reader.records().size(); ++index) changes += !reader.isUndone(index);
        _progressController->setUndoing(changes);
    }
    std::string result = replayJournal(reader, journal);
    if (result == kUpdateResultSuccessful) {
        NSLevelledLog(3, "Rollback successful");
    } else {
        NSLevelledLog(0, "Rollback failed. Application left in undeterminate state.");
    }
    return result;
}

// Rebuilds one journal record as a manifest entry and performs it with the rollback context. A
// record that cannot be read, or was parsed only with recovery, is refused. `shown` is changed to
// a readable description, which replayJournal lists when the record fails.
bool ProcessManifest::replayRecord(const RollBackJournalReader& journal, const RollBackJournalReader::Record& record,
                                   CmdInterface& cmdInterface, const ManifestEntryContext& context,
                                   std::string& shown) {
    const std::optional<std::string> text = journal.entry(record);
    const platform::XmlLoadResult parsed =
        text ? platform::ParseXml(*text, "journal record") : platform::XmlLoadResult{};
    // The record's checksum held, so its text is what was written: nothing to guess.
    if (!parsed.document || parsed.recovered) {
        NSLevelledLog(0, "The rollback record at byte %llu cannot be read",
                      static_cast<unsigned long long>(record.offset));
        return false;
    }
    if (record.kind == RollBackJournalReader::Kind::File) {
        const ReadFileEntryResult read = ReadFileEntry(parsed.document->root(), context);
        if (std::holds_alternative<RefusedEntry>(read)) return false;
        if (std::holds_alternative<SkippedEntry>(read)) return true;
        const FileEntry& file = std::get<FileEntry>(read);
        shown = file.info.operation + " " + file.info.destinationPath;
        reportProgress(_progressController, file.shownFile);
        return cmdInterface.performFileUpdationWithInfo(file.info) == 0;
    }
    const ReadDirectoryEntryResult read = ReadDirectoryEntry(parsed.document->root(), context);
    if (std::holds_alternative<RefusedEntry>(read)) return false;
    const DirectoryOperationInfo& info = std::get<DirectoryOperationInfo>(read);
    shown = "folder " + info.operation + " " + info.directoryBase;
    reportProgress(_progressController, info.directoryBase);
    return cmdInterface.performDirectoryUpdationWithInfo(info) == 0;
}

// The journal is replayed newest record first, files before folders, and records already marked
// undone are passed over. The CmdInterface reads from the backup folder and has no backup folder
// of its own.
std::string ProcessManifest::replayJournal(const RollBackJournalReader& journal, const std::string& path) {
    CmdInterface cmdInterface(_backupDir, _resourceDir, std::nullopt);
    cmdInterface.setRollbackReplay(true);
    DirTokenResolver dirToken;
    _isProcessingRollback = true;
    const std::optional<std::string> appPath = _appPath;
    const ManifestEntryContext context{dirToken, appPath, true};
    undoneCount_ = 0;
    // What this replay undoes is marked in the journal, so a later one does not do it again.
    RollBackJournalFile marks(path);
    std::vector<std::string> left;

    using Kind = RollBackJournalReader::Kind;
    const auto& records = journal.records();
    for (const Kind kind : {Kind::File, Kind::Directory}) {
        NSFormatLogWithHeading(1, "%@",
                               kind == Kind::File ? "ROLLBACK FILE SET OPERATION" : "ROLLBACK DIRECTORY SET OPERATION");
        int number = 0;
        // Counts down from size - 1 to 0, and does nothing when there are no records.
        for (std::size_t index = records.size(); index-- > 0;) {
            if (records[index].kind != kind || journal.isUndone(index)) continue;
            NSFormatLogWithHeading(2, kind == Kind::File ? "File %d information" : "Directory %d information",
                                   ++number);
            std::string shown = platform::Format("record %llu", static_cast<unsigned long long>(index));
            if (replayRecord(journal, records[index], cmdInterface, context, shown)) {
                // A folder is undone again every time: one left because it was not empty yet
                // must go once the files in it are back. So is a file whose folder was missing:
                // it may only have been moved away for a moment.
                if (kind == Kind::File && !cmdInterface.foundFolderMissing()) marks.appendUndone(index);
            } else {
                // The others are still undone: each one checks what it finds before it acts.
                left.push_back(shown);
            }
        }
        NSFormatLog(2);
    }
    if (left.empty()) return Result(kUpdateResultSuccessful);
    NSLevelledLog(0, "%d changes of the update could not be undone:", static_cast<int>(left.size()));
    for (const std::string& change : left) NSLevelledLog(0, "  not undone: %@", change);
    return Result(kUpdateResultPermanentError);
}

// Acts only in the Created state. A manifest not opened by the constructor is opened here. The
// progress controller is stored before the worker starts, because the worker reads it.
void ProcessManifest::performAction(ProgressWindowController* progress) {
    if (state_ != RunState::Created) return;
    if (!manifest_) manifest_ = ManifestFile::open(_manifestFile, {}, true);
    if (!manifest_) {
        NSLevelledLog(3, "Improper Manifest file");
        return;
    }
    _progressController = progress;
    state_ = RunState::Walking;
    _tw = ThreadWorker::workOn(
        "ProcessManifest",
        "performUpdate:worker:", [this](ThreadWorker& worker) { return performUpdate(*manifest_, worker); },
        [this](const std::string& result) { longTaskFinished(result); });
}

// Services are stopped before any file changes. The handler is kept so that longTaskFinished can
// restart them.
std::string ProcessManifest::performUpdate(const ManifestFile& manifest, ThreadWorker& /*worker*/) {
    _serviceHandler = std::make_unique<ServicesHandler>(manifest.root(), _payloadDir);
    _serviceHandler->stopServices();
    return invokeAction(manifest, _appPath, _payloadDir, _resourceDir, _backupDir, _progressController, false);
}

// Only a success is recorded, and only when the patcher mode is 0 or 2. If the history entry
// cannot be added, the success becomes a cancellation, so the update is rolled back.
// releaseInstance is called in every case where it is set.
int ProcessManifest::recordPatch(int outcome) {
    if (outcome == kOutcomeSucceeded && patchHistory_.patcherMode) {
        const std::optional<int> mode = patchHistory_.patcherMode();
        const bool records = mode == 0 || mode == 2;
        if (records && !(patchHistory_.addPatcherEntry && patchHistory_.addPatcherEntry(_manifestFile))) {
            outcome = kOutcomeCancelled;
        }
    }
    if (patchHistory_.releaseInstance) patchHistory_.releaseInstance();
    return outcome;
}

// A silent install only sets the return code and shows nothing. Otherwise the outcome is recorded
// and the matching reporter, when set, is called.
void ProcessManifest::report(int outcome, bool rollbackFailed) {
    returnValue_ = outcome == kOutcomeSucceeded ? kReturnSucceeded
                   : rollbackFailed             ? kReturnRollbackFailed
                                                : kReturnNotUpdated;
    if (_isSilentInstall) {
        SilentReturnHandler::setReturnCode(*returnValue_);
        return;
    }
    SilentReturnHandler::recordOutcome(*returnValue_);
    if (outcome == kOutcomeSucceeded) {
        const std::string productName =
            _configData ? _configData->getApplicationTitle(LoadConfigData::Versions::New) : std::string();
        // The localized text is a resource of our own bundle; its one placeholder takes the name.
        if (reporter_.reportUpToDate) {
            reporter_.reportUpToDate(
                platform::Format(platform::LocalizedString("Patcher successful message"), productName));
        }
    } else if (outcome == kOutcomeCancelled) {
        if (reporter_.reportUpdateCancelled) reporter_.reportUpdateCancelled();
    } else if (reporter_.reportUpdateFailed) {
        reporter_.reportUpdateFailed(platform::LocalizedString(
            rollbackFailed ? "Error while updating and rollback failed" : "Error while updating"));
    }
}

// Acts once, on the walk's result. The patch is recorded before the rollback decision, because a
// failed history write also causes a rollback. Services are restarted after the rollback so they
// see the application as it is left. The payload folder is removed, and the main run loop is ended
// last.
void ProcessManifest::longTaskFinished(const std::string& result) {
    if (state_ != RunState::Walking) return;
    state_ = RunState::Finished;
    int outcome = result == kUpdateResultSuccessful      ? kOutcomeSucceeded
                  : result == kUpdateResultUserCancelled ? kOutcomeCancelled
                                                         : kOutcomeFailed;
    NSLevelledLog(3, "Long task finished");
    if (_tw) _tw->markAsCancelled();
    _tw.reset();

    outcome = recordPatch(outcome);
    bool rollbackFailed = false;
    if (outcome != kOutcomeSucceeded) rollbackFailed = performRollback() != kUpdateResultSuccessful;
    // The application is whole again, new or old: its journal is no longer needed. A failed
    // rollback keeps the run's folder for the recovery at the next start, and says where it is.
    if (runFinished_ && rollbackFailed)
        RunJournalFolders::reportKeptRun(_backupDir);
    else if (runFinished_)
        runFinished_();

    NSLevelledLog(0, "Restarting the services...");
    if (_serviceHandler) _serviceHandler->startServices();
    NSLevelledLog(0, "Done");
    PayloadHandler::cleanupDir(_payloadDir);
    _serviceHandler.reset();
    if (_progressController) {
        // A failed or cancelled update that was fully undone marks the bar finished before the
        // window closes.
        if (outcome != kOutcomeSucceeded && !rollbackFailed) _progressController->setFinished(true);
        _progressController->close();
    }

    report(outcome, rollbackFailed);
    if (reporter_.cleanup) reporter_.cleanup();
    outcome_ = outcome;
    platform::RunLoop::Main().terminate();
}
