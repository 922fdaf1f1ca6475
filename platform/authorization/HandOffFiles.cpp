/*
 * Implements both sides of the hand-off between the launcher and the patcher. The launcher writes
 * the 32-byte token into a folder private to the invoking user, and the patcher, running as root,
 * reads the token and deletes it. In the other direction the patcher writes its outcome code into
 * a root-owned folder, and the launcher reads it back. Each folder is opened once with O_NOFOLLOW
 * and O_DIRECTORY, and its owner and mode are checked on that descriptor; files are then opened
 * relative to it with openat, so the folder that was checked is the one that is used.
 * InvokingUserId lets both sides derive the same token folder.
 */
#include "platform/authorization/HandOffFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

namespace platform {
namespace {

// O_NOFOLLOW makes a link at the folder's own name fail with ELOOP, and O_DIRECTORY makes a
// non-folder fail with ENOTDIR; StatusOfFailedOpen turns both into Refused.
constexpr int kNoFollowDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// No group or other permission bits at all: 0700 and 0600 pass, 0750 fails.
bool IsPrivateTo(const struct stat& st, uid_t user) {
    return st.st_uid == user && (st.st_mode & 077) == 0;
}

// A root-owned folder that neither group nor others can write: 0755 passes, while 0775 or the
// sticky 1777 of /tmp fails.
bool IsTrustedReturnFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

HandOffStatus StatusOfFailedOpen(int error) {
    if (error == ENOENT) return HandOffStatus::Missing;
    if (error == ELOOP || error == ENOTDIR) return HandOffStatus::Refused;
    return HandOffStatus::Failed;
}

// Loops until size bytes or end of file, retrying reads that a signal interrupted. A short file
// still returns true with got below size, so callers must compare got themselves.
bool ReadAll(int fd, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A name for the temporary file the new return value is written to before it takes its place.
std::string TemporaryName() {
    unsigned char random[6] = {};
    // When the random draw fails or comes back short, the name falls back to the process id;
    // O_EXCL at the open makes any clash fail rather than reuse a file.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return std::string(kReturnValueFileName) + ".tmp" + std::to_string(getpid());
    }
    return std::string(kReturnValueFileName) + "." + HexText(random);
}

// Accepts the folder only when its descriptor shows it owned by user with no group or other bits;
// when the returned descriptor is empty, status says why.
UniqueFd OpenPrivateTokenFolder(const std::string& folder, uid_t user, HandOffStatus& status) {
    UniqueFd dir(open(folder.c_str(), kNoFollowDirectory));
    if (!dir) {
        status = StatusOfFailedOpen(errno);
        return {};
    }
    struct stat st {};
    if (fstat(dir.get(), &st) != 0 || !IsPrivateTo(st, user)) {
        status = HandOffStatus::Refused;
        return {};
    }
    status = HandOffStatus::Done;
    return dir;
}

// A root-owned folder made on behalf of another user is handed to that user.
bool GiveTo(int fd, uid_t user) {
    // True without changing anything when this process is not root or the user is root; otherwise
    // gives ownership to user and leaves the group unchanged (-1).
    return geteuid() != 0 || user == 0 || fchown(fd, user, static_cast<gid_t>(-1)) == 0;
}

UniqueFd OpenTrustedReturnFolder(const std::string& folder, HandOffStatus& status) {
    UniqueFd dir(open(folder.c_str(), kNoFollowDirectory));
    if (!dir) {
        status = StatusOfFailedOpen(errno);
        return {};
    }
    struct stat st {};
    if (fstat(dir.get(), &st) != 0 || !IsTrustedReturnFolder(st)) {
        status = HandOffStatus::Refused;
        return {};
    }
    status = HandOffStatus::Done;
    return dir;
}

HandOffStatus CreateReturnFolder(const std::string& folder) {
    // EEXIST is tolerated so that an existing folder, or one made by a racing creator, is reused;
    // the caller's trust check decides whether it is acceptable.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return HandOffStatus::Failed;
    UniqueFd dir(open(folder.c_str(), kNoFollowDirectory));
    if (!dir) return StatusOfFailedOpen(errno);
    // The launcher reads the folder as an ordinary user, whatever the creation mask was.
    struct stat st {};
    // Only a folder this process owns is changed, and the fchmod result is ignored because the
    // caller's trust check decides.
    if (fstat(dir.get(), &st) == 0 && st.st_uid == geteuid()) fchmod(dir.get(), 0755);
    return HandOffStatus::Done;
}

// Skips leading blanks and one '+'. from_chars also accepts '-', so "-2" gives -2; text with no
// digits, or a number out of int range, leaves 0. Example: " +17\n" gives 17.
int ParseLeadingInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

uid_t InvokingUserId() {
    const uid_t real = getuid();
    if (real != 0) return real;
    // Set by sudo or pkexec, whichever started this process as root.
    const char* sudoUser = std::getenv("SUDO_UID");
    // SUDO_UID wins when both variables are set.
    if (!sudoUser) sudoUser = std::getenv("PKEXEC_UID");
    if (!sudoUser) return real;
    uid_t caller = 0;
    const std::string_view text(sudoUser);
    // The whole variable must be digits: "1000" gives 1000, while "1000x" falls back to the real
    // id, which is root.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), caller);
    return error == std::errc() && end == text.data() + text.size() ? caller : real;
}

std::string AuthTokenFolder(uid_t user) {
    // One folder per user, named with the user id in decimal, so both programs compute the same
    // path from InvokingUserId.
    return "/tmp/ZelvanAuth." + std::to_string(user);
}

HandOffStatus WriteAuthToken(const AuthorizationExternalForm& form, const std::string& folder, uid_t user) {
    // Only a folder created here is given to user. An existing folder is left as it is and must
    // pass the private-folder check below, so one owned by someone else gives Refused.
    if (mkdir(folder.c_str(), 0700) == 0) {
        UniqueFd created(open(folder.c_str(), kNoFollowDirectory));
        if (!created || !GiveTo(created.get(), user)) return HandOffStatus::Failed;
    } else if (errno != EEXIST) {
        return HandOffStatus::Failed;
    }
    HandOffStatus status;
    const UniqueFd dir = OpenPrivateTokenFolder(folder, user, status);
    if (!dir) return status;
    const std::string name(kAuthTokenFileName);
    // O_EXCL refuses to overwrite an existing token or to follow a link at the name, and mode 0600
    // keeps the token from others. When running as root, the file is then given to user so that
    // the owner check in ReadAuthToken passes.
    UniqueFd file(openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return HandOffStatus::Failed;
    const std::string_view bytes(reinterpret_cast<const char*>(form.bytes.data()), form.bytes.size());
    if (!GiveTo(file.get(), user) || !WriteAll(file.get(), bytes)) {
        // A token that could not be handed over whole is removed, so the reader never finds a
        // short one.
        unlinkat(dir.get(), name.c_str(), 0);
        return HandOffStatus::Failed;
    }
    return HandOffStatus::Done;
}

HandOffStatus ReadAuthToken(const std::string& folder, uid_t user, AuthorizationExternalForm& form) {
    HandOffStatus status;
    const UniqueFd dir = OpenPrivateTokenFolder(folder, user, status);
    if (!dir) return status;
    const std::string name(kAuthTokenFileName);
    // O_NONBLOCK keeps a FIFO planted at the name from blocking the open; the regular-file check
    // below then refuses it.
    const UniqueFd file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return StatusOfFailedOpen(errno);
    struct stat st {};
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !IsPrivateTo(st, user)) return HandOffStatus::Refused;
    std::size_t got = 0;
    const bool read = ReadAll(file.get(), reinterpret_cast<char*>(form.bytes.data()), form.bytes.size(), got);
    // Once the file has passed the checks, it is deleted whatever the read gave, so a token serves
    // at most once; fewer than 32 bytes gives Failed.
    unlinkat(dir.get(), name.c_str(), 0);
    return read && got == form.bytes.size() ? HandOffStatus::Done : HandOffStatus::Failed;
}

HandOffStatus PrepareReturnValueFolder(const std::string& folder) {
    struct stat st {};
    // lstat does not follow links, so a link at the folder's name is seen as a link and not as its
    // target.
    if (lstat(folder.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            HandOffStatus status;
            // An existing non-link is kept only when it is trusted; a plain file there fails
            // O_DIRECTORY and gives Refused.
            OpenTrustedReturnFolder(folder, status);
            return status;
        }
        // Only the link itself is removed, never its target, and a fresh folder is created in its
        // place.
        if (unlink(folder.c_str()) != 0) return HandOffStatus::Failed;
    } else if (errno != ENOENT) {
        return HandOffStatus::Failed;
    }
    const HandOffStatus created = CreateReturnFolder(folder);
    if (created != HandOffStatus::Done) return created;
    HandOffStatus status;
    // The folder is checked again after creation: one made by a non-root process is owned by that
    // user and so gives Refused.
    OpenTrustedReturnFolder(folder, status);
    return status;
}

HandOffStatus WriteReturnValue(int code, const std::string& folder) {
    if (const HandOffStatus prepared = PrepareReturnValueFolder(folder); prepared != HandOffStatus::Done)
        return prepared;
    HandOffStatus status;
    // The folder is opened again because PrepareReturnValueFolder keeps no descriptor.
    const UniqueFd dir = OpenTrustedReturnFolder(folder, status);
    if (!dir) return status;
    const std::string temporary = TemporaryName();
    UniqueFd file(openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) return HandOffStatus::Failed;
    const std::string target(kReturnValueFileName);
    // fchmod makes the file readable by all whatever the creation mask was, and renameat swaps it
    // in atomically over any file or link named retVal. On any failure the temporary file is
    // removed. Example: code -2 is stored as the two bytes "-2".
    const bool written = fchmod(file.get(), 0644) == 0 && WriteAll(file.get(), std::to_string(code)) &&
                         renameat(dir.get(), temporary.c_str(), dir.get(), target.c_str()) == 0;
    if (!written) unlinkat(dir.get(), temporary.c_str(), 0);
    return written ? HandOffStatus::Done : HandOffStatus::Failed;
}

HandOffStatus RemoveReturnValue(const std::string& folder) {
    HandOffStatus status;
    const UniqueFd dir = OpenTrustedReturnFolder(folder, status);
    if (!dir) return status;
    const std::string name(kReturnValueFileName);
    if (unlinkat(dir.get(), name.c_str(), 0) == 0) return HandOffStatus::Done;
    // ENOENT means there was nothing to remove.
    return errno == ENOENT ? HandOffStatus::Missing : HandOffStatus::Failed;
}

std::optional<int> ReadReturnValue(const std::string& folder) {
    HandOffStatus status;
    const UniqueFd dir = OpenTrustedReturnFolder(folder, status);
    if (!dir) return std::nullopt;
    const std::string name(kReturnValueFileName);
    const UniqueFd file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // The file must be a regular file owned by root, so a number written by any other user is
    // ignored.
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return std::nullopt;
    char text[32] = {};
    std::size_t got = 0;
    // At most 31 bytes are read, enough for any int in decimal with surrounding blanks.
    if (!ReadAll(file.get(), text, sizeof text - 1, got)) return std::nullopt;
    return ParseLeadingInteger(std::string_view(text, got));
}

}  // namespace platform
