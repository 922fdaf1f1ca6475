#include "patcher/manifest/ProcessManifest.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <variant>

#include <csignal>
#include <sys/stat.h>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/CrashPoint.h"
#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/manifest/CmdInterface.h"
#include "patcher/manifest/PayloadHandler.h"
#include "patcher/manifest/RollBackHandler.h"
#include "patcher/manifest/ServicesHandler.h"
#include "patcher/manifest/ThreadWorker.h"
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

std::string Result(std::string_view result) { return std::string(result); }

// `name` appended to `dir` as one path component; an empty name leaves `dir` as it is.
std::string AppendPathComponent(const std::string& dir, const std::string& name) {
    if (name.empty()) return dir;
    if (dir.empty()) return name;
    std::string joined = dir;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    std::string_view rest = name;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (joined != "/") joined += '/';
    return joined + std::string(rest);
}

// The entry to perform, or why there is none.
struct Skip {};
struct Stop {
    std::string result;
};
struct FileEntry {
    FileOperationInfo info;
    std::string shownFile;
};
using ReadEntry = std::variant<FileEntry, Skip, Stop>;

}  // namespace

ProcessManifest::ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath,
                                 std::string resourceDir, std::optional<std::string> backupDir)
    : _manifestFile(std::move(manifestFile)),
      _payloadDir(std::move(payloadDir)),
      _backupDir(backupDir ? std::move(*backupDir) : AppendPathComponent(_payloadDir, "backupDir")),
      _appPath(std::move(appPath)),
      _resourceDir(std::move(resourceDir)),
      _isSilentInstall(GetENVsilentFlag()) {}

ProcessManifest::ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath,
                                 std::string resourceDir, const LoadConfigData& configData,
                                 PatchHistoryAccess patchHistory, UpdateReporter reporter,
                                 std::optional<std::string> backupDir, std::function<void()> runFinished)
    : ProcessManifest(std::move(manifestFile), std::move(payloadDir), std::move(appPath), std::move(resourceDir),
                      std::move(backupDir)) {
    _configData = &configData;
    _patchHistory = std::move(patchHistory);
    _reporter = std::move(reporter);
    _runFinished = std::move(runFinished);
    PayloadHandler::extractFile(_resourceDir, _payloadDir);
    CreateDirectoryAtPath(_backupDir);
}

ProcessManifest::~ProcessManifest() = default;

void ProcessManifest::handleError(const platform::XmlError& error) {
    NSLevelledLog(0, " Error Code returned : %d", error.code);
}

bool ProcessManifest::isSingleElementType(const XmlNodeList& nodes) { return platform::IsSingleElement(nodes); }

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

std::optional<std::string> ProcessManifest::getLocalizedNameGivenArray(const XmlNodeList& fileNames) {
    if (fileNames.empty()) return std::nullopt;
    auto query = platform::XPathWhereAttributeEquals("../FileName", "lang", GetENVinstallLanguage());
    platform::XPathResult found = fileNames.front().evaluate(query);
    if (found.error) handleError(*found.error);
    if (!isSingleElementType(found.nodes)) return std::nullopt;
    return found.nodes.front().stringValue();
}

namespace {

// A field is present only when exactly one element answers its path.
std::optional<std::string> FieldValue(const XmlNode& entry, std::string_view path) {
    platform::XPathResult found = entry.evaluate(path);
    if (found.error) ProcessManifest::handleError(*found.error);
    if (!ProcessManifest::isSingleElementType(found.nodes)) return std::nullopt;
    return found.nodes.front().stringValue();
}

// The unexpanded path a DestinationPath or RenamePath element names: its folder and the
// localized or default file name. None when it gives no file name or no folder.
std::optional<std::string> ResolvePathElement(const XmlNode& element) {
    XmlNodeList fileNames;
    for (const XmlNode& child : element.childElements()) {
        if (child.name() == "FileName") fileNames.push_back(child);
    }
    auto name = ProcessManifest::getLocalizedNameGivenArray(fileNames);
    if (!name) name = element.attribute("defName");
    auto dir = element.attribute("dir");
    if (!name || !dir) return std::nullopt;
    return AppendPathComponent(*dir, *name);
}

// Where a path of the package may lead. An update writes as root, so a path must begin with a
// folder token and stay beneath that folder (its root); the operations then reach it without
// following links below the root (CmdInterface). A rollback journal's paths are our own and
// already expanded; their root is the token folder that holds them.
struct Expanded {
    std::string path;
    std::string root;
};

std::optional<Expanded> ExpandedPath(const std::string& raw, const ProcessManifest::WorkDictionary& work,
                                     bool fromJournal) {
    if (fromJournal) {
        std::string path = work.dirToken->expandDirectoryTokenForPath(raw, work.appPath);
        std::string root = work.dirToken->rootOf(path, work.appPath)
                               .value_or(std::filesystem::path(path).parent_path().string());
        return Expanded{std::move(path), std::move(root)};
    }
    auto confined = work.dirToken->confinedPath(raw, work.appPath);
    if (!confined) {
        NSLevelledLog(0, "Refused path \"%@\": it must begin with a folder token and stay beneath that folder", raw);
        return std::nullopt;
    }
    return Expanded{confined->path, confined->base};
}

// A payload file's name must name a file inside the payload folder.
bool IsPayloadName(std::string_view name) {
    if (IsAbsentValue(name)) return true;
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

std::optional<XmlNode> SingleElement(const XmlNode& entry, std::string_view path) {
    platform::XPathResult found = entry.evaluate(path);
    if (found.error) ProcessManifest::handleError(*found.error);
    if (!ProcessManifest::isSingleElementType(found.nodes)) return std::nullopt;
    return found.nodes.front();
}

void LogIfNonEmpty(int level, std::string_view format, const std::string& value) {
    if (!value.empty()) NSLevelledLog(level, format, value);
}

}  // namespace

namespace {

// A signal that stops the walk without asking: any of them without a window to ask in; with
// one, a closed terminal or a request to terminate.
bool StopsWithoutAsking(int signal, const ProgressWindowController* progress) {
    return signal != 0 && (!progress || signal != SIGINT);
}

}  // namespace

ProcessManifest::Progress ProcessManifest::reportProgress(ProgressWindowController* progress,
                                                          const std::string& shownFile) {
    if (_isProcessingRollback) {
        if (progress) progress->setProgress(--_currentNodesCount, shownFile);
        return Progress::Go;
    }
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
    progress->setProgress(_currentNodesCount++, shownFile);
    _lastShownFile = shownFile;
    return Progress::Go;
}

namespace {

ReadEntry ReadFileEntry(const XmlNode& entry, const ProcessManifest::WorkDictionary& work, bool fromJournal) {
    auto field = [&entry](std::string_view path) { return FieldValue(entry, path); };
    FileEntry read;
    FileOperationInfo& info = read.info;
    auto operation = field("./Operation");
    if (!operation) {
        NSLevelledLog(3, "Operation field is missing.");
        return Stop{Result(kUpdateResultPermanentError)};
    }
    info.operation = *operation;
    LogIfNonEmpty(0, "Operation : %@", info.operation);
    info.objectName = field("./ObjectName").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Object Name : %@", info.objectName);
    if (!fromJournal && !IsPayloadName(info.objectName)) {
        NSLevelledLog(0, "Refused object name \"%@\": it must name a file inside the payload folder", info.objectName);
        return Stop{Result(kUpdateResultPermanentError)};
    }
    info.touch = field("./Touch").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Touch : %@", info.touch);

    auto destinationElement = SingleElement(entry, "./DestinationPath");
    if (!destinationElement || !destinationElement->attribute("dir")) {
        NSLevelledLog(3, "Destination field is missing.");
        return Stop{Result(kUpdateResultPermanentError)};
    }
    auto destination = ResolvePathElement(*destinationElement);
    if (!destination) {
        NSLevelledLog(0, "Skip this operation");
        return Skip{};
    }
    auto expanded = ExpandedPath(*destination, work, fromJournal);
    if (!expanded) return Stop{Result(kUpdateResultPermanentError)};
    info.destinationPath = expanded->path;
    info.destinationRoot = expanded->root;
    read.shownFile = info.destinationPath;
    LogIfNonEmpty(0, "Destination Path : %@", info.destinationPath);

    info.beforePatch = field("./Checksum/BeforePatch").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Checksum before patching : %@", info.beforePatch);
    info.afterPatch = field("./Checksum/AfterPatch").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Checksum After patching : %@", info.afterPatch);

    if (auto renameElement = SingleElement(entry, "./RenamePath")) {
        info.renamePath = std::string(kAbsentValue);
        if (auto rename = ResolvePathElement(*renameElement)) {
            // A link's content is not a place the update writes to.
            if (ParseFileOperation(info.operation) == FileOperation::CreateLink) {
                info.renamePath = work.dirToken->expandDirectoryTokenForPath(*rename, work.appPath);
            } else if (auto renamed = ExpandedPath(*rename, work, fromJournal)) {
                info.renamePath = renamed->path;
                info.renameRoot = renamed->root;
            } else {
                return Stop{Result(kUpdateResultPermanentError)};
            }
        }
        if (!IsAbsentValue(info.renamePath)) read.shownFile = info.renamePath;
        LogIfNonEmpty(0, "Rename path : %@", info.renamePath);
    }

    struct Permission {
        std::string_view path;
        std::string_view message;
        std::string* value;
    };
    // A rollback journal keeps the old numeric owner, group and mode directly under Permissions.
    const std::string_view permissions = fromJournal ? "./Permissions/" : "./Permissions/mac/";
    info.numericOwner = fromJournal;
    for (const Permission& p : {Permission{"UserID", "New UserID : %@", &info.userID},
                                Permission{"GroupID", "New GroupID : %@", &info.groupID},
                                Permission{"Permission", "Permission : %@", &info.permission}}) {
        if (auto value = field(std::string(permissions) + std::string(p.path))) {
            *p.value = *value;
            LogIfNonEmpty(3, p.message, *value);
        }
    }
    return read;
}

}  // namespace

std::string ProcessManifest::processFileSet(WorkDictionary& work) {
    int number = 0;
    for (const XmlNode& entry : work.workingNodesArray) {
        NSFormatLogWithHeading(2, "File %d information", ++number);
        ReadEntry read = ReadFileEntry(entry, work, _isProcessingRollback);
        if (auto* stop = std::get_if<Stop>(&read)) return stop->result;
        if (std::holds_alternative<Skip>(read)) continue;
        const FileEntry& file = std::get<FileEntry>(read);
        if (reportProgress(work.progress, file.shownFile) == Progress::Cancelled) {
            return Result(kUpdateResultUserCancelled);
        }
        if (work.cmdInterface->performFileUpdationWithInfo(file.info) != 0) {
            // A copy stopped by a signal fails its entry; the run was cancelled, not broken.
            const bool stopped = !_isProcessingRollback &&
                                 StopsWithoutAsking(platform::interrupts::Pending(), work.progress);
            return Result(stopped ? kUpdateResultUserCancelled : kUpdateResultPermanentError);
        }
        if (!_isProcessingRollback) CrashPointReached("entry");
    }
    return Result(kUpdateResultSuccessful);
}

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

void ProcessManifest::touchEnclosingApplication(const std::string& versionFile) const {
    auto application = GetPathToAppGivenSubDirPath(std::filesystem::path(versionFile).parent_path().string());
    if (application && fm::IsDirectory(*application)) CmdInterface::touchFile(*application);
}

std::string ProcessManifest::processBundleSet(WorkDictionary& work) {
    std::string result = Result(kUpdateResultSuccessful);
    const XmlNodeList bundles = work.workingNodesArray;
    int number = 0;
    for (const XmlNode& bundle : bundles) {
        NSFormatLogWithHeading(2, "Bundle %d information", ++number);
        std::string versionFile = bundle.attribute("Path").value_or("");
        const std::string version = bundle.attribute("Version").value_or("");
        const std::string verify = bundle.attribute("Verify").value_or("");
        if (!versionFile.empty()) {
            versionFile = work.dirToken->expandDirectoryTokenForPath(versionFile, work.appPath);
            NSLevelledLog(3, "Installed bundle version file: %@", versionFile);
        }
        LogIfNonEmpty(3, "Updater Bundle Version: %@", version);
        LogIfNonEmpty(3, "Verify Flag: %@", verify);
        if (!bundleAllowsUpdate(versionFile, version, verify)) continue;

        NSLevelledLog(3, "Bundle is valid for update");
        // Whitespace between the File elements is kept by the parser and is not an entry.
        work.workingNodesArray = bundle.childElements();
        result = processFileSet(work);
        if (result != kUpdateResultSuccessful) return result;
        touchEnclosingApplication(versionFile);
    }
    return result;
}

std::string ProcessManifest::processDirectorySet(WorkDictionary& work) {
    if (work.workingNodesArray.empty()) {
        NSLevelledLog(3, "No DirectorySet operation need to be performed");
        return Result(kUpdateResultSuccessful);
    }
    int number = 0;
    for (const XmlNode& entry : work.workingNodesArray) {
        NSFormatLogWithHeading(2, "Directory %d information", ++number);
        DirectoryOperationInfo info;
        auto operation = FieldValue(entry, "./Operation");
        if (!operation) {
            NSLevelledLog(3, "Operation field is missing.");
            return Result(kUpdateResultPermanentError);
        }
        info.operation = *operation;
        NSLevelledLog(3, "Operation : %@", info.operation);
        auto base = FieldValue(entry, "./DirectoryBase");
        if (!base) {
            NSLevelledLog(3, "Directory Base field is missing.");
            return Result(kUpdateResultPermanentError);
        }
        info.directoryBase = *base;
        if (!base->empty()) {
            auto expanded = ExpandedPath(*base, work, _isProcessingRollback);
            if (!expanded) return Result(kUpdateResultPermanentError);
            info.directoryBase = expanded->path;
            info.root = expanded->root;
            NSLevelledLog(3, "Distination Base : %@", info.directoryBase);
        }
        if (reportProgress(work.progress, info.directoryBase) == Progress::Cancelled) {
            return Result(kUpdateResultUserCancelled);
        }
        if (work.cmdInterface->performDirectoryUpdationWithInfo(info) != 0) {
            return Result(kUpdateResultPermanentError);
        }
        if (!_isProcessingRollback) CrashPointReached("entry");
    }
    return Result(kUpdateResultSuccessful);
}

std::string ProcessManifest::invokeAction(const XmlNode& rootNode, const std::optional<std::string>& appPath,
                                          const std::string& payloadDir, const std::string& resourceDir,
                                          const std::optional<std::string>& backupDir,
                                          ProgressWindowController* progress, bool isRollback) {
    std::string result = Result(kUpdateResultSuccessful);
    CmdInterface cmdInterface(payloadDir, resourceDir, backupDir);
    cmdInterface.setRollbackReplay(isRollback);
    if (!isRollback) {
        cmdInterface.setStopRequest(
            [progress] { return StopsWithoutAsking(platform::interrupts::Pending(), progress); });
    }
    DirTokenResolver dirToken;
    _isProcessingRollback = isRollback;
    WorkDictionary work{rootNode, appPath, payloadDir, resourceDir, backupDir, progress, &cmdInterface, &dirToken, {}};

    auto list = [&](std::string_view path) {
        platform::XPathResult found = rootNode.evaluate(path);
        if (found.error) handleError(*found.error);
        // A journal is undone newest entry first.
        if (isRollback) std::ranges::reverse(found.nodes);
        return found.nodes;
    };
    XmlNodeList files = list("/Manifest/FileSet/File");
    XmlNodeList bundles = list("/Manifest/BundleSet/Bundle");
    const int bundleFiles = static_cast<int>(list("/Manifest/BundleSet/Bundle/File").size());
    const int aliases = static_cast<int>(list("/Manifest/AliasSet/Alias").size());
    XmlNodeList directories = list("/Manifest/DirectorySet/Directory");

    if (progress && !isRollback) {
        _currentNodesCount = 0;
        _totalNodesCount = aliases + static_cast<int>(files.size()) + bundleFiles + static_cast<int>(directories.size());
        progress->setProperties(_totalNodesCount);
    }

    struct Set {
        XmlNodeList* nodes;
        bool walk;
        const char* heading;
        const char* rollbackHeading;
        std::string (ProcessManifest::*process)(WorkDictionary&);
    };
    const Set sets[] = {
        {&files, !files.empty(), "PERFORMING FILE SET OPERATION", "ROLLBACK FILE SET OPERATION",
         &ProcessManifest::processFileSet},
        {&bundles, bundleFiles > 0, "PERFORMING BUNDLE SET OPERATION", "ROLLBACK BUNDLE SET OPERATION",
         &ProcessManifest::processBundleSet},
        {&directories, !directories.empty(), "PERFORMING DIRECTORY SET OPERATION", "ROLLBACK DIRECTORY SET OPERATION",
         &ProcessManifest::processDirectorySet},
    };
    for (const Set& set : sets) {
        if (result != kUpdateResultSuccessful || !set.walk) continue;
        NSFormatLogWithHeading(1, "%@", isRollback ? set.rollbackHeading : set.heading);
        work.workingNodesArray = *set.nodes;
        result = (this->*set.process)(work);
        NSFormatLog(2);
    }
    // The bar shows each entry as it starts; a finished walk fills it.
    if (progress && !isRollback && result == kUpdateResultSuccessful && _totalNodesCount > 0) {
        progress->setProgress(_currentNodesCount, _lastShownFile);
    }
    return result;
}

std::string ProcessManifest::performRollback() {
    const std::string journal = AppendPathComponent(_backupDir, kRollBackFileName);
    if (!fm::EntryExists(journal)) {
        WriteLogEntry("There's nothing to rollback.");
        return Result(kUpdateResultSuccessful);
    }
    NSLevelledLog(3, "Process through rollback file...");
    auto document = getRootNodeOfXMLGivenPath(journal);
    if (!document) {
        NSLevelledLog(3, "Improper Rollback file");
        return Result(kUpdateResultPermanentError);
    }
    std::string result =
        invokeAction(document->root(), _appPath, _backupDir, _resourceDir, std::nullopt, _progressController, true);
    if (result == kUpdateResultSuccessful) {
        NSLevelledLog(3, "Rollback successful");
    } else {
        NSLevelledLog(0, "Rollback failed. Application left in undeterminate state.");
    }
    return result;
}

void ProcessManifest::performAction(ProgressWindowController* progress) {
    if (_state != RunState::Created) return;
    _manifestDocument = getRootNodeOfXMLGivenPath(_manifestFile);
    if (!_manifestDocument) {
        NSLevelledLog(3, "Improper Manifest file");
        return;
    }
    _progressController = progress;
    _state = RunState::Walking;
    const XmlNode root = _manifestDocument->root();
    _tw = ThreadWorker::workOn(
        "ProcessManifest", "performUpdate:worker:",
        [this, root](ThreadWorker& worker) { return performUpdate(root, worker); },
        [this](const std::string& result) { longTaskFinished(result); });
}

std::string ProcessManifest::performUpdate(const XmlNode& rootNode, ThreadWorker& /*worker*/) {
    _serviceHandler = std::make_unique<ServicesHandler>(rootNode, _payloadDir);
    _serviceHandler->stopServices();
    return invokeAction(rootNode, _appPath, _payloadDir, _resourceDir, _backupDir, _progressController, false);
}

int ProcessManifest::recordPatch(int outcome) {
    if (outcome == kOutcomeSucceeded && _patchHistory.patcherMode) {
        const std::optional<int> mode = _patchHistory.patcherMode();
        const bool records = mode == 0 || mode == 2;
        if (records && !(_patchHistory.addPatcherEntry && _patchHistory.addPatcherEntry(_manifestFile))) {
            outcome = kOutcomeCancelled;
        }
    }
    if (_patchHistory.releaseInstance) _patchHistory.releaseInstance();
    return outcome;
}

void ProcessManifest::report(int outcome, bool rollbackFailed) {
    _returnValue = outcome == kOutcomeSucceeded ? kReturnSucceeded
                   : rollbackFailed            ? kReturnRollbackFailed
                                               : kReturnNotUpdated;
    if (_isSilentInstall) {
        SilentReturnHandler::setReturnCode(*_returnValue);
        return;
    }
    SilentReturnHandler::recordOutcome(*_returnValue);
    if (outcome == kOutcomeSucceeded) {
        const std::string productName = _configData ? _configData->getProductName() : std::string();
        // The localized text is a resource of our own bundle; its one placeholder takes the name.
        if (_reporter.reportUpToDate) {
            _reporter.reportUpToDate(platform::Format(platform::LocalizedString("Patcher successful message"),
                                                      productName));
        }
    } else if (outcome == kOutcomeCancelled) {
        if (_reporter.reportUpdateCancelled) _reporter.reportUpdateCancelled();
    } else if (_reporter.reportUpdateFailed) {
        _reporter.reportUpdateFailed(platform::LocalizedString(
            rollbackFailed ? "Error while updating and rollback failed" : "Error while updating"));
    }
}

void ProcessManifest::longTaskFinished(const std::string& result) {
    if (_state != RunState::Walking) return;
    _state = RunState::Finished;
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
    // rollback keeps it for the recovery at the next start.
    if (!rollbackFailed && _runFinished) _runFinished();

    NSLevelledLog(0, "Restarting the services...");
    if (_serviceHandler) _serviceHandler->startServices();
    NSLevelledLog(0, "Done");
    PayloadHandler::cleanupDir(_payloadDir);
    _serviceHandler.reset();
    if (_progressController) _progressController->close();

    NSLevelledLog(0, "Exit code: %d", outcome);
    report(outcome, rollbackFailed);
    if (_reporter.cleanup) _reporter.cleanup();
    _outcome = outcome;
    platform::RunLoop::Main().terminate();
}
