#include "patcher/manifest/DeltaZstd.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace delta::zdelta {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kMagic[] = "ZDELTA01";
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kWindowHeaderSize = 24;
// Levels of the two kinds of file: small ones are worth the slowest search.
constexpr int kThoroughLevel = 19;
constexpr int kQuickLevel = 3;
// The smallest window a frame may declare, and the largest a decoder takes without being told.
constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 27;

std::uint64_t ReadNumber(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void WriteNumber(std::uint64_t value, std::uint8_t* bytes) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct FreeCCtx {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// How far the old file's content lies from the new file's at `at`: where a few sample bytes of
// the window are found in the old file, looked for near the last shift first, then further
// out; the last shift when none is found.
std::int64_t ShiftAt(const detail::Input& old, const detail::Input& next, std::uint64_t at, std::uint64_t length,
                     std::int64_t last, std::uint64_t margin) {
    constexpr std::uint64_t kSample = 64;
    const auto oldSize = static_cast<std::int64_t>(old.size());
    // Near: two samples; far (costly where nothing matches): one.
    for (const std::uint64_t reach : {margin / 4, 8 * margin}) {
        for (const std::uint64_t probe : {at, at + length / 2}) {
            if (reach > margin && probe != at) break;
            if (probe + kSample > static_cast<std::uint64_t>(next.size())) continue;
            const std::int64_t center = static_cast<std::int64_t>(probe) + last;
            const std::int64_t from = std::clamp<std::int64_t>(center - static_cast<std::int64_t>(reach), 0, oldSize);
            const std::int64_t to =
                std::clamp<std::int64_t>(center + static_cast<std::int64_t>(reach + kSample), from, oldSize);
            if (to - from < static_cast<std::int64_t>(kSample)) continue;
            const void* found =
                memmem(old.data() + from, static_cast<std::size_t>(to - from), next.data() + probe, kSample);
            if (found) return static_cast<const std::uint8_t*>(found) - old.data() - static_cast<std::int64_t>(probe);
        }
    }
    return last;
}

// The old bytes a window of the new file refers to: where it lines up (`start` moved by the
// shift), widened by the margin on each side and kept within the old file and kMaxReference.
struct Reference {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

Reference ReferenceFor(std::int64_t start, std::uint64_t length, std::uint64_t oldSize, const MakeOptions& options) {
    const std::uint64_t wanted = std::min(length + 2 * options.margin, kMaxReference);
    const std::uint64_t place = static_cast<std::uint64_t>(std::max<std::int64_t>(start, 0));
    const std::uint64_t end = std::min(oldSize, place + length + options.margin);
    const std::uint64_t from = std::min(place > options.margin ? place - options.margin : 0, end);
    // Near the end of the old file (or past it, when the new file is longer) the window takes
    // what lies before instead.
    const std::uint64_t count = std::min(std::max(end - from, std::min(wanted, end)), wanted);
    return {end - count, count};
}

}  // namespace

std::optional<std::uint64_t> AnnouncedSize(std::span<const std::uint8_t> first) {
    if (first.size() < kHeaderSize || std::memcmp(first.data(), kMagic, 8) != 0) return std::nullopt;
    return ReadNumber(first.data() + 8);
}

PatchError Apply(const Source& old, const Source& patch, const Sink& sink, const ApplyLimits& limits) {
    Bytes patchBuffer, oldBuffer, window;
    const auto header = patch.size() < kHeaderSize ? std::nullopt : patch.get(0, kHeaderSize, patchBuffer);
    if (!header) return patch.size() < kHeaderSize ? PatchError::BadHeader : PatchError::PatchUnreadable;
    const std::optional<std::uint64_t> newSize = AnnouncedSize(*header);
    if (!newSize) return PatchError::BadHeader;
    if (*newSize > limits.maxNewSize) return PatchError::TooLarge;
    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
    if (!context) return PatchError::CorruptStream;

    std::uint64_t at = kHeaderSize;
    for (std::uint64_t made = 0; made < *newSize;) {
        if (patch.size() - at < kWindowHeaderSize) return PatchError::CorruptStream;
        const auto fields = patch.get(at, kWindowHeaderSize, patchBuffer);
        if (!fields) return PatchError::PatchUnreadable;
        const std::uint64_t referenceStart = ReadNumber(fields->data());
        const std::uint64_t referenceCount = ReadNumber(fields->data() + 8);
        const std::uint64_t frameLength = ReadNumber(fields->data() + 16);
        at += kWindowHeaderSize;
        if (referenceCount > kMaxReference || referenceStart > old.size() ||
            referenceCount > old.size() - referenceStart) {
            return PatchError::BadControl;
        }
        if (frameLength > patch.size() - at || frameLength > ZSTD_compressBound(kMaxWindow)) {
            return PatchError::CorruptStream;
        }
        const auto frame = patch.get(at, frameLength, patchBuffer);
        if (!frame) return PatchError::PatchUnreadable;
        at += frameLength;
        // The frame must be exactly one frame that says what it holds, before anything is
        // allocated for it.
        const unsigned long long content = ZSTD_getFrameContentSize(frame->data(), frame->size());
        if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content == 0 ||
            content > kMaxWindow || ZSTD_findFrameCompressedSize(frame->data(), frame->size()) != frame->size()) {
            return PatchError::CorruptStream;
        }
        if (content > *newSize - made) return PatchError::BadControl;
        const auto reference = old.get(referenceStart, referenceCount, oldBuffer);
        if (!reference) return PatchError::OldUnreadable;
        window.resize(static_cast<std::size_t>(content));
        ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
        if (ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), reference->data(), reference->size()))) {
            return PatchError::CorruptStream;
        }
        const std::size_t got =
            ZSTD_decompressDCtx(context.get(), window.data(), window.size(), frame->data(), frame->size());
        if (ZSTD_isError(got) || got != content) return PatchError::CorruptStream;
        if (!sink(window)) return PatchError::OutputUnwritable;
        made += content;
    }
    return at == patch.size() ? PatchError::None : PatchError::TrailingData;
}

bool Make(const detail::Input& old, const detail::Input& next, const MakeOptions& options, const Sink& write) {
    const auto oldSize = static_cast<std::uint64_t>(old.size());
    const auto newSize = static_cast<std::uint64_t>(next.size());
    Bytes out(kHeaderSize);
    std::memcpy(out.data(), kMagic, 8);
    WriteNumber(newSize, out.data() + 8);
    if (!write(out)) return false;
    // A file larger than one window could hold is windowed whatever the options say.
    const bool windowed = Windowed(oldSize, newSize, options) || oldSize > kMaxReference || newSize > kMaxWindow;
    const std::uint64_t step = windowed ? std::clamp<std::uint64_t>(options.zdeltaWindow, 1, kMaxWindow) : kMaxWindow;
    const int level = newSize <= options.thoroughUpTo ? kThoroughLevel : kQuickLevel;
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
    if (!context) return false;
    std::int64_t shift = 0;
    for (std::uint64_t start = 0; start < newSize; start += step) {
        const std::uint64_t length = std::min(step, newSize - start);
        // Small files refer to the whole old file.
        Reference reference{0, oldSize};
        if (windowed) {
            shift = ShiftAt(old, next, start, length, shift, options.margin);
            reference = ReferenceFor(static_cast<std::int64_t>(start) + shift, length, oldSize, options);
        }
        // The frame's window must reach from its end back to the start of the old bytes.
        const int windowLog =
            std::clamp(static_cast<int>(std::bit_width(reference.count + length - 1)), kMinWindowLog, kMaxWindowLog);
        ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
        if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
            ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), old.data() + reference.start, reference.count))) {
            return false;
        }
        out.resize(kWindowHeaderSize + ZSTD_compressBound(length));
        WriteNumber(reference.start, out.data());
        WriteNumber(reference.count, out.data() + 8);
        const std::size_t frame = ZSTD_compress2(context.get(), out.data() + kWindowHeaderSize,
                                                 out.size() - kWindowHeaderSize, next.data() + start, length);
        if (ZSTD_isError(frame)) return false;
        out.resize(kWindowHeaderSize + frame);
        WriteNumber(frame, out.data() + 16);
        if (!write(out)) return false;
        // What the window has passed is handed back (touching it again reads it anew).
        next.release(static_cast<detail::Index>(start), static_cast<detail::Index>(start + length));
        old.release(0, static_cast<detail::Index>(reference.start) - static_cast<detail::Index>(4 * options.margin));
    }
    return true;
}

}  // namespace delta::zdelta
