// The patch history of an installed product: an XML record, named after the product code, of
// every patch applied to that installation, with the versions it went from and to and the
// complete manifest it applied.
//
//   <RostalHistory ProductName=".." ProductFamily=".." tsInstalled="1700000000" tsModified="..">
//     <Patcher SequenceID="1" PatcherID="..">
//       <OldVersion>1.0</OldVersion>          (empty when the installed version was unknown)
//       <NewVersion>1.1</NewVersion>
//       <Manifest>...</Manifest>              (the applied manifest's root, copied whole)
//     </Patcher>
//     ...                                     (SequenceID 2, 3, ... in the order applied)
//   </RostalHistory>
//
// The history decides the run's mode (install, repair, combo patch or not applicable) and which
// version is really installed; a successful install or combo patch appends its entry. A record
// whose tsInstalled is not the installation's belongs to an earlier installation and is moved
// aside to "<record>_backup<n>", never overwritten. Appending rewrites the record atomically, so
// a failed write leaves the previous record whole; the record and the manifest are copied into
// the new record piece by piece, and the manifests in a record are skipped as it is read, so a
// history of manifests of any size is never in memory whole; a record that only the tolerant
// parse could read is moved aside before it is rewritten, so nothing of it is lost. Used from
// the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/StandardFolders.h"

inline constexpr std::string_view kPatchHistoryFolder = platform::kPatchHistoryFolder;

// The history record of the product installed under `productCode`.
std::string PatchHistoryFilePath(std::string_view productCode);

class ZelvanCodeFileHandler {
public:
    static constexpr std::int32_t kNotApplicable = -1;
    static constexpr std::int32_t kInstallMode = 0;
    static constexpr std::int32_t kRepairMode = 1;
    static constexpr std::int32_t kComboPatchMode = 2;

    // Creates the shared instance (replacing an earlier one) and computes the mode.
    static ZelvanCodeFileHandler* createInstance(const std::string& path, const std::string& withID,
                                                 const std::optional<std::string>& patcherOldVersion,
                                                 const std::optional<std::string>& patcherNewVersion,
                                                 const std::string& productName, const std::string& productFamily,
                                                 std::int32_t timeInstalled, std::int32_t timeModified);
    static ZelvanCodeFileHandler* getInstance();
    static bool releaseInstance();
    // Deletes every "*.patch" file under `folder`, stopping at the first that cannot be deleted;
    // true when none failed.
    static bool removeAllZCPatchFilesAtGivenPath(const std::string& folder);

    std::int32_t getPatcherMode() const { return patcherMode; }
    // The mode the record gives for this patch; `installedVersion` receives the version the
    // installation is at, or none when the record could not be read or does not tell.
    std::int32_t getPatcherModeAndInstalledAppBuildVersion(std::optional<std::string>& installedVersion);
    // Writes a record with the root element only.
    bool createZCPatchFile();
    // Appends this patch's entry with the manifest at `manifestPath`. Nothing is written when the
    // manifest or the record cannot be read.
    bool addPatcherEntry(const std::string& manifestPath);
    // Moves the record to the first free "<record>_backup<n>" (n = 1, 2, ...).
    bool removeOutOfDatePatchFile();

private:
    ZelvanCodeFileHandler() = default;

    std::int32_t patcherMode = kNotApplicable;
    std::string tsInstalled;
    std::string tsModified;
    std::string zcPatchFilePath;
    std::string patcherID;
    std::optional<std::string> PatchBaseVer;
    std::optional<std::string> PatchNewVer;
    std::optional<std::string> InstVer;
    std::string ProductName;
    std::string ProductFamily;

    static std::unique_ptr<ZelvanCodeFileHandler> sInstance;
};
