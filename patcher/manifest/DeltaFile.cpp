// The delta engine's file forms: files streamed in and out.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "patcher/manifest/Delta.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UniqueFd.h"

namespace delta {
namespace {

platform::UniqueFd OpenToRead(const std::string& path) {
    return platform::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

platform::UniqueFd Create(const std::string& path) {
    return platform::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

PatchError ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                          std::optional<std::string>* md5) {
    const platform::UniqueFd old = OpenToRead(oldPath);
    if (!old) return PatchError::OldUnreadable;
    const platform::UniqueFd patch = OpenToRead(patchPath);
    if (!patch) return PatchError::PatchUnreadable;
    platform::UniqueFd out = Create(outPath);
    if (!out) return PatchError::OutputUnwritable;
    // Digesting as the content is written spares reading the new file again.
    platform::Digest digest(platform::DigestKind::Md5);
    PatchError error = ApplyPatchStream(old.get(), patch.get(), [&](std::span<const std::uint8_t> piece) {
        if (md5) digest.add(piece.data(), piece.size());
        return WriteAll(out.get(), piece);
    });
    if (!out.closeChecked() && error == PatchError::None) error = PatchError::OutputUnwritable;
    if (md5) *md5 = error == PatchError::None ? digest.finishHex() : std::nullopt;
    // A failed patch leaves nothing behind, so an output that exists is always complete.
    if (error != PatchError::None) platform::FileManager::RemoveItem(outPath);
    return error;
}

bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string& error, const MakeOptions& options) {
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
    const bool made = MakePatchStream(old.get(), next.get(), patch.get(), FolderOf(patchPath), options);
    if (!patch.closeChecked() || !made) {
        platform::FileManager::RemoveItem(patchPath);
        error = "cannot make a patch from " + oldPath + " to " + newPath;
        return false;
    }
    return true;
}

}  // namespace delta
