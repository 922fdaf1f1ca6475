#include "patcher/manifest/Delta.h"

#include <bzlib.h>
#include <divsufsort.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace delta {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kMagic[] = "BSDIFF40";
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kTripleSize = 24;
// Streams are decoded in pieces of this size, so a patch that only claims a large file cannot
// make us allocate it before its data has actually arrived.
constexpr std::uint64_t kDecodeChunk = std::uint64_t{1} << 20;

std::int64_t ReadNumber(const std::uint8_t* bytes) {
    std::uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i) magnitude = (magnitude << 8) | bytes[i];
    const bool negative = (magnitude >> 63) != 0;
    magnitude &= ~(std::uint64_t{1} << 63);
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

void WriteNumber(std::int64_t value, std::uint8_t* bytes) {
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, magnitude >>= 8) bytes[i] = static_cast<std::uint8_t>(magnitude);
    if (value < 0) bytes[7] |= 0x80;
}

// bzip2 takes a few MiB per stream for its block; an update applies hundreds of patches in a
// row, three streams each, and mapping and unmapping those blocks every time cost about a third
// of applying a small patch. Freed blocks are kept for the thread's next stream, as many as
// three patches' worth, so the memory kept is what one patch needs anyway.
class BlockCache {
public:
    static void* allocate(void*, int items, int size) {
        const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
        auto& blocks = local().blocks_;
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it->first != bytes) continue;
            void* block = it->second;
            blocks.erase(it);
            return block;
        }
        auto* header = static_cast<std::size_t*>(std::malloc(bytes + kHeader));
        if (!header) return nullptr;
        *header = bytes;
        return reinterpret_cast<char*>(header) + kHeader;
    }

    static void release(void*, void* block) {
        if (!block) return;
        auto& blocks = local().blocks_;
        const std::size_t bytes = *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader);
        if (blocks.size() < kKept) {
            blocks.emplace_back(bytes, block);
        } else {
            std::free(static_cast<char*>(block) - kHeader);
        }
    }

    ~BlockCache() {
        for (const auto& entry : blocks_) std::free(static_cast<char*>(entry.second) - kHeader);
    }

private:
    static constexpr std::size_t kHeader = alignof(std::max_align_t);
    static constexpr std::size_t kKept = 6;

    static BlockCache& local() {
        thread_local BlockCache cache;
        return cache;
    }

    std::vector<std::pair<std::size_t, void*>> blocks_;
};

// One bzip2 stream of the patch, read in exact amounts.
class BzSource {
public:
    explicit BzSource(std::span<const std::uint8_t> input) {
        stream_.bzalloc = BlockCache::allocate;
        stream_.bzfree = BlockCache::release;
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
        stream_.avail_in = static_cast<unsigned>(input.size());
        ready_ = input.size() <= UINT_MAX && BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    }
    ~BzSource() {
        if (ready_) BZ2_bzDecompressEnd(&stream_);
    }
    BzSource(const BzSource&) = delete;
    BzSource& operator=(const BzSource&) = delete;

    bool ready() const { return ready_; }

    // Exactly `count` bytes; false when the stream is damaged or ends first.
    bool read(std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            if (!ready_ || ended_) return false;
            const auto room = static_cast<unsigned>(std::min<std::size_t>(count, UINT_MAX));
            stream_.next_out = reinterpret_cast<char*>(out);
            stream_.avail_out = room;
            const int status = BZ2_bzDecompress(&stream_);
            const std::size_t produced = room - stream_.avail_out;
            out += produced;
            count -= produced;
            if (status == BZ_STREAM_END) {
                ended_ = true;
            } else if (status != BZ_OK || (produced == 0 && stream_.avail_in == 0)) {
                return false;
            }
        }
        return true;
    }

    // None when the stream ends cleanly here and nothing follows it, TrailingData when it holds
    // more or bytes follow its end.
    PatchError finish() {
        if (!ended_) {
            std::uint8_t extra = 0;
            if (read(&extra, 1)) return PatchError::TrailingData;
            if (!ended_ || stream_.avail_out != 1) return PatchError::CorruptStream;
        }
        return stream_.avail_in == 0 ? PatchError::None : PatchError::TrailingData;
    }

private:
    bz_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

// Appends `count` bytes of `source` to `out`, growing it only as data arrives.
bool Append(BzSource& source, Bytes& out, std::uint64_t count) {
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min(count, kDecodeChunk));
        const std::size_t start = out.size();
        out.resize(start + piece);
        if (!source.read(out.data() + start, piece)) return false;
        count -= piece;
    }
    return true;
}

struct Header {
    std::uint64_t controlLength = 0;
    std::uint64_t differenceLength = 0;
    std::uint64_t newSize = 0;
};

PatchError ReadHeader(std::span<const std::uint8_t> patch, const ApplyLimits& limits, Header& header) {
    if (patch.size() < kHeaderSize || std::memcmp(patch.data(), kMagic, 8) != 0) return PatchError::BadHeader;
    const std::int64_t control = ReadNumber(patch.data() + 8);
    const std::int64_t difference = ReadNumber(patch.data() + 16);
    const std::int64_t newSize = ReadNumber(patch.data() + 24);
    if (control < 0 || difference < 0 || newSize < 0) return PatchError::BadHeader;
    const std::uint64_t rest = patch.size() - kHeaderSize;
    header = {static_cast<std::uint64_t>(control), static_cast<std::uint64_t>(difference),
              static_cast<std::uint64_t>(newSize)};
    if (header.controlLength > rest || header.differenceLength > rest - header.controlLength) {
        return PatchError::BadHeader;
    }
    if (header.newSize > limits.maxNewSize || header.newSize > std::numeric_limits<std::size_t>::max() / 2) {
        return PatchError::TooLarge;
    }
    return PatchError::None;
}

// Runs the control triples; `oldPos` stays within [0, old size] and the output never passes
// the header's new size.
PatchError Decode(std::span<const std::uint8_t> old, const Header& header, BzSource& control, BzSource& difference,
                  BzSource& extra, Bytes& out) {
    const auto oldSize = static_cast<std::int64_t>(old.size());
    std::int64_t oldPos = 0;
    while (out.size() < header.newSize) {
        std::uint8_t triple[kTripleSize];
        if (!control.read(triple, kTripleSize)) return PatchError::CorruptStream;
        const std::int64_t add = ReadNumber(triple);
        const std::int64_t copy = ReadNumber(triple + 8);
        const std::int64_t seek = ReadNumber(triple + 16);
        if (add < 0 || copy < 0 || add > oldSize - oldPos) return PatchError::BadControl;
        if (static_cast<std::uint64_t>(add) > header.newSize - out.size()) return PatchError::BadControl;
        const std::size_t start = out.size();
        if (!Append(difference, out, static_cast<std::uint64_t>(add))) return PatchError::CorruptStream;
        const std::uint8_t* from = old.data() + oldPos;
        for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(out[i] + *from++);
        oldPos += add;
        if (static_cast<std::uint64_t>(copy) > header.newSize - out.size()) return PatchError::BadControl;
        if (!Append(extra, out, static_cast<std::uint64_t>(copy))) return PatchError::CorruptStream;
        if (seek < -oldPos || seek > oldSize - oldPos) return PatchError::BadControl;
        oldPos += seek;
    }
    for (BzSource* stream : {&control, &difference, &extra}) {
        if (const PatchError error = stream->finish(); error != PatchError::None) return error;
    }
    return PatchError::None;
}

using Index = std::int64_t;

Index MatchLength(const std::uint8_t* a, Index aSize, const std::uint8_t* b, Index bSize) {
    const Index limit = std::min(aSize, bSize);
    Index i = 0;
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// The old file with its suffixes in sorted order, for finding the longest match of a piece of
// the new file.
class SuffixIndex {
public:
    explicit SuffixIndex(std::span<const std::uint8_t> old) : old_(old), suffixes_(old.size()) {
        if (!old.empty()) ready_ = divsufsort(old.data(), suffixes_.data(), static_cast<saidx_t>(old.size())) == 0;
    }
    bool ready() const { return ready_; }

    // Length of the longest prefix of `target` found in the old file, and where (`pos`).
    Index longestMatch(const std::uint8_t* target, Index targetSize, Index& pos) const {
        const auto size = static_cast<Index>(suffixes_.size());
        pos = 0;
        if (size == 0) return 0;
        Index low = 0;
        Index high = size - 1;
        while (high - low >= 2) {
            const Index middle = low + (high - low) / 2;
            const Index start = suffixes_[static_cast<std::size_t>(middle)];
            const auto common = static_cast<std::size_t>(std::min(size - start, targetSize));
            if (std::memcmp(old_.data() + start, target, common) < 0) {
                low = middle;
            } else {
                high = middle;
            }
        }
        const Index lowStart = suffixes_[static_cast<std::size_t>(low)];
        const Index highStart = suffixes_[static_cast<std::size_t>(high)];
        const Index lowLength = MatchLength(old_.data() + lowStart, size - lowStart, target, targetSize);
        const Index highLength = MatchLength(old_.data() + highStart, size - highStart, target, targetSize);
        if (lowLength > highLength) {
            pos = lowStart;
            return lowLength;
        }
        pos = highStart;
        return highLength;
    }

private:
    std::span<const std::uint8_t> old_;
    std::vector<saidx_t> suffixes_;
    bool ready_ = true;
};

// The three uncompressed streams of a patch.
struct Streams {
    Bytes control;
    Bytes difference;
    Bytes extra;

    void addTriple(Index add, Index copy, Index seek) {
        std::uint8_t triple[kTripleSize];
        WriteNumber(add, triple);
        WriteNumber(copy, triple + 8);
        WriteNumber(seek, triple + 16);
        control.insert(control.end(), triple, triple + kTripleSize);
    }
};

// Splits the new file into stretches that are close to a stretch of the old file (stored as
// byte differences, which compress well) and stretches that are new (stored as they are).
class DiffBuilder {
public:
    DiffBuilder(std::span<const std::uint8_t> old, std::span<const std::uint8_t> next, const SuffixIndex& index)
        : old_(old.data()),
          oldSize_(static_cast<Index>(old.size())),
          new_(next.data()),
          newSize_(static_cast<Index>(next.size())),
          index_(index) {}

    Streams build() {
        Streams streams;
        Index scan = 0;
        Index length = 0;
        Index pos = 0;
        while (scan < newSize_) {
            Index oldScore = 0;
            Index scored = scan += length;
            // Look for a match that is better than simply going on with the current alignment.
            for (; scan < newSize_; ++scan) {
                length = index_.longestMatch(new_ + scan, newSize_ - scan, pos);
                for (; scored < scan + length; ++scored) {
                    if (alignedMatch(scored)) ++oldScore;
                }
                if ((length == oldScore && length != 0) || length > oldScore + 8) break;
                if (alignedMatch(scan)) --oldScore;
            }
            if (length != oldScore || scan == newSize_) emit(streams, scan, pos);
        }
        return streams;
    }

private:
    bool alignedMatch(Index at) const {
        const Index oldAt = at + lastOffset_;
        return oldAt >= 0 && oldAt < oldSize_ && old_[oldAt] == new_[at];
    }

    // Closes the stretch from the last match up to `scan`, which matches the old file at `pos`.
    void emit(Streams& streams, Index scan, Index pos) {
        Index forward = forwardExtension(scan);
        Index backward = scan < newSize_ ? backwardExtension(scan, pos) : 0;
        if (lastScan_ + forward > scan - backward) resolveOverlap(scan, pos, forward, backward);

        for (Index i = 0; i < forward; ++i) {
            streams.difference.push_back(static_cast<std::uint8_t>(new_[lastScan_ + i] - old_[lastPos_ + i]));
        }
        const Index fresh = (scan - backward) - (lastScan_ + forward);
        streams.extra.insert(streams.extra.end(), new_ + lastScan_ + forward, new_ + lastScan_ + forward + fresh);
        streams.addTriple(forward, fresh, (pos - backward) - (lastPos_ + forward));

        lastScan_ = scan - backward;
        lastPos_ = pos - backward;
        lastOffset_ = pos - scan;
    }

    // How far the last match extends forward while at least half its bytes agree.
    Index forwardExtension(Index scan) const {
        Index same = 0;
        Index best = 0;
        Index length = 0;
        for (Index i = 0; lastScan_ + i < scan && lastPos_ + i < oldSize_;) {
            if (old_[lastPos_ + i] == new_[lastScan_ + i]) ++same;
            ++i;
            if (same * 2 - i > best * 2 - length) {
                best = same;
                length = i;
            }
        }
        return length;
    }

    // How far the new match extends backward on the same terms.
    Index backwardExtension(Index scan, Index pos) const {
        Index same = 0;
        Index best = 0;
        Index length = 0;
        for (Index i = 1; scan >= lastScan_ + i && pos >= i; ++i) {
            if (old_[pos - i] == new_[scan - i]) ++same;
            if (same * 2 - i > best * 2 - length) {
                best = same;
                length = i;
            }
        }
        return length;
    }

    // The two extensions met: split the overlap where the forward one stops paying.
    void resolveOverlap(Index scan, Index pos, Index& forward, Index& backward) const {
        const Index overlap = (lastScan_ + forward) - (scan - backward);
        Index score = 0;
        Index bestScore = 0;
        Index split = 0;
        for (Index i = 0; i < overlap; ++i) {
            if (new_[lastScan_ + forward - overlap + i] == old_[lastPos_ + forward - overlap + i]) ++score;
            if (new_[scan - backward + i] == old_[pos - backward + i]) --score;
            if (score > bestScore) {
                bestScore = score;
                split = i + 1;
            }
        }
        forward += split - overlap;
        backward -= split;
    }

    const std::uint8_t* old_;
    Index oldSize_;
    const std::uint8_t* new_;
    Index newSize_;
    const SuffixIndex& index_;
    Index lastScan_ = 0;
    Index lastPos_ = 0;
    Index lastOffset_ = 0;
};

bool Compress(const Bytes& input, Bytes& out) {
    const std::size_t start = out.size();
    auto room = static_cast<unsigned>(input.size() + input.size() / 100 + 600);
    out.resize(start + room);
    // bzip2 refuses a null source even for zero bytes.
    static char empty = 0;
    char* source = input.empty() ? &empty : const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + start), &room, source,
                                                static_cast<unsigned>(input.size()), 9, 0, 0);
    out.resize(start + room);
    return status == BZ_OK;
}

}  // namespace

const char* Describe(PatchError error) {
    switch (error) {
        case PatchError::None: return "patch applied";
        case PatchError::OldUnreadable: return "the file to patch cannot be read";
        case PatchError::PatchUnreadable: return "the patch file cannot be read";
        case PatchError::BadHeader: return "not a BSDIFF40 patch, or its header does not match its size";
        case PatchError::TooLarge: return "the patched file would be too large";
        case PatchError::CorruptStream: return "the patch data is damaged or ends early";
        case PatchError::BadControl: return "the patch reaches outside the files it works on";
        case PatchError::TrailingData: return "the patch holds data it does not use";
        case PatchError::OutputUnwritable: return "the patched file cannot be written";
    }
    return "unknown patch error";
}

PatchError ApplyPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> patch, Bytes& out,
                      const ApplyLimits& limits) {
    out.clear();
    Header header;
    if (const PatchError error = ReadHeader(patch, limits, header); error != PatchError::None) return error;
    const std::size_t differenceStart = kHeaderSize + header.controlLength;
    const std::size_t extraStart = differenceStart + header.differenceLength;
    BzSource control(patch.subspan(kHeaderSize, header.controlLength));
    BzSource difference(patch.subspan(differenceStart, header.differenceLength));
    BzSource extra(patch.subspan(extraStart));
    if (!control.ready() || !difference.ready() || !extra.ready()) return PatchError::CorruptStream;

    Bytes result;
    result.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(header.newSize, old.size() + kDecodeChunk)));
    const PatchError error = Decode(old, header, control, difference, extra, result);
    if (error == PatchError::None) out = std::move(result);
    return error;
}

std::optional<Bytes> MakePatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> next) {
    constexpr std::size_t kLimit = INT32_MAX / 2;  // the suffix sort's index type, and bzip2's unsigned sizes
    if (old.size() >= kLimit || next.size() >= kLimit) return std::nullopt;
    const SuffixIndex index(old);
    if (!index.ready()) return std::nullopt;
    const Streams streams = DiffBuilder(old, next, index).build();

    Bytes patch(kHeaderSize);
    std::memcpy(patch.data(), kMagic, 8);
    if (!Compress(streams.control, patch)) return std::nullopt;
    const std::size_t controlLength = patch.size() - kHeaderSize;
    if (!Compress(streams.difference, patch)) return std::nullopt;
    const std::size_t differenceLength = patch.size() - kHeaderSize - controlLength;
    if (!Compress(streams.extra, patch)) return std::nullopt;
    WriteNumber(static_cast<std::int64_t>(controlLength), patch.data() + 8);
    WriteNumber(static_cast<std::int64_t>(differenceLength), patch.data() + 16);
    WriteNumber(static_cast<std::int64_t>(next.size()), patch.data() + 24);
    return patch;
}

}  // namespace delta
