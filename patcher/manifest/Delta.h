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
// a patch that does not fit is refused without writing anything (the streaming forms may have
// handed out part of the content by then; their callers drop it). The buffer form holds the old
// file, the new file and the decompressors' fixed state; the streaming forms read the old file
// where the control data points, hand out the new content in order and read the patch piece by
// piece, so their memory does not depend on the size of the files.
//
// Making a patch of small files sorts the suffixes of the whole old file. Files from
// `MakeOptions::windowedFrom` on are matched window by window instead: each window of the new
// file against a suffix index of the old bytes where the alignment found so far puts it, widened
// by a margin on both sides, so content that moved by less than the margin still matches. The
// result is one ordinary patch; making it takes the window's index and the compressors' state,
// whatever the size of the files.
#pragma once

#include <cstdint>
#include <functional>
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

struct MakeOptions {
    // Old or new files of at least this size are matched window by window.
    std::uint64_t windowedFrom = std::uint64_t{64} << 20;
    // The new file's window, and the old bytes added on each side of where it lines up.
    std::uint64_t window = std::uint64_t{8} << 20;
    std::uint64_t margin = std::uint64_t{8} << 20;
    // Unchanged stretches are runs of zero bytes in the difference stream; runs of this many go
    // in as copies of one compressed block (a bzip2 block holds about 45 million).
    std::uint64_t zeroBlock = 45'000'000;
};

// The patch that turns `old` into `next`; none when compression fails.
std::optional<std::vector<std::uint8_t>> MakePatch(std::span<const std::uint8_t> old,
                                                   std::span<const std::uint8_t> next, const MakeOptions& options = {});

// Receives the new content in order, a piece at a time; false stops the patch (OutputUnwritable).
using Sink = std::function<bool(std::span<const std::uint8_t>)>;

// The streaming forms: the old file is read from `oldFd` (by position, the descriptor's offset
// is not used), the patch from `patchFd` (likewise, the whole file) or from memory.
PatchError ApplyPatchStream(int oldFd, int patchFd, const Sink& sink, const ApplyLimits& limits = {});
PatchError ApplyPatchStream(int oldFd, std::span<const std::uint8_t> patch, const Sink& sink,
                            const ApplyLimits& limits = {});

// Writes the patch from `oldFd` to `newFd` at the start of `patchFd` (an empty file). Streams
// that cannot stay in memory go through unnamed files in `scratchFolder`. False when a file
// cannot be read or written.
bool MakePatchStream(int oldFd, int newFd, int patchFd, const std::string& scratchFolder,
                     const MakeOptions& options = {});

// File forms of the two. A failed apply or make leaves nothing at the output's path. `md5`, when
// given, receives the MD5 (hexadecimal) of the patched file, taken as it is written.
PatchError ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                          std::optional<std::string>* md5 = nullptr);
// False with `error` set when a file cannot be read or written or the patch cannot be made.
bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string& error, const MakeOptions& options = {});

}  // namespace delta
