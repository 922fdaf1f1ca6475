#include "patcher/manifest/Delta.h"

#include <bzlib.h>
#include <divsufsort.h>
#include <strings.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "patcher/manifest/DeltaInput.h"
#include "patcher/manifest/DeltaZstd.h"

namespace delta {
namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::FileSize;
using detail::Index;
using detail::Input;
using detail::Mapping;
using detail::Source;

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

// One bzip2 stream of the patch, read in exact amounts. Its compressed bytes come from memory or
// from a range of a file, read a piece at a time.
class BzSource {
public:
    explicit BzSource(std::span<const std::uint8_t> input) : memory_(input.data()), remaining_(input.size()) { init(); }
    BzSource(int fd, std::uint64_t offset, std::uint64_t length)
        : fd_(fd), offset_(offset), remaining_(length), buffer_(kFileBuffer) {
        init();
    }
    ~BzSource() {
        if (ready_) BZ2_bzDecompressEnd(&stream_);
    }
    BzSource(const BzSource&) = delete;
    BzSource& operator=(const BzSource&) = delete;

    bool ready() const { return ready_; }
    // Whether the patch file itself could not be read.
    bool unreadable() const { return unreadable_; }

    // Exactly `count` bytes; false when the stream is damaged or ends first.
    bool read(std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            if (!ready_ || ended_ || !refill()) return false;
            const auto room = static_cast<unsigned>(std::min<std::size_t>(count, UINT_MAX));
            stream_.next_out = reinterpret_cast<char*>(out);
            stream_.avail_out = room;
            const int status = BZ2_bzDecompress(&stream_);
            const std::size_t produced = room - stream_.avail_out;
            out += produced;
            count -= produced;
            if (status == BZ_STREAM_END) {
                ended_ = true;
            } else if (status != BZ_OK || (produced == 0 && stream_.avail_in == 0 && remaining_ == 0)) {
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
            if (unreadable_) return PatchError::PatchUnreadable;
            if (!ended_ || stream_.avail_out != 1) return PatchError::CorruptStream;
        }
        return stream_.avail_in == 0 && remaining_ == 0 ? PatchError::None : PatchError::TrailingData;
    }

private:
    static constexpr std::size_t kFileBuffer = std::size_t{1} << 16;

    void init() {
        stream_.bzalloc = BlockCache::allocate;
        stream_.bzfree = BlockCache::release;
        ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    }

    // Gives the decompressor its next compressed bytes once it has used the last ones.
    bool refill() {
        if (stream_.avail_in > 0 || remaining_ == 0) return true;
        if (memory_) {
            const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(remaining_, UINT_MAX));
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(memory_));
            stream_.avail_in = piece;
            memory_ += piece;
            remaining_ -= piece;
            return true;
        }
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        const ssize_t got = pread(fd_, buffer_.data(), piece, static_cast<off_t>(offset_));
        if (got <= 0) {
            unreadable_ = true;
            return false;
        }
        stream_.next_in = reinterpret_cast<char*>(buffer_.data());
        stream_.avail_in = static_cast<unsigned>(got);
        offset_ += static_cast<std::uint64_t>(got);
        remaining_ -= static_cast<std::uint64_t>(got);
        return true;
    }

    bz_stream stream_{};
    const std::uint8_t* memory_ = nullptr;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
    Bytes buffer_;
    bool ready_ = false;
    bool ended_ = false;
    bool unreadable_ = false;
};

struct Header {
    std::uint64_t controlLength = 0;
    std::uint64_t differenceLength = 0;
    std::uint64_t newSize = 0;
};

// `first` holds the patch's first bytes (all of them when it is shorter than a header), `size`
// is the patch's whole size.
PatchError ReadHeader(std::span<const std::uint8_t> first, std::uint64_t size, const ApplyLimits& limits,
                      Header& header) {
    if (size < kHeaderSize || first.size() < kHeaderSize || std::memcmp(first.data(), kMagic, 8) != 0) {
        return PatchError::BadHeader;
    }
    const std::int64_t control = ReadNumber(first.data() + 8);
    const std::int64_t difference = ReadNumber(first.data() + 16);
    const std::int64_t newSize = ReadNumber(first.data() + 24);
    if (control < 0 || difference < 0 || newSize < 0) return PatchError::BadHeader;
    const std::uint64_t rest = size - kHeaderSize;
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

// The old file as the control data reads it: bytes added to the difference bytes in place.
class OldSource {
public:
    explicit OldSource(std::span<const std::uint8_t> old) : source_(old) {}
    OldSource(int fd, std::uint64_t size) : source_(fd, size) {}

    std::uint64_t size() const { return source_.size(); }

    bool addTo(std::uint8_t* out, std::uint64_t pos, std::size_t count) {
        const auto bytes = source_.get(pos, count, buffer_);
        if (!bytes) return false;
        const std::uint8_t* from = bytes->data();
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(out[i] + from[i]);
        return true;
    }

private:
    Source source_;
    Bytes buffer_;
};

// Where the new content goes: room for the next piece, then that piece handed on.
class Output {
public:
    virtual ~Output() = default;
    virtual std::uint8_t* room(std::size_t count) = 0;
    virtual bool put(std::size_t count) = 0;
};

// Into a buffer that grows only as data arrives, so a patch that merely claims a large file
// cannot make us allocate it.
class BufferOutput : public Output {
public:
    explicit BufferOutput(Bytes& out) : out_(out) {}
    std::uint8_t* room(std::size_t count) override {
        out_.resize(out_.size() + count);
        return out_.data() + out_.size() - count;
    }
    bool put(std::size_t) override { return true; }

private:
    Bytes& out_;
};

class SinkOutput : public Output {
public:
    explicit SinkOutput(const Sink& sink) : sink_(sink) {}
    std::uint8_t* room(std::size_t count) override {
        buffer_.resize(count);
        return buffer_.data();
    }
    bool put(std::size_t count) override { return sink_(std::span<const std::uint8_t>(buffer_.data(), count)); }

private:
    const Sink& sink_;
    Bytes buffer_;
};

// Runs the control triples; the old position stays within [0, old size] and the output never
// passes the header's new size.
PatchError Decode(OldSource& old, const Header& header, BzSource& control, BzSource& difference, BzSource& extra,
                  Output& out) {
    const auto oldSize = static_cast<std::int64_t>(old.size());
    std::int64_t oldPos = 0;
    std::uint64_t written = 0;
    // A stream that ends early is damaged, unless the patch file itself failed to read.
    auto broken = [&](const BzSource& source) {
        return source.unreadable() ? PatchError::PatchUnreadable : PatchError::CorruptStream;
    };
    while (written < header.newSize) {
        std::uint8_t triple[kTripleSize];
        if (!control.read(triple, kTripleSize)) return broken(control);
        const std::int64_t add = ReadNumber(triple);
        const std::int64_t copy = ReadNumber(triple + 8);
        const std::int64_t seek = ReadNumber(triple + 16);
        if (add < 0 || copy < 0 || add > oldSize - oldPos) return PatchError::BadControl;
        if (static_cast<std::uint64_t>(add) > header.newSize - written) return PatchError::BadControl;
        for (auto left = static_cast<std::uint64_t>(add); left > 0;) {
            const auto piece = static_cast<std::size_t>(std::min(left, kDecodeChunk));
            std::uint8_t* at = out.room(piece);
            if (!difference.read(at, piece)) return broken(difference);
            if (!old.addTo(at, static_cast<std::uint64_t>(oldPos), piece)) return PatchError::OldUnreadable;
            if (!out.put(piece)) return PatchError::OutputUnwritable;
            oldPos += static_cast<std::int64_t>(piece);
            written += piece;
            left -= piece;
        }
        if (static_cast<std::uint64_t>(copy) > header.newSize - written) return PatchError::BadControl;
        for (auto left = static_cast<std::uint64_t>(copy); left > 0;) {
            const auto piece = static_cast<std::size_t>(std::min(left, kDecodeChunk));
            if (!extra.read(out.room(piece), piece)) return broken(extra);
            if (!out.put(piece)) return PatchError::OutputUnwritable;
            written += piece;
            left -= piece;
        }
        if (seek < -oldPos || seek > oldSize - oldPos) return PatchError::BadControl;
        oldPos += seek;
    }
    for (BzSource* stream : {&control, &difference, &extra}) {
        if (const PatchError error = stream->finish(); error != PatchError::None) return error;
    }
    return PatchError::None;
}

// The three streams of a patch read from memory or from a file; `ready` false when a
// decompressor could not start.
struct PatchStreams {
    BzSource control;
    BzSource difference;
    BzSource extra;

    bool ready() const { return control.ready() && difference.ready() && extra.ready(); }
};

PatchError Run(OldSource& old, const Header& header, PatchStreams& streams, Output& out) {
    if (!streams.ready()) return PatchError::CorruptStream;
    return Decode(old, header, streams.control, streams.difference, streams.extra, out);
}

PatchError ApplyFromMemory(OldSource& old, std::span<const std::uint8_t> patch, Output& out,
                           const ApplyLimits& limits) {
    Header header;
    if (const PatchError error = ReadHeader(patch, patch.size(), limits, header); error != PatchError::None) {
        return error;
    }
    const std::size_t differenceStart = kHeaderSize + header.controlLength;
    const std::size_t extraStart = differenceStart + header.differenceLength;
    PatchStreams streams{BzSource(patch.subspan(kHeaderSize, header.controlLength)),
                         BzSource(patch.subspan(differenceStart, header.differenceLength)),
                         BzSource(patch.subspan(extraStart))};
    return Run(old, header, streams, out);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, data, count);
        if (put <= 0) return false;
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

Index MatchLength(const std::uint8_t* a, Index aSize, const std::uint8_t* b, Index bSize) {
    const Index limit = std::min(aSize, bSize);
    Index i = 0;
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// How many bytes from `a` and `b` are the same, at most `limit`: a page at a time while whole
// pages agree, then a word at a time. The windowed maker follows gigabytes of unchanged content
// this way.
Index SameLength(const std::uint8_t* a, const std::uint8_t* b, Index limit) {
    constexpr Index kPage = 4096;
    Index i = 0;
    while (i + kPage <= limit && std::memcmp(a + i, b + i, kPage) == 0) i += kPage;
    for (; i + 8 <= limit; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// One long pass over an input: what it has moved past is released every few MiB.
class Pass {
public:
    Pass(const Input* input, Index start) : input_(input), released_(start) {}
    void at(Index position) {
        if (!input_ || position - released_ < kStep + kKeep) return;
        input_->release(released_, position - kKeep);
        released_ = position - kKeep;
    }

private:
    static constexpr Index kKeep = Index{1} << 20;
    static constexpr Index kStep = Index{16} << 20;
    const Input* input_;
    Index released_;
};

// A stretch of the old file with its suffixes in sorted order, for finding the longest match of
// a piece of the new file. Positions are within the stretch.
class SuffixIndex {
public:
    explicit SuffixIndex(std::span<const std::uint8_t> old) : old_(old), suffixes_(old.size()) {
        if (!old.empty()) ready_ = divsufsort(old.data(), suffixes_.data(), static_cast<saidx_t>(old.size())) == 0;
    }
    bool ready() const { return ready_; }

    // Length of the longest prefix of `target` found in the stretch, and where (`pos`).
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

// Finds where a piece of the new file is in the old one.
class Matcher {
public:
    virtual ~Matcher() = default;
    virtual bool ready() const = 0;
    // The longest match for the new file's bytes from `scan` (the old file's alignment so far is
    // `offset`): its length, and its old position in `pos`.
    virtual Index longestMatch(Index scan, Index offset, Index& pos) = 0;
};

// Against the whole old file.
class WholeFileMatcher : public Matcher {
public:
    WholeFileMatcher(std::span<const std::uint8_t> old, std::span<const std::uint8_t> next) : index_(old), new_(next) {}
    bool ready() const override { return index_.ready(); }
    Index longestMatch(Index scan, Index, Index& pos) override {
        return index_.longestMatch(new_.data() + scan, static_cast<Index>(new_.size()) - scan, pos);
    }

private:
    SuffixIndex index_;
    std::span<const std::uint8_t> new_;
};

// Against the old bytes around where the new window lines up. A long match at the alignment
// found so far is taken without looking further, so unchanged stretches need no index at all;
// a window's index is built only when something there has to be looked up.
class WindowMatcher : public Matcher {
public:
    WindowMatcher(Input& old, Input& next, const MakeOptions& options)
        : old_(old),
          new_(next),
          window_(static_cast<Index>(std::max<std::uint64_t>(options.window, 1))),
          margin_(static_cast<Index>(options.margin)) {}

    bool ready() const override { return ready_; }

    Index longestMatch(Index scan, Index offset, Index& pos) override {
        const Index aligned = scan + offset;
        if (aligned >= 0 && aligned < old_.size()) {
            const Index length = followAligned(aligned, scan);
            if (length >= kTrustedLength) {
                pos = aligned;
                return length;
            }
        }
        if (!index_ || scan < windowStart_ || scan >= windowEnd_) rebuild(scan, offset);
        if (!ready_) return 0;
        const Index length = index_->longestMatch(new_.data() + scan, new_.size() - scan, pos);
        pos += regionStart_;
        // A match that reaches the end of the indexed stretch may go on in the old file.
        if (length > 0 && pos + length == regionEnd_) {
            return length + followAligned(pos + length, scan + length);
        }
        return length;
    }

private:
    // Long enough that the alignment plainly still holds.
    static constexpr Index kTrustedLength = 512;
    static constexpr Index kPiece = Index{16} << 20;

    Index followAligned(Index oldAt, Index newAt) {
        Pass oldPass(&old_, oldAt);
        Pass newPass(&new_, newAt);
        Index total = 0;
        for (;;) {
            const Index limit = std::min({kPiece, old_.size() - oldAt - total, new_.size() - newAt - total});
            const Index same = SameLength(old_.data() + oldAt + total, new_.data() + newAt + total, limit);
            total += same;
            if (same < kPiece) return total;
            oldPass.at(oldAt + total);
            newPass.at(newAt + total);
        }
    }

    void rebuild(Index scan, Index offset) {
        index_.reset();
        const Index size = std::min(old_.size(), window_ + 2 * margin_);
        regionStart_ = std::clamp(scan + offset - margin_, Index{0}, old_.size() - size);
        regionEnd_ = regionStart_ + size;
        windowStart_ = scan;
        windowEnd_ = scan + window_;
        index_.emplace(std::span<const std::uint8_t>(old_.data() + regionStart_, static_cast<std::size_t>(size)));
        ready_ = index_->ready();
    }

    Input& old_;
    Input& new_;
    Index window_;
    Index margin_;
    std::optional<SuffixIndex> index_;
    Index windowStart_ = 0;
    Index windowEnd_ = 0;
    Index regionStart_ = 0;
    Index regionEnd_ = 0;
    bool ready_ = true;
};

// What the diff is written to: the three streams of a patch, uncompressed.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // The byte differences `next - old` of `count` bytes.
    virtual void difference(const std::uint8_t* next, const std::uint8_t* old, Index count) = 0;
    virtual void extra(const std::uint8_t* next, Index count) = 0;
    virtual void triple(Index add, Index copy, Index seek) = 0;
};

void EncodeTriple(Index add, Index copy, Index seek, std::uint8_t* triple) {
    WriteNumber(add, triple);
    WriteNumber(copy, triple + 8);
    WriteNumber(seek, triple + 16);
}

// The three streams in memory, compressed once the diff is done.
struct Streams : StreamWriter {
    Bytes control;
    Bytes difference_;
    Bytes extra_;

    void difference(const std::uint8_t* next, const std::uint8_t* old, Index count) override {
        for (Index i = 0; i < count; ++i) difference_.push_back(static_cast<std::uint8_t>(next[i] - old[i]));
    }
    void extra(const std::uint8_t* next, Index count) override { extra_.insert(extra_.end(), next, next + count); }
    void triple(Index add, Index copy, Index seek) override {
        std::uint8_t bytes[kTripleSize];
        EncodeTriple(add, copy, seek, bytes);
        control.insert(control.end(), bytes, bytes + kTripleSize);
    }
};

// A bzip2 stream compressed as its data arrives, into memory or onto the end of a file.
class Compressor {
public:
    explicit Compressor(int fd = -1) : fd_(fd), out_(kBuffer) {
        ok_ = BZ2_bzCompressInit(&stream_, 9, 0, 0) == BZ_OK;
        started_ = ok_;
    }
    ~Compressor() {
        if (started_) BZ2_bzCompressEnd(&stream_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void write(const std::uint8_t* data, std::size_t count) {
        while (ok_ && count > 0) {
            const auto piece = static_cast<unsigned>(std::min<std::size_t>(count, UINT_MAX));
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
            stream_.avail_in = piece;
            while (ok_ && stream_.avail_in > 0) step(BZ_RUN, BZ_RUN_OK);
            data += piece;
            count -= piece;
        }
    }

    bool finish() {
        stream_.avail_in = 0;
        while (ok_ && !finished_) finished_ = step(BZ_FINISH, BZ_FINISH_OK) == BZ_STREAM_END;
        return ok_;
    }

    std::uint64_t size() const { return size_; }
    const Bytes& bytes() const { return memory_; }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 16;

    int step(int action, int going) {
        stream_.next_out = reinterpret_cast<char*>(out_.data());
        stream_.avail_out = static_cast<unsigned>(out_.size());
        const int status = BZ2_bzCompress(&stream_, action);
        if (status != going && status != BZ_STREAM_END) ok_ = false;
        emit(out_.size() - stream_.avail_out);
        return status;
    }

    void emit(std::size_t count) {
        size_ += count;
        if (fd_ < 0) {
            memory_.insert(memory_.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(count));
            return;
        }
        for (std::size_t done = 0; ok_ && done < count;) {
            const ssize_t put = ::write(fd_, out_.data() + done, count - done);
            if (put <= 0) ok_ = false;
            done += put > 0 ? static_cast<std::size_t>(put) : 0;
        }
    }

    bz_stream stream_{};
    int fd_;
    Bytes out_;
    Bytes memory_;
    std::uint64_t size_ = 0;
    bool ok_ = false;
    bool started_ = false;
    bool finished_ = false;
};

// A bzip2 stream made of blocks compressed one by one. Blocks are independent: a stream is its
// header, the blocks' bits one after another, and an end mark with a checksum combined from
// the blocks' own. Runs of zero bytes (the difference stream of unchanged stretches) are written
// as copies of one block compressed once, so gigabytes of them cost next to nothing.
class BlockStream {
public:
    // `zeroRun`: zero bytes per copied block; longer runs are written that way.
    BlockStream(int fd, std::uint64_t zeroRun) : fd_(fd), zeroRun_(std::max<std::uint64_t>(zeroRun, 1)) {
        for (const char c : {'B', 'Z', 'h', '9'}) bits(static_cast<std::uint8_t>(c), 8);
    }

    void write(const std::uint8_t* data, std::size_t count) {
        std::size_t i = 0;
        while (ok_ && i < count) {
            std::size_t zeros = 0;
            while (i + zeros + 8 <= count && Word(data + i + zeros) == 0) zeros += 8;
            while (i + zeros < count && data[i + zeros] == 0) ++zeros;
            pendingZeros_ += zeros;
            i += zeros;
            std::size_t literal = 0;
            while (i + literal < count && data[i + literal] != 0) ++literal;
            if (literal == 0) continue;
            settleZeros();
            appendLiteral(data + i, literal);
            i += literal;
        }
    }

    void zeros(std::uint64_t count) { pendingZeros_ += count; }

    bool finish() {
        settleZeros();
        flushLiteral();
        bits(0x177245, 24);
        bits(0x385090, 24);
        bits(combined_, 32);
        if (used_ > 0) bits(0, 8 - used_);
        flush();
        return ok_;
    }

    std::uint64_t size() const { return size_; }
    const Bytes& bytes() const { return memory_; }

private:
    // Raw bytes per literal block: at most 5/4 of it after bzip2's first run-length step, which
    // stays within one 900 k block.
    static constexpr std::size_t kLiteralBlock = 700000;

    struct Block {
        Bytes bytes;  // the block's bits, from the first byte's top bit
        std::uint64_t bitCount = 0;
        std::uint32_t crc = 0;
    };

    static std::uint64_t Word(const std::uint8_t* at) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        return word;
    }

    static int Bit(const Bytes& bytes, std::uint64_t at) { return (bytes[at / 8] >> (7 - at % 8)) & 1; }

    static std::uint64_t Bits(const Bytes& bytes, std::uint64_t at, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | static_cast<std::uint64_t>(Bit(bytes, at + i));
        return value;
    }

    // The one block of a stream that libbzip2 makes of `data`; none when it is not one block.
    static std::optional<Block> Compress(const std::uint8_t* data, std::size_t count) {
        Bytes stream(count + count / 100 + 600);
        auto length = static_cast<unsigned>(stream.size());
        if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stream.data()), &length,
                                     const_cast<char*>(reinterpret_cast<const char*>(data)),
                                     static_cast<unsigned>(count), 9, 0, 0) != BZ_OK ||
            length < 4 + 10 + 10) {
            return std::nullopt;
        }
        stream.resize(length);
        Block block;
        block.crc = static_cast<std::uint32_t>(Bits(stream, 80, 32));
        // The end mark and the combined checksum (the block's own, for one block) end the
        // stream, followed by up to 7 zero bits.
        std::optional<std::uint64_t> end;
        for (std::uint64_t pad = 0; pad < 8; ++pad) {
            const std::uint64_t mark = std::uint64_t{length} * 8 - pad - 80;
            if (Bits(stream, mark, 48) == 0x177245385090 && Bits(stream, mark + 48, 32) == block.crc &&
                Bits(stream, mark + 80, static_cast<int>(pad)) == 0) {
                if (end) return std::nullopt;
                end = mark;
            }
        }
        if (!end || Bits(stream, 32, 48) != 0x314159265359) return std::nullopt;
        // The block starts on a byte, right after the 4-byte header.
        block.bitCount = *end - 32;
        block.bytes.assign(stream.begin() + 4,
                           stream.begin() + 4 + static_cast<std::ptrdiff_t>((block.bitCount + 7) / 8));
        return block;
    }

    // The block of `count` zero bytes, made once for the process.
    static const std::optional<Block>& ZeroBlock(std::uint64_t count) {
        static std::mutex mutex;
        static std::map<std::uint64_t, std::optional<Block>> blocks;
        const std::lock_guard lock(mutex);
        auto found = blocks.find(count);
        if (found == blocks.end()) {
            const Bytes zeros(static_cast<std::size_t>(count));
            found = blocks.emplace(count, Compress(zeros.data(), zeros.size())).first;
        }
        return found->second;
    }

    void settleZeros() {
        if (pendingZeros_ >= zeroRun_) {
            const std::optional<Block>& block = ZeroBlock(zeroRun_);
            if (block) {
                flushLiteral();
                for (; pendingZeros_ >= zeroRun_; pendingZeros_ -= zeroRun_) append(*block);
            }
        }
        const Bytes zeros(std::min<std::uint64_t>(pendingZeros_, kLiteralBlock), 0);
        while (pendingZeros_ > 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(pendingZeros_, zeros.size()));
            appendLiteral(zeros.data(), piece);
            pendingZeros_ -= piece;
        }
    }

    void appendLiteral(const std::uint8_t* data, std::size_t count) {
        while (count > 0) {
            const std::size_t piece = std::min(count, kLiteralBlock - literal_.size());
            literal_.insert(literal_.end(), data, data + piece);
            data += piece;
            count -= piece;
            if (literal_.size() == kLiteralBlock) flushLiteral();
        }
    }

    void flushLiteral() {
        if (literal_.empty()) return;
        const std::optional<Block> block = Compress(literal_.data(), literal_.size());
        literal_.clear();
        if (!block) {
            ok_ = false;
            return;
        }
        append(*block);
    }

    void append(const Block& block) {
        combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ block.crc;
        std::uint64_t i = 0;
        for (; i + 8 <= block.bitCount; i += 8) bits(block.bytes[i / 8], 8);
        if (i < block.bitCount) {
            const int rest = static_cast<int>(block.bitCount - i);
            bits(static_cast<std::uint32_t>(block.bytes[i / 8] >> (8 - rest)), rest);
        }
    }

    // Appends the low `count` bits of `value`, most significant first.
    void bits(std::uint32_t value, int count) {
        buffer_ = (buffer_ << count) | (value & ((std::uint64_t{1} << count) - 1));
        used_ += count;
        while (used_ >= 8) {
            used_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(buffer_ >> used_));
        }
        buffer_ &= (std::uint64_t{1} << used_) - 1;
        if (out_.size() >= (std::size_t{1} << 16)) flush();
    }

    void flush() {
        size_ += out_.size();
        if (fd_ < 0) {
            memory_.insert(memory_.end(), out_.begin(), out_.end());
        } else if (ok_) {
            ok_ = WriteAll(fd_, out_.data(), out_.size());
        }
        out_.clear();
    }

    int fd_;
    std::uint64_t zeroRun_;
    std::uint64_t pendingZeros_ = 0;
    Bytes literal_;
    std::uint32_t combined_ = 0;
    std::uint64_t buffer_ = 0;
    int used_ = 0;
    Bytes out_;
    Bytes memory_;
    std::uint64_t size_ = 0;
    bool ok_ = true;
};

// The three streams compressed as the diff goes, so no stream is ever held whole.
class CompressingStreams : public StreamWriter {
public:
    CompressingStreams(Compressor& control, BlockStream& difference, Compressor& extra, Input& old, Input& next)
        : control_(control), difference_(difference), extra_(extra), old_(old), new_(next), buffer_(kPiece) {}

    void difference(const std::uint8_t* next, const std::uint8_t* old, Index count) override {
        Pass newPass(&new_, next - new_.data());
        Pass oldPass(&old_, old - old_.data());
        for (Index done = 0; done < count;) {
            // Equal bytes differ by zero: counted, never computed.
            const Index same = SameLength(next + done, old + done, std::min(count - done, kPiece));
            difference_.zeros(static_cast<std::uint64_t>(same));
            done += same;
            const Index piece = std::min<Index>(count - done, 64);
            for (Index i = 0; i < piece; ++i) {
                buffer_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(next[done + i] - old[done + i]);
            }
            difference_.write(buffer_.data(), static_cast<std::size_t>(piece));
            done += piece;
            newPass.at(next + done - new_.data());
            oldPass.at(old + done - old_.data());
        }
    }
    void extra(const std::uint8_t* next, Index count) override {
        Pass newPass(&new_, next - new_.data());
        for (Index done = 0; done < count;) {
            const Index piece = std::min(kPiece, count - done);
            extra_.write(next + done, static_cast<std::size_t>(piece));
            done += piece;
            newPass.at(next + done - new_.data());
        }
    }
    void triple(Index add, Index copy, Index seek) override {
        std::uint8_t bytes[kTripleSize];
        EncodeTriple(add, copy, seek, bytes);
        control_.write(bytes, kTripleSize);
    }

private:
    static constexpr Index kPiece = Index{1} << 20;
    Compressor& control_;
    BlockStream& difference_;
    Compressor& extra_;
    Input& old_;
    Input& new_;
    Bytes buffer_;
};

// Splits the new file into stretches that are close to a stretch of the old file (stored as
// byte differences, which compress well) and stretches that are new (stored as they are).
class DiffBuilder {
public:
    // `oldInput` and `newInput`, when given, are told what the forward extension has moved past.
    DiffBuilder(std::span<const std::uint8_t> old, std::span<const std::uint8_t> next, Matcher& matcher,
                Input* oldInput = nullptr, Input* newInput = nullptr)
        : old_(old.data()),
          oldSize_(static_cast<Index>(old.size())),
          new_(next.data()),
          newSize_(static_cast<Index>(next.size())),
          matcher_(matcher),
          oldInput_(oldInput),
          newInput_(newInput) {}

    void build(StreamWriter& streams) {
        Index scan = 0;
        Index length = 0;
        Index pos = 0;
        while (scan < newSize_) {
            Index oldScore = 0;
            Index scored = scan += length;
            // Look for a match that is better than simply going on with the current alignment.
            for (; scan < newSize_; ++scan) {
                length = matcher_.longestMatch(scan, lastOffset_, pos);
                if (length > 0 && pos - scan == lastOffset_) {
                    // A match at the current alignment is all aligned bytes: no need to look again.
                    oldScore += countAligned(scored, scan) + std::max<Index>(0, scan + length - std::max(scored, scan));
                } else {
                    oldScore += countAligned(scored, scan + length);
                }
                scored = std::max(scored, scan + length);
                if ((length == oldScore && length != 0) || length > oldScore + 8) break;
                if (alignedMatch(scan)) --oldScore;
            }
            if (length != oldScore || scan == newSize_) emit(streams, scan, pos);
        }
    }

private:
    // How many bytes of [from, to) match the old file at the last alignment: alignedMatch for
    // each, a word at a time where the old file covers them.
    Index countAligned(Index from, Index to) const {
        Index count = 0;
        Index at = from;
        Pass oldPass(oldInput_, from + lastOffset_);
        Pass newPass(newInput_, from);
        const Index coveredFrom = std::max(from, -lastOffset_);
        const Index coveredTo = std::min(to, oldSize_ - lastOffset_);
        for (; at < coveredFrom && at < to; ++at) count += alignedMatch(at) ? 1 : 0;
        while (at < coveredTo) {
            const Index piece = std::min(coveredTo - at, kPassedEvery + 1);
            const Index same = SameLength(old_ + at + lastOffset_, new_ + at, piece);
            count += same;
            at += same;
            oldPass.at(at + lastOffset_);
            newPass.at(at);
            if (same < piece) ++at;  // the byte that differs
        }
        for (; at < to; ++at) count += alignedMatch(at) ? 1 : 0;
        return count;
    }

    bool alignedMatch(Index at) const {
        const Index oldAt = at + lastOffset_;
        return oldAt >= 0 && oldAt < oldSize_ && old_[oldAt] == new_[at];
    }

    // Closes the stretch from the last match up to `scan`, which matches the old file at `pos`.
    void emit(StreamWriter& streams, Index scan, Index pos) {
        Index forward = forwardExtension(scan);
        Index backward = scan < newSize_ ? backwardExtension(scan, pos) : 0;
        if (lastScan_ + forward > scan - backward) resolveOverlap(scan, pos, forward, backward);

        streams.difference(new_ + lastScan_, old_ + lastPos_, forward);
        const Index fresh = (scan - backward) - (lastScan_ + forward);
        streams.extra(new_ + lastScan_ + forward, fresh);
        streams.triple(forward, fresh, (pos - backward) - (lastPos_ + forward));

        lastScan_ = scan - backward;
        lastPos_ = pos - backward;
        lastOffset_ = pos - scan;
    }

    // How far the last match extends forward while at least half its bytes agree.
    Index forwardExtension(Index scan) const {
        Index same = 0;
        Index best = 0;
        Index length = 0;
        Pass oldPass(oldInput_, lastPos_);
        Pass newPass(newInput_, lastScan_);
        const Index end = std::min(scan - lastScan_, oldSize_ - lastPos_);
        for (Index i = 0; i < end;) {
            // A run of equal bytes only raises the score: its last byte is the best of them.
            const Index run =
                SameLength(old_ + lastPos_ + i, new_ + lastScan_ + i, std::min(end - i, kPassedEvery + 1));
            if (run > 0) {
                same += run;
                i += run;
                oldPass.at(lastPos_ + i);
                newPass.at(lastScan_ + i);
            } else {
                ++i;
            }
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
    static constexpr Index kPassedEvery = (Index{16} << 20) - 1;

    Matcher& matcher_;
    const Input* oldInput_;
    const Input* newInput_;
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

Bytes PatchHeader(std::uint64_t control, std::uint64_t difference, std::uint64_t newSize) {
    Bytes header(kHeaderSize);
    std::memcpy(header.data(), kMagic, 8);
    WriteNumber(static_cast<std::int64_t>(control), header.data() + 8);
    WriteNumber(static_cast<std::int64_t>(difference), header.data() + 16);
    WriteNumber(static_cast<std::int64_t>(newSize), header.data() + 24);
    return header;
}

// The whole old file indexed at once, the streams compressed at the end: small files, as always.
std::optional<Bytes> MakeWhole(std::span<const std::uint8_t> old, std::span<const std::uint8_t> next) {
    constexpr std::size_t kLimit = INT32_MAX / 2;  // the suffix sort's index type, and bzip2's unsigned sizes
    if (old.size() >= kLimit || next.size() >= kLimit) return std::nullopt;
    WholeFileMatcher matcher(old, next);
    if (!matcher.ready()) return std::nullopt;
    Streams streams;
    DiffBuilder(old, next, matcher).build(streams);

    Bytes patch(kHeaderSize);
    if (!Compress(streams.control, patch)) return std::nullopt;
    const std::size_t controlLength = patch.size() - kHeaderSize;
    if (!Compress(streams.difference_, patch)) return std::nullopt;
    const std::size_t differenceLength = patch.size() - kHeaderSize - controlLength;
    if (!Compress(streams.extra_, patch)) return std::nullopt;
    const Bytes header = PatchHeader(controlLength, differenceLength, next.size());
    std::copy(header.begin(), header.end(), patch.begin());
    return patch;
}

// Window by window, each stream compressed as it is made.
bool MakeWindowed(Input& old, Input& next, const MakeOptions& options, Compressor& control, BlockStream& difference,
                  Compressor& extra) {
    MakeOptions bounded = options;
    // The suffix sort indexes a region of at most 2 GiB.
    bounded.window = std::min<std::uint64_t>(options.window, std::uint64_t{1} << 29);
    bounded.margin = std::min<std::uint64_t>(options.margin, std::uint64_t{1} << 29);
    WindowMatcher matcher(old, next, bounded);
    CompressingStreams streams(control, difference, extra, old, next);
    const std::span<const std::uint8_t> oldBytes(old.data(), static_cast<std::size_t>(old.size()));
    const std::span<const std::uint8_t> newBytes(next.data(), static_cast<std::size_t>(next.size()));
    DiffBuilder(oldBytes, newBytes, matcher, &old, &next).build(streams);
    return matcher.ready() && control.finish() && difference.finish() && extra.finish();
}

// Appends the whole of `from` (written from its start) to `to`.
bool AppendFile(int from, int to) {
    Bytes buffer(std::size_t{1} << 20);
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), at);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) return false;
        at += got;
    }
}

// A file with no name in `folder` (removed by the system once closed), or -1.
int ScratchFile(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/.delta-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

// A sink that collects what it is handed.
Sink AppendTo(Bytes& bytes) {
    return [&bytes](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    };
}

}  // namespace

bool Windowed(std::uint64_t oldSize, std::uint64_t newSize, const MakeOptions& options) {
    return oldSize >= options.windowedFrom || newSize >= options.windowedFrom;
}

const char* FormatName(PatchFormat format) {
    return format == PatchFormat::Zdelta01 ? "ZDELTA01" : kMagic;
}

std::optional<PatchFormat> ParsePatchFormat(std::string_view name) {
    if (name.empty()) return PatchFormat::Bsdiff40;
    for (PatchFormat format : {PatchFormat::Bsdiff40, PatchFormat::Zdelta01}) {
        const char* known = FormatName(format);
        if (name.size() == std::strlen(known) && strncasecmp(name.data(), known, name.size()) == 0) return format;
    }
    return std::nullopt;
}

const char* EngineName(PatchFormat format) {
    return format == PatchFormat::Zdelta01 ? "in-process zstd delta (ZDELTA01)" : "in-process bspatch (BSDIFF40)";
}

const char* Describe(PatchError error) {
    switch (error) {
        case PatchError::None: return "patch applied";
        case PatchError::OldUnreadable: return "the file to patch cannot be read";
        case PatchError::PatchUnreadable: return "the patch file cannot be read";
        case PatchError::BadHeader: return "not a patch of its format, or its header does not match its size";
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
    Bytes result;
    if (patch.size() >= kHeaderSize) {
        const std::uint64_t claimed =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, ReadNumber(patch.data() + 24)));
        result.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>({claimed, old.size() + kDecodeChunk, limits.maxNewSize})));
    }
    OldSource source(old);
    BufferOutput output(result);
    const PatchError error = ApplyFromMemory(source, patch, output, limits);
    if (error == PatchError::None) out = std::move(result);
    return error;
}

PatchError ApplyPatchStream(int oldFd, std::span<const std::uint8_t> patch, const Sink& sink,
                            const ApplyLimits& limits) {
    const std::optional<std::uint64_t> oldSize = FileSize(oldFd);
    if (!oldSize) return PatchError::OldUnreadable;
    OldSource old(oldFd, *oldSize);
    SinkOutput output(sink);
    return ApplyFromMemory(old, patch, output, limits);
}

PatchError ApplyPatchStream(int oldFd, int patchFd, const Sink& sink, const ApplyLimits& limits) {
    const std::optional<std::uint64_t> oldSize = FileSize(oldFd);
    if (!oldSize) return PatchError::OldUnreadable;
    const std::optional<std::uint64_t> patchSize = FileSize(patchFd);
    if (!patchSize) return PatchError::PatchUnreadable;
    std::uint8_t first[kHeaderSize];
    const ssize_t got = *patchSize < kHeaderSize ? 0 : pread(patchFd, first, kHeaderSize, 0);
    if (got < 0) return PatchError::PatchUnreadable;
    Header header;
    const std::span<const std::uint8_t> head(first, static_cast<std::size_t>(got));
    if (const PatchError error = ReadHeader(head, *patchSize, limits, header); error != PatchError::None) {
        return error;
    }
    const std::uint64_t differenceStart = kHeaderSize + header.controlLength;
    const std::uint64_t extraStart = differenceStart + header.differenceLength;
    PatchStreams streams{BzSource(patchFd, kHeaderSize, header.controlLength),
                         BzSource(patchFd, differenceStart, header.differenceLength),
                         BzSource(patchFd, extraStart, *patchSize - extraStart)};
    OldSource old(oldFd, *oldSize);
    SinkOutput output(sink);
    return Run(old, header, streams, output);
}

std::optional<Bytes> MakePatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> next,
                               const MakeOptions& options) {
    if (!Windowed(old.size(), next.size(), options)) return MakeWhole(old, next);
    Input oldInput(old, false);
    Input newInput(next, false);
    Compressor control;
    BlockStream difference(-1, options.zeroBlock);
    Compressor extra;
    if (!MakeWindowed(oldInput, newInput, options, control, difference, extra)) return std::nullopt;
    Bytes patch = PatchHeader(control.size(), difference.size(), next.size());
    for (const Bytes* stream : {&control.bytes(), &difference.bytes(), &extra.bytes()}) {
        patch.insert(patch.end(), stream->begin(), stream->end());
    }
    return patch;
}

bool MakePatchStream(int oldFd, int newFd, int patchFd, const std::string& scratchFolder, const MakeOptions& options) {
    const Mapping oldMap(oldFd);
    const Mapping newMap(newFd);
    if (!oldMap.ok() || !newMap.ok()) return false;
    if (!Windowed(oldMap.bytes().size(), newMap.bytes().size(), options)) {
        const std::optional<Bytes> patch = MakeWhole(oldMap.bytes(), newMap.bytes());
        return patch && WriteAll(patchFd, patch->data(), patch->size());
    }
    // The control stream stays small (24 bytes a match, compressed); the other two can be as
    // large as the new file, so they wait in scratch files until the header can be written.
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) close(fd);
        }
    } const differenceFile{ScratchFile(scratchFolder)}, extraFile{ScratchFile(scratchFolder)};
    if (differenceFile.fd < 0 || extraFile.fd < 0) return false;
    Input oldInput(oldMap.bytes(), true);
    Input newInput(newMap.bytes(), true);
    Compressor control;
    BlockStream difference(differenceFile.fd, options.zeroBlock);
    Compressor extra(extraFile.fd);
    if (!MakeWindowed(oldInput, newInput, options, control, difference, extra)) return false;
    const Bytes header = PatchHeader(control.size(), difference.size(), newMap.bytes().size());
    return WriteAll(patchFd, header.data(), header.size()) &&
           WriteAll(patchFd, control.bytes().data(), control.bytes().size()) &&
           AppendFile(differenceFile.fd, patchFd) && AppendFile(extraFile.fd, patchFd);
}

PatchError ApplyPatch(PatchFormat format, std::span<const std::uint8_t> old, std::span<const std::uint8_t> patch,
                      Bytes& out, const ApplyLimits& limits) {
    if (format == PatchFormat::Bsdiff40) return ApplyPatch(old, patch, out, limits);
    out.clear();
    Bytes result;
    const PatchError error = zdelta::Apply(Source(old), Source(patch), AppendTo(result), limits);
    if (error == PatchError::None) out = std::move(result);
    return error;
}

PatchError ApplyPatchStream(PatchFormat format, int oldFd, int patchFd, const Sink& sink, const ApplyLimits& limits) {
    if (format == PatchFormat::Bsdiff40) return ApplyPatchStream(oldFd, patchFd, sink, limits);
    const std::optional<std::uint64_t> oldSize = FileSize(oldFd);
    if (!oldSize) return PatchError::OldUnreadable;
    const std::optional<std::uint64_t> patchSize = FileSize(patchFd);
    if (!patchSize) return PatchError::PatchUnreadable;
    return zdelta::Apply(Source(oldFd, *oldSize), Source(patchFd, *patchSize), sink, limits);
}

PatchError ApplyPatchStream(PatchFormat format, int oldFd, std::span<const std::uint8_t> patch, const Sink& sink,
                            const ApplyLimits& limits) {
    if (format == PatchFormat::Bsdiff40) return ApplyPatchStream(oldFd, patch, sink, limits);
    const std::optional<std::uint64_t> oldSize = FileSize(oldFd);
    if (!oldSize) return PatchError::OldUnreadable;
    return zdelta::Apply(Source(oldFd, *oldSize), Source(patch), sink, limits);
}

std::optional<Bytes> MakePatch(PatchFormat format, std::span<const std::uint8_t> old,
                               std::span<const std::uint8_t> next, const MakeOptions& options) {
    if (format == PatchFormat::Bsdiff40) return MakePatch(old, next, options);
    Bytes patch;
    const bool made = zdelta::Make(Input(old, false), Input(next, false), options, AppendTo(patch));
    return made ? std::optional(std::move(patch)) : std::nullopt;
}

bool MakePatchStream(PatchFormat format, int oldFd, int newFd, int patchFd, const std::string& scratchFolder,
                     const MakeOptions& options) {
    if (format == PatchFormat::Bsdiff40) return MakePatchStream(oldFd, newFd, patchFd, scratchFolder, options);
    const Mapping oldMap(oldFd);
    const Mapping newMap(newFd);
    return oldMap.ok() && newMap.ok() &&
           zdelta::Make(Input(oldMap.bytes(), true), Input(newMap.bytes(), true), options,
                        [patchFd](std::span<const std::uint8_t> piece) {
                            return WriteAll(patchFd, piece.data(), piece.size());
                        });
}

std::optional<std::uint64_t> AnnouncedSize(PatchFormat format, std::span<const std::uint8_t> first) {
    if (format == PatchFormat::Zdelta01) return zdelta::AnnouncedSize(first);
    if (first.size() < kHeaderSize || std::memcmp(first.data(), kMagic, 8) != 0) return std::nullopt;
    const std::int64_t size = ReadNumber(first.data() + 24);
    return size < 0 ? std::nullopt : std::optional(static_cast<std::uint64_t>(size));
}

}  // namespace delta
