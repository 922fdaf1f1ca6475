// The delta engine's file forms: files streamed in and out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "patcher/manifest/Delta.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutsideFile.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

namespace delta {
namespace {

// Content is written and reported to `written` in slices of 1 MiB (2^20 bytes), so a 5 MiB window
// reaches the callback five times.
constexpr std::size_t kToldSlice = std::size_t{1} << 20;

// The descriptor from open, which is -1 when the open fails, is wrapped so that it closes itself;
// callers test the wrapper to detect failure.
platform::UniqueFd OpenToRead(const std::string& path) {
    return platform::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Unlike CreateNew, an existing file is truncated and reused, so MakePatchFile can write over a
// patch made earlier at the same path.
platform::UniqueFd Create(const std::string& path) {
    return platform::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// The patched file is new: a name already taken (by a link someone put there, say) is refused.
platform::UniqueFd CreateNew(const std::string& path) {
    // Mode 0600 limits access to the owner while the file is only partly written.
    return platform::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    // The bytes are viewed as chars for platform::WriteAll, without copying them.
    return platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The error_code overload turns a missing or unreadable file into none instead of an exception.
std::optional<std::uint64_t> SizeOf(const std::string& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    return ec ? std::nullopt : std::optional(size);
}

std::string FolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "p.patch" has an empty parent, which becomes "." so MakePatchStream is
    // always given a folder to work in.
    return folder.empty() ? "." : folder;
}

}  // namespace

// The output is created before the inputs are read, and the patch is applied through
// ApplyPatchInto. On any error the digest is cleared and the output is deleted, so a caller sees
// either a complete file with its MD5 or an error.
PatchError ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                          std::optional<std::string>* md5, PatchFormat format,
                          const std::function<bool(std::uint64_t)>& written) {
    platform::UniqueFd out = CreateNew(outPath);
    if (!out) {
        // What cannot be read is said first, as before the output is made.
        if (!platform::OpenOutsideFile(oldPath, UINT64_MAX)) return PatchError::OldUnreadable;
        if (!platform::OpenOutsideFile(patchPath, UINT64_MAX)) return PatchError::PatchUnreadable;
        return PatchError::OutputUnwritable;
    }
    PatchError error = ApplyPatchInto(oldPath, patchPath, out.get(), md5, format, written);
    // A close failure counts only when nothing failed earlier, so the first error is the one
    // returned.
    if (!out.closeChecked() && error == PatchError::None) error = PatchError::OutputUnwritable;
    // ApplyPatchInto clears the digest on its own errors; this also covers a failure that shows up
    // only at close.
    if (md5 && error != PatchError::None) *md5 = std::nullopt;
    // A failed patch leaves nothing behind, so an output that exists is always complete.
    if (error != PatchError::None) platform::FileManager::RemoveItem(outPath);
    return error;
}

PatchError ApplyPatchInto(const std::string& oldPath, const std::string& patchPath, int out,
                          std::optional<std::string>* md5, PatchFormat format,
                          const std::function<bool(std::uint64_t)>& written) {
    // The old file is opened before the patch, so when both are unreadable OldUnreadable is
    // reported, in the same order ApplyPatchFile uses.
    const std::optional<platform::OutsideFile> old = platform::OpenOutsideFile(oldPath, UINT64_MAX);
    if (!old) return PatchError::OldUnreadable;
    const std::optional<platform::OutsideFile> patch = platform::OpenOutsideFile(patchPath, UINT64_MAX);
    if (!patch) return PatchError::PatchUnreadable;
    // Digesting as the content is written spares reading the new file again.
    platform::Digest digest(platform::DigestKind::Md5);
    std::uint64_t total = 0;
    PatchError error =
        ApplyPatchStream(format, old->fd.get(), patch->fd.get(), [&](std::span<const std::uint8_t> content) {
            // A window of many MiB is written and told in slices, so whoever follows the output
            // (a progress bar, a cancel button) hears of it every few milliseconds.
            for (std::span<const std::uint8_t> piece; !content.empty(); content = content.subspan(piece.size())) {
                piece = content.first(std::min(content.size(), kToldSlice));
                if (md5) digest.add(piece.data(), piece.size());
                total += piece.size();
                // `written` receives the running total across all windows, not the size of the
                // slice. A failed write, or false from `written`, makes the sink return false.
                if (!WriteAll(out, piece) || (written && !written(total))) return false;
            }
            return true;
        });
    // What is patched is installed: it is on disk before anyone renames it into place.
    if (error == PatchError::None && fsync(out) != 0) error = PatchError::OutputUnwritable;
    // The hex digest is produced only on success, so a partial stream never yields an MD5.
    if (md5) *md5 = error == PatchError::None ? digest.finishHex() : std::nullopt;
    return error;
}

// Both inputs are opened before the patch file is created, so a bad input leaves no patch file
// behind. Each failure puts a message naming the path into `error`.
bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string& error, const MakeOptions& options, PatchFormat format) {
    const platform::UniqueFd old = OpenToRead(oldPath);
    if (!old) {
        error = "cannot read " + oldPath;
        return false;
    }
    const platform::UniqueFd next = OpenToRead(newPath);
    if (!next) {
        error = "cannot read " + newPath;
        return false;
    }
    platform::UniqueFd patch = Create(patchPath);
    if (!patch) {
        error = "cannot write " + patchPath;
        return false;
    }
    const bool made = MakePatchStream(format, old.get(), next.get(), patch.get(), FolderOf(patchPath), options);
    // The close result is checked even when making failed. A partial patch is removed in both
    // cases, and the same message is given for either failure.
    if (!patch.closeChecked() || !made) {
        platform::FileManager::RemoveItem(patchPath);
        error = "cannot make a patch from " + oldPath + " to " + newPath;
        return false;
    }
    return true;
}

// A ZDELTA01 patch is always made first. A bsdiff patch is also tried, at patchPath plus
// ".bsdiff", only when the first patch is not already small. The smaller of the two ends up at
// patchPath, and its format is returned.
std::optional<PatchFormat> MakeSmallestPatchFile(const std::string& oldPath, const std::string& newPath,
                                                 const std::string& patchPath, std::string& error,
                                                 const MakeOptions& options) {
    if (!MakePatchFile(oldPath, newPath, patchPath, error, options, PatchFormat::Zdelta01)) return std::nullopt;
    const std::optional<std::uint64_t> zdelta = SizeOf(patchPath);
    const std::optional<std::uint64_t> oldSize = SizeOf(oldPath);
    const std::optional<std::uint64_t> newSize = SizeOf(newPath);
    if (!zdelta || !oldSize || !newSize) {
        error = "cannot read the size of " + patchPath;
        return std::nullopt;
    }
    // With a windowed input, a patch no larger than a sixteenth of the new file is kept at once.
    // For example, a 160 MiB new file with a 10 MiB patch skips bsdiff.
    if (Windowed(*oldSize, *newSize, options) && *zdelta <= *newSize / 16) return PatchFormat::Zdelta01;
    const std::string other = patchPath + ".bsdiff";
    if (!MakePatchFile(oldPath, newPath, other, error, options, PatchFormat::Bsdiff40)) return std::nullopt;
    const std::optional<std::uint64_t> bsdiff = SizeOf(other);
    // On a tie ZDELTA01 is kept, and a bsdiff file whose size cannot be read is discarded.
    if (!bsdiff || *bsdiff >= *zdelta) {
        platform::FileManager::RemoveItem(other);
        return PatchFormat::Zdelta01;
    }
    // The rename replaces the ZDELTA01 patch at patchPath with the smaller bsdiff one.
    if (std::rename(other.c_str(), patchPath.c_str()) != 0) {
        platform::FileManager::RemoveItem(other);
        error = "cannot write " + patchPath;
        return std::nullopt;
    }
    return PatchFormat::Bsdiff40;
}

}  // namespace delta
