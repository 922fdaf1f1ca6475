// The delta engine: binary patches in the BSDIFF40 format, made and applied in-process.
//
// A patch is a 32-byte header and three bzip2 streams:
//
//   offset  size  field
//   0       8     "BSDIFF40"
//   8       8     length of the compressed control stream
//   16      8     length of the compressed difference stream
//   24      8     size of the new file
//   32      ...   control stream: triples (add, copy, seek)
//   ...     ...   difference stream: bytes added to the old file's bytes
//   ...     ...   extra stream: bytes copied as they are (to the end of the patch)
//
// Numbers are 64-bit sign-and-magnitude, least significant byte first, the sign in the top bit
// of the last byte. Each triple adds `add` difference bytes to as many old bytes at the old
// position, copies `copy` extra bytes, then moves the old position by `seek`.
//
// Applying trusts nothing in the patch: every length and position is checked against the
// buffers before it is used, the streams must hold exactly what the control data asks for, and
// a patch that does not fit is refused without writing anything. Memory is the old file, the new
// file and the decompressors' fixed state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace delta {

// What the patcher logs as its patch tool.
inline constexpr const char* kEngineName = "in-process bspatch (BSDIFF40)";

enum class PatchError {
    None,
    OldUnreadable,     // the file to patch cannot be read
    PatchUnreadable,   // the patch file cannot be read
    BadHeader,         // not a BSDIFF40 patch, or its lengths do not fit in it
    TooLarge,          // the new file would exceed the size limit
    CorruptStream,     // a compressed stream is damaged or ends early
    BadControl,        // control data that reads or writes outside the buffers
    TrailingData,      // a stream holds more than the control data uses
    OutputUnwritable,  // the output file cannot be written
};

// A short English sentence for logs and error messages.
const char* Describe(PatchError error);

struct ApplyLimits {
    // New files above this are refused before anything is decoded.
    std::uint64_t maxNewSize = std::uint64_t{1} << 36;
};

// The new content from `old` and `patch`; on failure `out` is left empty.
PatchError ApplyPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> patch,
                      std::vector<std::uint8_t>& out, const ApplyLimits& limits = {});

// The patch that turns `old` into `next`; none when the inputs are too large for the suffix
// sort (2 GiB) or compression fails.
std::optional<std::vector<std::uint8_t>> MakePatch(std::span<const std::uint8_t> old,
                                                   std::span<const std::uint8_t> next);

// File forms of the two. The output appears at `outPath` only once it is complete.
PatchError ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& outPath);
// False with `error` set when a file cannot be read or written or the patch cannot be made.
bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string& error);

}  // namespace delta
