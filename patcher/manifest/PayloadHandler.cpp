/*
 * Streams the payload archive through libarchive once and decides for each member whether and
 * where to write it. Each header is confined to the payload folder, checked against the wanted set
 * and the volume's free space, then written by a disk writer whose flags add their own path
 * checks. extractFile opens the archive before it removes any leftover folder. A failure on one
 * member is logged and the stream goes on with the next; only a damaged archive ends the stream
 * early.
 */
#include "patcher/manifest/PayloadHandler.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/system/FileSystemPath.h"
#include "patcher/system/FileSystemUtils.h"
#include "patcher/system/FileSystemUtilsMac.h"
#include "platform/foundation/Confinement.h"
#include "platform/foundation/UniqueFd.h"

namespace {

constexpr mode_t kPayloadFolderMode = 0700;
// Restores each member's times and modes. libarchive also refuses any path that passes through a
// symbolic link or holds a ".." component, on top of the rewriting PlaceMember does.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// These deleters let every early return free the libarchive handles: the reader through
// archive_read_free and the disk writer through archive_write_free.
struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadArchiveFree>;
using DiskWriter = std::unique_ptr<archive, WriteArchiveFree>;

// A slash is added only when the folder lacks one, so "/p" and "/p/" joined with "a" both give
// "/p/a".
std::string JoinPath(const std::string& folder, std::string_view name) {
    std::string joined = folder;
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    return joined;
}

// The archive's file, when it is a regular file that can be opened.
platform::UniqueFd OpenArchiveFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO. The fstat check then turns
    // away anything that is not a regular file by returning an empty descriptor.
    platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return file;
}

// Only gzip-compressed cpio is accepted, read in 64 KiB blocks. On a failed open the reader is
// freed and the result is empty.
ArchiveReader OpenArchive(int fd) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return {};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_cpio(reader.get());
    if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
        NSLevelledLog(0, "The payload archive cannot be read: %@", archive_error_string(reader.get()));
        return {};
    }
    return reader;
}

// The member's name relative to the payload folder under the confinement rule; none for an
// absolute name or one with a ".." component. The empty name is the folder itself.
std::optional<std::string> RelativeMemberPath(const char* name) {
    // A null name is refused, the same way as a name that points outside the folder.
    if (!name) return std::nullopt;
    return platform::ConfinedRelativePath(name);
}

// Turns a runtime_error thrown by the path helpers into a plain false.
bool DeleteFolder(const std::string& folder) {
    try {
        return FileSystemUtils::DeleteTree(FileSystemPath(folder));
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Succeeds when nothing is there, or when cleanupDir removed the folder (it returns 0).
bool RemoveLeftover(const std::string& folder) {
    try {
        return !FileSystemUtils::Exists(FileSystemPath(folder)) || PayloadHandler::cleanupDir(folder) == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Creates the parent first and then the folder itself with mode 0700.
bool CreatePayloadFolder(const std::string& folder) {
    try {
        const FileSystemPath path(folder);
        return CreateDirectoryAtPath(path.Parent().AsNative()) &&
               FileSystemUtilsMac::CreateDirectory(path, kPayloadFolderMode, true);
    } catch (const std::runtime_error&) {
        return false;
    }
}

DiskWriter OpenDiskWriter() {
    DiskWriter disk(archive_write_disk_new());
    if (disk) archive_write_disk_set_options(disk.get(), kExtractFlags);
    return disk;
}

// Writes each block at its own offset. The result is true only when the reader reached the
// member's end; the first write result below ARCHIVE_WARN makes it false.
bool CopyData(archive* reader, archive* disk) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status;
    while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(disk, block, size, offset) < ARCHIVE_WARN) return false;
    }
    return status == ARCHIVE_EOF;
}

void RefuseMember(const char* name, const char* reason) {
    NSLevelledLog(0, "Refused payload entry \"%@\": %@", name, reason);
}

// Rewrites the member's name and hard-link target into the payload folder; false when either
// points outside it.
bool PlaceMember(archive_entry* entry, const std::string& folder, std::string& placed) {
    // Example: with folder "/run/p", member "bin/tool" becomes "/run/p/bin/tool", and a hard link
    // to "lib/x" is pointed at "/run/p/lib/x". The disk writer only ever sees these absolute
    // names.
    const std::optional<std::string> relative = RelativeMemberPath(archive_entry_pathname(entry));
    if (!relative) return false;
    // An empty relative name stands for the folder itself. `placed` is left empty so that the
    // caller skips the member.
    placed = relative->empty() ? std::string() : JoinPath(folder, *relative);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        const std::optional<std::string> target = RelativeMemberPath(hardlink);
        // A hard link whose target is the folder itself is refused.
        if (!target || target->empty()) return false;
        archive_entry_copy_hardlink(entry, JoinPath(folder, *target).c_str());
    }
    archive_entry_copy_pathname(entry, placed.c_str());
    return true;
}

// The room left on the volume of `folder`, in bytes.
std::uint64_t FreeBytes(const std::string& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return 0;
    // The blocks available to unprivileged users times the fragment size, e.g. 1000 × 4096 =
    // 4,096,000 bytes. The result is 0 when statvfs fails, and then every member with data is
    // refused.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

// Whether the member is one to unpack; logs why not.
bool Wanted(archive_entry* entry, const std::string& name, const std::string& relative,
            const PayloadHandler::Members& wanted, const std::string& folder) {
    // With no wanted set, every member counts as named.
    const bool named = !wanted || wanted->contains(relative);
    if (archive_entry_filetype(entry) == AE_IFLNK && !named) {
        RefuseMember(name.c_str(), "a link that no entry names");
        return false;
    }
    // Folders come with the members they hold.
    if (!named) {
        NSLevelledLog(3, "Skipped payload entry \"%@\": no entry uses it", name);
        return false;
    }
    const la_int64_t size = archive_entry_size(entry);
    // The free space is measured again before each member, so data already written counts against
    // it. A declared size of zero or less is never refused.
    if (size > 0 && static_cast<std::uint64_t>(size) > FreeBytes(folder)) {
        RefuseMember(name.c_str(), "larger than the room left on the payload folder's volume");
        return false;
    }
    return true;
}

void ExtractMember(archive* reader, archive* disk, archive_entry* entry, const std::string& folder,
                   const PayloadHandler::Members& wanted) {
    // The name is copied before PlaceMember replaces the entry's pathname with the absolute one.
    // Logs and the wanted check therefore use the archive's own name.
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    std::string placed;
    if (!PlaceMember(entry, folder, placed)) return RefuseMember(name.c_str(), "outside the payload folder");
    // The folder itself keeps the mode it was created with.
    if (placed.empty()) return;
    // The relative name is worked out again from the original name. PlaceMember has already
    // accepted that name, so the empty fallback is not used here.
    if (!Wanted(entry, name, RelativeMemberPath(name.c_str()).value_or(""), wanted, folder)) return;
    if (archive_write_header(disk, entry) < ARCHIVE_WARN) return RefuseMember(name.c_str(), archive_error_string(disk));
    // Members without data skip the copy. A failed copy is logged, and the entry is still
    // finished.
    if (archive_entry_size(entry) > 0 && !CopyData(reader, disk)) {
        NSLevelledLog(0, "Failed to extract payload entry \"%@\": %@", name, archive_error_string(disk));
    }
    archive_write_finish_entry(disk);
}

void ExtractMembers(archive* reader, const std::string& folder, const PayloadHandler::Members& wanted) {
    const DiskWriter disk = OpenDiskWriter();
    if (!disk) return;
    archive_entry* entry = nullptr;
    int status;
    // Headers that come with a warning are still extracted. The loop ends at the archive's end or
    // at the first fatal read error.
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        ExtractMember(reader, disk.get(), entry, folder, wanted);
    }
    if (status != ARCHIVE_EOF) NSLevelledLog(0, "The payload archive is damaged: %@", archive_error_string(reader));
    // Closing the disk writer applies the folder modes and times that libarchive holds back until
    // then.
    archive_write_close(disk.get());
}

}  // namespace

// If there is no archive file, or the reader cannot open it, the method returns before any folder
// is touched. The previous folder is then left as it was.
int PayloadHandler::extractFile(const std::string& resourceDir, const std::string& extractAt, const Members& wanted) {
    NSFormatLogWithHeading(3, "SETUP for Update");
    const std::string archivePath = JoinPath(resourceDir, kPayloadArchiveName);
    NSLevelledLog(3, "Extracting updater files ...");
    const platform::UniqueFd file = OpenArchiveFile(archivePath);
    if (!file) {
        NSLevelledLog(3, "No files in the Payload.");
    } else if (const ArchiveReader reader = OpenArchive(file.get()); reader) {
        if (RemoveLeftover(extractAt) && CreatePayloadFolder(extractAt)) {
            ExtractMembers(reader.get(), extractAt, wanted);
        } else {
            NSLevelledLog(0, "Failed to create the payload folder \"%@\"", extractAt);
        }
    }
    NSLevelledLog(3, "Done");
    return 0;
}

// The set returned is always engaged, even when empty: an empty set unpacks nothing, whereas none
// unpacks everything.
PayloadHandler::Members PayloadHandler::membersNamedBy(const platform::XmlNode& manifestRoot) {
    std::unordered_set<std::string> names;
    addMembersNamedBy(manifestRoot, names);
    return names;
}

void PayloadHandler::addMembersNamedBy(const platform::XmlNode& node, std::unordered_set<std::string>& names) {
    // Names refused by the confinement rule, and the folder itself, are dropped, so a manifest
    // cannot ask for them.
    for (const platform::XmlNode& name : node.evaluate("descendant-or-self::File/ObjectName").nodes) {
        if (auto relative = RelativeMemberPath(name.stringValue().c_str()); relative && !relative->empty()) {
            names.insert(*relative);
        }
    }
}

// Logs under the teardown heading. Both a failed delete and a thrown error give 1.
int PayloadHandler::cleanupDir(const std::string& folder) {
    NSFormatLogWithHeading(3, "TEARDOWN for Update");
    NSLevelledLog(3, "Cleanup \"%@\".", folder);
    if (DeleteFolder(folder)) return 0;
    NSLevelledLog(3, "Remove operation failed.");
    return 1;
}
