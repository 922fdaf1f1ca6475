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
//
// The second kind, ZDELTA01, is usually much smaller for small files and costs less to apply:
// the new file in windows, each one zstd frame compressed with the old bytes around the
// window's place as its prefix, so a stretch found in the old file costs a few bytes.
//
//   offset  size  field
//   0       8     "ZDELTA01"
//   8       8     size of the new file
//   16      ...   windows, in the new file's order, each:
//                   8    where the old bytes it refers to start
//                   8    how many old bytes it refers to (at most kMaxReference)
//                   8    length of its frame
//                   ...  a zstd frame that declares its content size (1 to kMaxWindow bytes)
//
// Numbers are unsigned, least significant byte first. The manifest names the kind of each
// patch; other tools read only BSDIFF40, which stays the kind of an entry that names none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace delta {

enum class PatchFormat { Bsdiff40, Zdelta01 };

// The format's magic, which is also its name in the manifest ("BSDIFF40", "ZDELTA01").
const char* FormatName(PatchFormat format);
// The format a manifest entry names (any letter case): BSDIFF40 when it names none (empty),
// none when it names one this engine does not know.
std::optional<PatchFormat> ParsePatchFormat(std::string_view name);
// What the patcher logs as its patch tool.
const char* EngineName(PatchFormat format);

// The largest window and the most old bytes one ZDELTA01 window may refer to: applying holds
// one of each.
inline constexpr std::uint64_t kMaxWindow = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxReference = std::uint64_t{64} << 20;

enum class PatchError {
    None,
    OldUnreadable,     // the file to patch cannot be read
    PatchUnreadable,   // the patch file cannot be read
    BadHeader,         // not a patch of its format, or its lengths do not fit in it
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
    // ZDELTA01's window for files matched window by window (the old bytes it refers to add the
    // margin on each side), and its compression levels: the highest for files up to
    // `thoroughUpTo`, where it pays, a quick one above.
    std::uint64_t zdeltaWindow = std::uint64_t{32} << 20;
    std::uint64_t thoroughUpTo = std::uint64_t{1} << 20;
};

// Whether files of these sizes are matched window by window.
bool Windowed(std::uint64_t oldSize, std::uint64_t newSize, const MakeOptions& options);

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

// The same for either format.
PatchError ApplyPatch(PatchFormat format, std::span<const std::uint8_t> old, std::span<const std::uint8_t> patch,
                      std::vector<std::uint8_t>& out, const ApplyLimits& limits = {});
PatchError ApplyPatchStream(PatchFormat format, int oldFd, int patchFd, const Sink& sink,
                            const ApplyLimits& limits = {});
PatchError ApplyPatchStream(PatchFormat format, int oldFd, std::span<const std::uint8_t> patch, const Sink& sink,
                            const ApplyLimits& limits = {});
std::optional<std::vector<std::uint8_t>> MakePatch(PatchFormat format, std::span<const std::uint8_t> old,
                                                   std::span<const std::uint8_t> next, const MakeOptions& options = {});
bool MakePatchStream(PatchFormat format, int oldFd, int newFd, int patchFd, const std::string& scratchFolder,
                     const MakeOptions& options = {});

// The new size a patch announces, from its first 32 bytes; none when they are not a header.
std::optional<std::uint64_t> AnnouncedSize(PatchFormat format, std::span<const std::uint8_t> first);

// File forms. Applying makes a new file (mode 0600), refuses an output path that exists, and
// flushes the file to disk before it returns. A failed apply or make leaves nothing at the
// output's path. `md5`, when given,
// receives the MD5 (hexadecimal) of the patched file, taken as it is written. `written`, when
// given, is told the total written after each piece, and may stop the patch (OutputUnwritable).
PatchError ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                          std::optional<std::string>* md5 = nullptr, PatchFormat format = PatchFormat::Bsdiff40,
                          const std::function<bool(std::uint64_t written)>& written = {});
// The same into `out`, a new empty file the caller made and holds; it is flushed to disk, and
// left to the caller (to remove) on failure. The old file and the patch are opened without
// following a link at their names or waiting (see OutsideFile.h).
PatchError ApplyPatchInto(const std::string& oldPath, const std::string& patchPath, int out,
                          std::optional<std::string>* md5 = nullptr, PatchFormat format = PatchFormat::Bsdiff40,
                          const std::function<bool(std::uint64_t written)>& written = {});
// False with `error` set when a file cannot be read or written or the patch cannot be made.
bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string& error, const MakeOptions& options = {}, PatchFormat format = PatchFormat::Bsdiff40);
// Makes both kinds and keeps the smaller; for files matched window by window, BSDIFF40 (the
// slower to make) only when the ZDELTA01 patch is more than 1/16 of the new file. The format
// kept, or none with `error` set.
std::optional<PatchFormat> MakeSmallestPatchFile(const std::string& oldPath, const std::string& newPath,
                                                 const std::string& patchPath, std::string& error,
                                                 const MakeOptions& options = {});

}  // namespace delta
