// The delta engine's file forms: whole files in, whole files out.
#include "patcher/manifest/Delta.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/WholeFile.h"

namespace delta {
namespace {

// Bounds what is read into memory; the suffix sort stops well below it anyway.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 36;

std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A failed write leaves nothing behind, so an output that exists is always complete.
bool Write(const std::string& path, std::span<const std::uint8_t> content) {
    if (platform::WriteFileInPlace(path, AsText(content))) return true;
    platform::FileManager::RemoveItem(path);
    return false;
}

}  // namespace

PatchError ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& outPath) {
    const std::optional<std::string> old = platform::ReadWholeFile(oldPath, kMaxFileSize);
    if (!old) return PatchError::OldUnreadable;
    const std::optional<std::string> patch = platform::ReadWholeFile(patchPath, kMaxFileSize);
    if (!patch) return PatchError::PatchUnreadable;
    std::vector<std::uint8_t> result;
    if (const PatchError error = ApplyPatch(AsBytes(*old), AsBytes(*patch), result); error != PatchError::None) {
        return error;
    }
    return Write(outPath, result) ? PatchError::None : PatchError::OutputUnwritable;
}

bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string& error) {
    std::string whyNot;
    const std::optional<std::string> old = platform::ReadWholeFile(oldPath, kMaxFileSize, &whyNot);
    if (!old) {
        error = "cannot read " + oldPath + ": " + whyNot;
        return false;
    }
    const std::optional<std::string> next = platform::ReadWholeFile(newPath, kMaxFileSize, &whyNot);
    if (!next) {
        error = "cannot read " + newPath + ": " + whyNot;
        return false;
    }
    const std::optional<std::vector<std::uint8_t>> patch = MakePatch(AsBytes(*old), AsBytes(*next));
    if (!patch) {
        error = "cannot make a patch from " + oldPath + " to " + newPath;
        return false;
    }
    if (!Write(patchPath, *patch)) {
        error = "cannot write " + patchPath;
        return false;
    }
    return true;
}

}  // namespace delta
