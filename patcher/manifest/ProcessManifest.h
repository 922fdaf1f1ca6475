// The manifest walker: takes the entries of an update manifest, set by set, to CmdInterface,
// and replays the rollback journal (which has the same format) when an update fails.
//
// Sets are walked in the order FileSet, BundleSet, DirectorySet; the first entry that fails
// ends the walk. A journal is replayed newest entry first within each set, so two entries
// that touched one path are undone in the right order. Cancelling is possible only between
// entries of a forward walk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Xml.h"

class CmdInterface;
class DirTokenResolver;
class ProgressWindowController;

inline constexpr std::string_view kUpdateResultSuccessful = "UpdateResult_successful";
inline constexpr std::string_view kUpdateResultPermanentError = "UpdateResult_permanentError";
inline constexpr std::string_view kUpdateResultUserCancelled = "UpdateResult_userCancelled";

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
        platform::XmlNodeList workingNodesArray;
    };

    // The backup folder is "backupDir" inside the payload folder.
    ProcessManifest(std::string manifestFile, std::string payloadDir, std::string appPath, std::string resourceDir);

    // Walks one document; the backup folder (none: journal nothing) and the progress window
    // (none in silent runs) are optional. Returns one of the three result strings.
    std::string invokeAction(const platform::XmlNode& rootNode, const std::optional<std::string>& appPath,
                             const std::string& payloadDir, const std::string& resourceDir,
                             const std::optional<std::string>& backupDir, ProgressWindowController* progress,
                             bool isRollback);

    std::string processFileSet(WorkDictionary& work);
    std::string processBundleSet(WorkDictionary& work);
    std::string processDirectorySet(WorkDictionary& work);

    // Replays "RollBack.xml" of the backup folder with the backups as the payload.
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
    int totalNodesCount() const { return _totalNodesCount; }
    int currentNodesCount() const { return _currentNodesCount; }

private:
    enum class Progress { Go, Cancelled };
    Progress reportProgress(ProgressWindowController* progress, const std::string& shownFile);
    bool bundleAllowsUpdate(const std::string& versionFile, const std::string& version, const std::string& verify) const;
    void touchEnclosingApplication(const std::string& versionFile) const;

    std::string _manifestFile;
    std::string _payloadDir;
    std::string _backupDir;
    std::string _appPath;
    std::string _resourceDir;
    ProgressWindowController* _progressController = nullptr;
    bool _isProcessingRollback = false;
    bool _isSilentInstall = false;
    int _totalNodesCount = 0;
    int _currentNodesCount = 0;
};
