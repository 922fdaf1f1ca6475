/*
 * Implements the portable file operations on POSIX calls, examining entries with lstat so that
 * links are described rather than followed. Recursive deletion works on directory descriptors.
 * DeleteTree opens the top directory, RemoveEntriesOf lists its names through EntryNames, and
 * RemoveEntry deletes each name relative to its parent's descriptor, descending with openat. The
 * path check here is the one FileSystemPath's constructor relies on, and TempFilenameInDirectory
 * builds its candidates through that class.
 */
#include "patcher/system/FileSystemUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#include "platform/foundation/UniqueFd.h"

namespace FileSystemUtils {
namespace {

// Both limits count bytes, not characters: a name of 100 three-byte UTF-8 characters is 300 bytes
// and too long.
constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxComponentBytes = 255;

// Declared ahead because RemoveEntry and RemoveEntriesOf call each other to descend the tree.
bool RemoveEntriesOf(int dirFd);

bool RemoveEntry(int dirFd, const std::string& name) {
    struct stat st {};
    // A name that vanished between listing and removal counts as removed; any other stat failure
    // is a failure.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name.c_str(), 0) == 0;
    // O_NOFOLLOW makes the open fail if the name became a link after the fstatat, so the descent
    // stays inside the tree.
    const platform::UniqueFd child(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The contents must go first, because AT_REMOVEDIR removes only an empty directory.
    return child && RemoveEntriesOf(child.get()) && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

std::vector<std::string> EntryNames(int dirFd) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given, so it gets a duplicate and the caller's
    // dirFd stays usable for the unlinkat calls.
    const int listFd = dup(dirFd);
    if (listFd < 0) return names;
    const platform::UniqueDir dir(fdopendir(listFd));
    if (!dir) {
        // fdopendir failed and did not take the duplicate, so it is closed here.
        close(listFd);
        return names;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

bool RemoveEntriesOf(int dirFd) {
    bool removed = true;
    // RemoveEntry comes before && so it is never skipped: removal goes on past a failed entry, and
    // the result is false if any entry failed.
    for (const std::string& name : EntryNames(dirFd)) removed = RemoveEntry(dirFd, name) && removed;
    return removed;
}

bool ReadFully(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        // An interrupted read is retried. End of file before `size` bytes have arrived (n == 0),
        // as when the file shrank after stat, is a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int ValidateUTF8FullPathString(const std::string& path) {
    // Checks come in order: "" and "a/b" give kPathNotFull before length is looked at.
    if (path.empty() || path.front() != '/') return kPathNotFull;
    if (path.size() > kMaxPathBytes) return kPathTooLong;
    std::size_t start = 1;
    // Each component is the span between two slashes. For "/ab/c" the loop checks "ab" (2 bytes)
    // and the tail check below checks "c"; empty components from "//" pass.
    for (std::size_t slash = path.find('/', start); slash != std::string::npos; slash = path.find('/', start)) {
        if (slash - start > kMaxComponentBytes) return kPathTooLong;
        start = slash + 1;
    }
    return path.size() - start > kMaxComponentBytes ? kPathTooLong : kPathValid;
}

int ValidateNativeFullPathString(const std::string& path) {
    return ValidateUTF8FullPathString(path);
}

bool Exists(const FileSystemPath& path) {
    struct stat st {};
    return lstat(path.AsNative().c_str(), &st) == 0;
}

bool IsDirectory(const FileSystemPath& path, bool& isDir) {
    struct stat st {};
    if (lstat(path.AsNative().c_str(), &st) != 0) return false;
    isDir = S_ISDIR(st.st_mode);
    return true;
}

bool DeleteFile(const FileSystemPath& path) {
    // std::remove also removes an empty directory, which is why this serves for both.
    return std::remove(path.AsNative().c_str()) == 0;
}

bool DeleteTree(const FileSystemPath& path) {
    struct stat st {};
    if (lstat(path.AsNative().c_str(), &st) != 0) return false;
    // A file or link at the top is unlinked itself, never followed.
    if (!S_ISDIR(st.st_mode)) return unlink(path.AsNative().c_str()) == 0;
    const platform::UniqueFd dir(open(path.AsNative().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir && RemoveEntriesOf(dir.get()) && rmdir(path.AsNative().c_str()) == 0;
}

bool LoadFileContents(const FileSystemPath& path, std::vector<char>& bytes) {
    struct stat st {};
    if (stat(path.AsNative().c_str(), &st) != 0) return false;
    // A zero size gives an empty buffer without opening the file.
    if (st.st_size <= 0) {
        bytes.clear();
        return true;
    }
    const platform::UniqueFd file(open(path.AsNative().c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    // The size from stat fixes how much is read; ReadFully fails if fewer bytes arrive.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    return ReadFully(file.get(), bytes.data(), bytes.size());
}

bool SetWorkingDirectory(const FileSystemPath& path) {
    return chdir(path.AsNative().c_str()) == 0;
}

bool TempFilenameInDirectory(const FileSystemPath& folder, FileSystemPath& path) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // sizeof kLetters counts the terminating NUL, so sizeof - 2 is the index of the last letter.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    // Tries up to 100 random six-letter names and answers false if every one exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".temp";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        try {
            FileSystemPath candidate = folder;
            candidate.AppendUTF8Segment(name);
            if (Exists(candidate)) continue;
            path = candidate;
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    return false;
}

}  // namespace FileSystemUtils
