/*
 * Tests for the delta library's make and apply paths, in both patch formats, on buffers and on
 * files. Random, Text, Records and Spliced build inputs: seeded noise, literal text, and record
 * listings that differ only where asked. For bsdiff damage tests, Craft assembles patches by hand
 * from control triples and bzip2-compressed streams, and WithNumber or WithUnsigned overwrite one
 * 8-byte field of a valid patch. File tests work in a TempDir. They compare each file patch with
 * the buffer patch and check that every failed apply leaves no output file behind. When bspatch or
 * zstd is installed, it must also rebuild the new file from our patch.
 */
#include "patcher/manifest/Delta.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "TempDir.h"

using delta::PatchError;
using delta::PatchFormat;
using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The fixed seed gives the same bytes on every run, so failures repeat. Each byte is the low 8
// bits of one generator output.
Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Takes `a` by value so callers can pass temporaries and chain calls, as Craft does.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A program-like file: repeated records with small differences, like code or tables.
Bytes Records(std::size_t count, unsigned variant) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Each record's number is i*7, but every 50th record adds `variant`. So two listings with
        // different variants differ in about 2% of records. For example, i = 50 with variant 3
        // gives "record 353" where variant 0 gives "record 350". The value part, i*i % 977, is the
        // same for both.
        const std::string record = "record " + std::to_string(i * 7 + (i % 50 == 0 ? variant : 0)) + " value " +
                                   std::to_string(i * i % 977) + ";\n";
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

TEST(DeltaTest, RoundTripsRestoreTheNewContentExactly) {
    const Bytes random = Random(64 * 1024, 1);
    Bytes edited = random;
    // XOR with 0x5a at every 4099th byte changes bytes 0, 4099, ..., 61485. That is 16 scattered
    // single-byte edits in 64 KiB.
    for (std::size_t i = 0; i < edited.size(); i += 4099) edited[i] ^= 0x5a;
    const Bytes large = Records(60000, 0);
    const struct {
        const char* name;
        Bytes old;
        Bytes next;
    } cases[] = {
        {"both empty", {}, {}},
        {"from empty", {}, Text("brand new\n")},
        {"to empty", Text("going away\n"), {}},
        {"identical", random, random},
        {"appended", random, Concat(random, Text("tail"))},
        {"shifted", random, Concat(Text("a header that moves everything"), random)},
        {"scattered edits", random, edited},
        {"unrelated", Random(5000, 2), Random(7000, 3)},
        {"single bytes", Text("a"), Text("b")},
        {"large, few changes", large, Records(60000, 3)},
    };
    // Every case runs in both formats, so each format has to handle the empty and unrelated inputs
    // itself.
    for (const PatchFormat format : {PatchFormat::Bsdiff40, PatchFormat::Zdelta01}) {
        for (const auto& c : cases) {
            const auto patch = delta::MakePatch(format, c.old, c.next);
            ASSERT_TRUE(patch) << c.name;
            // The output starts non-empty, so a passing case shows that ApplyPatch replaces the
            // buffer's contents rather than appending to them.
            Bytes out{1, 2, 3};
            EXPECT_EQ(delta::ApplyPatch(format, c.old, *patch, out), PatchError::None) << c.name;
            EXPECT_EQ(out, c.next) << c.name;
        }
        // A patch between near copies is a small fraction of the file.
        EXPECT_LT(delta::MakePatch(format, random, edited)->size(), random.size() / 10);
    }
}

// Hand-made patches: the control triples and the two data streams as given, compressed.
struct Triple {
    // Number of bytes taken from the old file at its current position, each added to the next byte
    // of the difference stream. In the sanity patch, 4 zero difference bytes leave "0123"
    // unchanged.
    std::int64_t add;
    // Number of bytes copied verbatim from the extra stream into the output, after the add.
    std::int64_t copy;
    // Signed move of the old-file position after the add. In the sanity patch, seek 6 moves from 4
    // to 10, the end of the 10-byte old file.
    std::int64_t seek;
};

// Writes the 8-byte sign-magnitude little-endian form the crafted patches use. The magnitude goes
// low byte first, and the sign goes in the top bit of the last byte.
void PutNumber(std::int64_t value, std::uint8_t* out) {
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, magnitude >>= 8) out[i] = static_cast<std::uint8_t>(magnitude);
    // For example, -5 becomes 05 00 00 00 00 00 00 80, whereas two's complement would give FB FF
    // ... FF.
    if (value < 0) out[7] |= 0x80;
}

Bytes Compressed(const Bytes& data) {
    // The 600 spare bytes leave room for output that is larger than its input, as with tiny or
    // random data. The final size is trimmed at 125.
    Bytes out(data.size() + 600);
    auto size = static_cast<unsigned>(out.size());
    char empty = 0;  // bzip2 refuses a null source even for zero bytes
    char* source = data.empty() ? &empty : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    // Arguments 9, 0, 0 ask bzlib for 900 KB blocks, no verbosity and the default work factor. Any
    // failure is reported as a test failure, not thrown.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

// The layout is a 32-byte header, then the compressed control, difference and extra streams in
// that order. The header holds the magic, the two compressed lengths and newSize. The extra
// stream's length is never written, so the apply side can only find it as the bytes that remain.
Bytes Craft(const std::vector<Triple>& triples, const Bytes& difference, const Bytes& extra, std::int64_t newSize) {
    Bytes control;
    for (const Triple& t : triples) {
        std::uint8_t bytes[24];
        PutNumber(t.add, bytes);
        PutNumber(t.copy, bytes + 8);
        PutNumber(t.seek, bytes + 16);
        // Each triple takes 24 control bytes: add, copy, seek.
        control.insert(control.end(), bytes, bytes + 24);
    }
    const Bytes c = Compressed(control);
    const Bytes d = Compressed(difference);
    Bytes patch(32);
    std::copy_n("BSDIFF40", 8, patch.begin());
    PutNumber(static_cast<std::int64_t>(c.size()), patch.data() + 8);
    PutNumber(static_cast<std::int64_t>(d.size()), patch.data() + 16);
    PutNumber(newSize, patch.data() + 24);
    return Concat(Concat(Concat(patch, c), d), Compressed(extra));
}

// Takes the patch by value, so each case damages its own copy and `good` stays intact. `at` must
// leave 8 bytes inside the patch.
Bytes WithNumber(Bytes patch, std::size_t at, std::int64_t value) {
    PutNumber(value, patch.data() + at);
    return patch;
}

// Each case breaks one rule. The cases are grouped by the error they must produce: header checks,
// size limit, stream decoding, control bounds, and leftover data.
TEST(DeltaTest, DamagedPatchesAreRefusedWithoutOutput) {
    const Bytes old = Text("0123456789");
    // Sanity: the crafted form works when it is consistent (4 bytes from old + "XY").
    const Bytes good = Craft({{4, 2, 6}}, Bytes(4, 0), Text("XY"), 6);
    Bytes out;
    // The three-argument form reads the BSDIFF40 layout that Craft writes.
    ASSERT_EQ(delta::ApplyPatch(old, good, out), PatchError::None);
    ASSERT_EQ(out, Text("0123XY"));

    const struct {
        const char* name;
        Bytes patch;
        PatchError expected;
    } cases[] = {
        {"empty", {}, PatchError::BadHeader},
        {"header only, cut short", Bytes(good.begin(), good.begin() + 20), PatchError::BadHeader},
        {"wrong magic", WithNumber(good, 0, 0x3034464649445342 + 1), PatchError::BadHeader},
        {"control length past the end", WithNumber(good, 8, 1 << 20), PatchError::BadHeader},
        {"difference length past the end", WithNumber(good, 16, static_cast<std::int64_t>(good.size())),
         PatchError::BadHeader},
        {"negative control length", WithNumber(good, 8, -5), PatchError::BadHeader},
        {"negative new size", WithNumber(good, 24, -1), PatchError::BadHeader},
        {"new size above the limit", WithNumber(good, 24, std::int64_t{1} << 40), PatchError::TooLarge},
        {"truncated extra stream", Bytes(good.begin(), good.end() - 8), PatchError::CorruptStream},
        {"claims more than its data", WithNumber(good, 24, 1000), PatchError::CorruptStream},
        {"garbage streams", Concat(Bytes(good.begin(), good.begin() + 32), Random(good.size() - 32, 4)),
         PatchError::CorruptStream},
        {"negative add", Craft({{-1, 2, 0}}, {}, Text("XY"), 2), PatchError::BadControl},
        {"negative copy", Craft({{0, -2, 0}}, {}, {}, 2), PatchError::BadControl},
        {"add past the old file", Craft({{12, 0, 0}}, Bytes(12, 0), {}, 12), PatchError::BadControl},
        {"add past the new size", Craft({{4, 0, 0}}, Bytes(4, 0), {}, 3), PatchError::BadControl},
        {"copy past the new size", Craft({{0, 5, 0}}, {}, Text("12345"), 4), PatchError::BadControl},
        {"seek before the old file", Craft({{1, 0, -2}, {1, 0, 0}}, Bytes(2, 0), {}, 2), PatchError::BadControl},
        {"seek past the old file", Craft({{1, 0, 20}, {1, 0, 0}}, Bytes(2, 0), {}, 2), PatchError::BadControl},
        {"difference data left over", Craft({{2, 0, 0}}, Bytes(5, 0), {}, 2), PatchError::TrailingData},
        {"extra data left over", Craft({{0, 2, 0}}, {}, Text("XYZ"), 2), PatchError::TrailingData},
        {"control data left over", Craft({{0, 2, 0}, {0, 0, 0}}, {}, Text("XY"), 2), PatchError::TrailingData},
        {"bytes after the last stream", Concat(good, Text("appended")), PatchError::TrailingData},
        {"a stream after the last one", Concat(good, Compressed(Text("more"))), PatchError::TrailingData},
    };
    for (const auto& c : cases) {
        // The result starts with one byte, so every refusal is seen to empty the output rather
        // than leave partial or stale data.
        Bytes result{42};
        EXPECT_EQ(delta::ApplyPatch(old, c.patch, result), c.expected) << c.name;
        EXPECT_TRUE(result.empty()) << c.name;
    }
    // This is a real patch, not a crafted one. Cutting 4 bytes off its compressed extra stream
    // must also be caught as a corrupt stream.
    const Bytes real = *delta::MakePatch(Records(200, 0), Records(200, 9));
    EXPECT_EQ(delta::ApplyPatch(Records(200, 0), Bytes(real.begin(), real.end() - 4), out), PatchError::CorruptStream);
}

void Write(const std::string& path, const Bytes& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, before any later
    // Read of the same path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The distribution's patch tool, when installed, turns `dir`/old and `dir`/patch into `next`.
void ExpectTheDistributionToolApplies(const TempDir& dir, const Bytes& next) {
    // Without the tool installed, the check is silently skipped, and the calling test still
    // passes.
    if (!fs::exists("/usr/bin/bspatch")) return;
    // bspatch takes the old file, the file to write, and the patch, in that order. The result is
    // written to "theirs" so that it can be compared with `next`.
    const std::string command = "/usr/bin/bspatch " + dir / "old" + " " + dir / "theirs" + " " + dir / "patch";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Read(dir / "theirs"), next);
}

TEST(DeltaTest, FilesPatchInPlaceOfTheFormerToolAndFailuresLeaveNoOutput) {
    TempDir tmp;
    const Bytes old = Records(3000, 0);
    const Bytes next = Concat(Records(3000, 5), Text("appendix"));
    Write(tmp / "old", old);
    Write(tmp / "new", next);
    std::string error;
    // The file form takes paths and reports failure through `error`, unlike the buffer form, which
    // returns an optional patch.
    ASSERT_TRUE(delta::MakePatchFile(tmp / "old", tmp / "new", tmp / "patch", error)) << error;
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "patch", tmp / "out"), PatchError::None);
    EXPECT_EQ(Read(tmp / "out"), next);

    // The standard format: the patch tool of the distribution applies our patches too.
    ExpectTheDistributionToolApplies(tmp, next);

    Bytes damaged = Read(tmp / "patch");
    damaged.resize(damaged.size() - 10);
    Write(tmp / "damaged", damaged);
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "damaged", tmp / "out2"), PatchError::CorruptStream);
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "missing", tmp / "patch", tmp / "out2"), PatchError::OldUnreadable);
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "missing", tmp / "out2"), PatchError::PatchUnreadable);
    EXPECT_FALSE(fs::exists(tmp / "out2"));
    // A name already taken, by a link to another file say, is neither followed nor removed.
    fs::create_symlink(tmp / "new", tmp / "taken");
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "patch", tmp / "taken"), PatchError::OutputUnwritable);
    EXPECT_TRUE(fs::is_symlink(tmp / "taken"));
    EXPECT_EQ(Read(tmp / "new"), next);
    // A failed make must not leave a partial patch file either.
    EXPECT_FALSE(delta::MakePatchFile(tmp / "missing", tmp / "new", tmp / "patch2", error));
    EXPECT_FALSE(fs::exists(tmp / "patch2"));
}

}  // namespace

namespace {

// Windows of 4 KiB with 1 KiB margins, so a test file of a few hundred KiB spans many of them,
// and unchanged runs of 1000 bytes go in as copied blocks.
constexpr delta::MakeOptions kSmallWindows{
    .windowedFrom = 0, .window = 4096, .margin = 1024, .zeroBlock = 1000, .zdeltaWindow = 4096};

// Replaces `removed` bytes at offset `at` with `inserted`. Callers keep at + removed within
// `bytes`. For example, Spliced("abcdef", 2, 1, "XY") gives "abXYdef".
Bytes Spliced(const Bytes& bytes, std::size_t at, std::size_t removed, const Bytes& inserted) {
    Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + removed), bytes.end());
    return out;
}

TEST(DeltaTest, WindowedPatchesRoundTripAcrossWindowEdges) {
    const Bytes base = Records(8000, 0);  // about 200 KiB: some 50 windows
    Bytes scattered = base;
    // Flips one bit pattern every 1500 bytes from offset 700. Each 4 KiB window therefore holds
    // two or three edits.
    for (std::size_t i = 700; i < scattered.size(); i += 1500) scattered[i] ^= 0x21;
    const struct {
        const char* name;
        Bytes old;
        Bytes next;
        bool nearCopy;
    } cases[] = {
        {"identical", base, base, true},
        {"both empty", {}, {}, false},
        {"from empty", {}, base, false},
        {"to empty", base, {}, false},
        {"insertion wider than the margin", base, Spliced(base, 50000, 0, Random(3000, 5)), true},
        {"deletion wider than the margin", base, Spliced(base, 90000, 5000, {}), true},
        {"change straddling the first window edge", base, Spliced(base, 4000, 200, Random(200, 6)), true},
        {"scattered edits", base, scattered, true},
        {"many small insertions", base,
         [&] {
             Bytes shifted = base;
             // Insertions go from the highest offset downwards, so each target offset still refers
             // to unshifted base bytes. The offsets run 150000, 141000, ..., 15000, which is 16
             // insertions. The loop stops when `at` reaches 6000.
             for (std::size_t at = 150000; at >= 9000; at -= 9000) shifted = Spliced(shifted, at, 0, Text("inserted"));
             return shifted;
         }(),
         true},
        {"unrelated", Random(30000, 7), Random(20000, 8), false},
    };
    for (const PatchFormat format : {PatchFormat::Bsdiff40, PatchFormat::Zdelta01}) {
        for (const auto& c : cases) {
            const auto patch = delta::MakePatch(format, c.old, c.next, kSmallWindows);
            ASSERT_TRUE(patch) << c.name;
            Bytes out;
            EXPECT_EQ(delta::ApplyPatch(format, c.old, *patch, out), PatchError::None) << c.name;
            EXPECT_EQ(out, c.next) << c.name;
            // Windowing must still find the shared content, not ship it as new bytes.
            if (c.nearCopy) {
                // Below one twentieth of the new size is roughly 10 KiB for the 200 KiB base.
                // Sending the shared records as literal bytes would exceed that.
                EXPECT_LT(patch->size(), c.next.size() / 20) << delta::FormatName(format) << ": " << c.name;
            }
        }
    }
}

TEST(DeltaTest, WindowedFilePatchesStreamAndSuitTheDistributionTool) {
    TempDir tmp;
    const Bytes old = Records(8000, 0);
    const Bytes next = Spliced(Records(8000, 4), 60000, 100, Random(5000, 9));
    Write(tmp / "old", old);
    Write(tmp / "new", next);
    std::string error;
    ASSERT_TRUE(delta::MakePatchFile(tmp / "old", tmp / "new", tmp / "patch", error, kSmallWindows)) << error;
    // The file form (streams through scratch files) makes the very patch the buffer form makes.
    EXPECT_EQ(Read(tmp / "patch"), *delta::MakePatch(old, next, kSmallWindows));
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "patch", tmp / "out"), PatchError::None);
    EXPECT_EQ(Read(tmp / "out"), next);
    ExpectTheDistributionToolApplies(tmp, next);

    // Damage anywhere is still refused, and the streaming apply leaves no output behind.
    const Bytes patch = Read(tmp / "patch");
    const struct {
        const char* name;
        Bytes patch;
        PatchError expected;
    } damaged[] = {
        {"truncated", Bytes(patch.begin(), patch.end() - 3), PatchError::CorruptStream},
        {"cut inside the header", Bytes(patch.begin(), patch.begin() + 31), PatchError::BadHeader},
        {"new size too small", WithNumber(patch, 24, static_cast<std::int64_t>(next.size()) - 1),
         PatchError::BadControl},
        {"new size too large", WithNumber(patch, 24, static_cast<std::int64_t>(next.size()) + 1),
         PatchError::CorruptStream},
        {"appended bytes", Concat(patch, Text("x")), PatchError::TrailingData},
    };
    for (const auto& c : damaged) {
        Write(tmp / "damaged", c.patch);
        EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "damaged", tmp / "out2"), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "out2")) << c.name;
        Bytes out;
        // The buffer form must give the same error as the file form for each damage.
        EXPECT_EQ(delta::ApplyPatch(old, c.patch, out), c.expected) << c.name;
    }
}

}  // namespace

namespace {

// Plain unsigned little-endian with no sign bit, unlike PutNumber, for the Zdelta01 fields.
void PutUnsigned(std::uint64_t value, std::uint8_t* out) {
    for (int i = 0; i < 8; ++i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

Bytes WithUnsigned(Bytes patch, std::size_t at, std::uint64_t value) {
    PutUnsigned(value, patch.data() + at);
    return patch;
}

TEST(DeltaTest, DamagedZdeltaPatchesAreRefusedWithoutOutput) {
    TempDir tmp;
    const Bytes old = Records(8000, 0);
    const Bytes next = Spliced(Records(8000, 4), 60000, 100, Random(5000, 9));
    Write(tmp / "old", old);
    Write(tmp / "new", next);
    std::string error;
    ASSERT_TRUE(
        delta::MakePatchFile(tmp / "old", tmp / "new", tmp / "patch", error, kSmallWindows, PatchFormat::Zdelta01))
        << error;
    // The file form makes the very patch the buffer form makes, and both apply it.
    const Bytes patch = Read(tmp / "patch");
    // Zdelta01 is asked for explicitly on both sides; the default would not produce this format.
    ASSERT_EQ(patch, *delta::MakePatch(PatchFormat::Zdelta01, old, next, kSmallWindows));
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "patch", tmp / "out", nullptr, PatchFormat::Zdelta01),
              PatchError::None);
    EXPECT_EQ(Read(tmp / "out"), next);
    // Read as the other format, it is not a patch at all.
    EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "patch", tmp / "out2"), PatchError::BadHeader);

    // Offsets of the first window's fields: its reference's start and length, its frame's length.
    constexpr std::size_t kStart = 16, kCount = 24, kFrame = 32;
    // Reads only the two low bytes of the first frame length. This is exact while that frame is
    // under 64 KiB, which the 4 KiB windows keep it.
    const std::uint64_t firstFrame = patch[kFrame] | (patch[kFrame + 1] << 8);
    const struct {
        const char* name;
        Bytes patch;
        PatchError expected;
    } damaged[] = {
        {"empty", {}, PatchError::BadHeader},
        {"cut inside the header", Bytes(patch.begin(), patch.begin() + 15), PatchError::BadHeader},
        {"wrong magic", WithUnsigned(patch, 0, 0x3130415444454c5a + 1), PatchError::BadHeader},
        {"new size above the limit", WithUnsigned(patch, 8, std::uint64_t{1} << 40), PatchError::TooLarge},
        {"new size too large", WithUnsigned(patch, 8, next.size() + 1), PatchError::CorruptStream},
        {"new size too small", WithUnsigned(patch, 8, next.size() - 1), PatchError::BadControl},
        {"cut inside a window's fields", Bytes(patch.begin(), patch.begin() + 30), PatchError::CorruptStream},
        {"truncated frame", Bytes(patch.begin(), patch.end() - 3), PatchError::CorruptStream},
        {"reference past the old file", WithUnsigned(patch, kStart, old.size()), PatchError::BadControl},
        {"reference longer than the old file", WithUnsigned(patch, kCount, old.size() + 1), PatchError::BadControl},
        {"reference above the limit", WithUnsigned(patch, kCount, delta::kMaxReference + 1), PatchError::BadControl},
        {"frame length past the end", WithUnsigned(patch, kFrame, patch.size()), PatchError::CorruptStream},
        {"frame shorter than it is", WithUnsigned(patch, kFrame, firstFrame - 1), PatchError::CorruptStream},
        {"garbage frames", Concat(Bytes(patch.begin(), patch.begin() + 40), Random(patch.size() - 40, 4)),
         PatchError::CorruptStream},
        {"appended bytes", Concat(patch, Text("x")), PatchError::TrailingData},
    };
    for (const auto& c : damaged) {
        Write(tmp / "damaged", c.patch);
        const PatchError got =
            delta::ApplyPatchFile(tmp / "old", tmp / "damaged", tmp / "out2", nullptr, PatchFormat::Zdelta01);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "out2")) << c.name;
        // Starts non-empty so the check at 410 shows that the buffer is cleared on refusal.
        Bytes out{7};
        EXPECT_EQ(delta::ApplyPatch(PatchFormat::Zdelta01, old, c.patch, out), c.expected) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

// A small file's patch is one window over the whole old file: its frame is an ordinary one,
// which the distribution's zstd tool decodes with the old file as the base of a patch.
TEST(DeltaTest, ZdeltaWindowsAreOrdinaryZstdFrames) {
    // Unlike the bspatch check, a missing zstd marks the test as skipped rather than passed.
    if (!fs::exists("/usr/bin/zstd")) GTEST_SKIP() << "zstd is not installed";
    TempDir tmp;
    const Bytes old = Records(3000, 0);
    const Bytes next = Concat(Records(3000, 5), Text("appendix"));
    const Bytes patch = *delta::MakePatch(PatchFormat::Zdelta01, old, next);
    Write(tmp / "old", old);
    // Bytes from offset 40 on are the single window's frame: 16 header bytes plus 24 bytes of
    // window fields come before it.
    Write(tmp / "frame", Bytes(patch.begin() + 40, patch.end()));
    const std::string command =
        "/usr/bin/zstd -q -d --patch-from=" + tmp / "old" + " " + tmp / "frame" + " -o " + tmp / "theirs";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Read(tmp / "theirs"), next);
}

TEST(DeltaTest, TheSmallerFormatIsKept) {
    TempDir tmp;
    const struct {
        const char* name;
        Bytes old;
        Bytes next;
    } cases[] = {
        {"records", Records(3000, 0), Records(3000, 5)},
        {"scattered edits in random bytes", Random(200000, 3),
         [] {
             Bytes edited = Random(200000, 3);
             for (std::size_t i = 0; i < edited.size(); i += 997) edited[i] ^= 0x5a;
             return edited;
         }()},
        {"unrelated", Random(3000, 1), Random(3000, 2)},
    };
    for (const auto& c : cases) {
        Write(tmp / "old", c.old);
        Write(tmp / "new", c.next);
        std::string error;
        // Returns the format it kept. That format is needed at 457 to apply the file, since
        // Zdelta01 patches do not apply under the default format.
        const auto kept = delta::MakeSmallestPatchFile(tmp / "old", tmp / "new", tmp / "patch", error);
        ASSERT_TRUE(kept) << c.name << ": " << error;
        std::size_t smallest = SIZE_MAX;
        for (const PatchFormat format : {PatchFormat::Bsdiff40, PatchFormat::Zdelta01}) {
            // Each buffer patch is made with default options, as MakeSmallestPatchFile is called
            // without options here.
            smallest = std::min(smallest, delta::MakePatch(format, c.old, c.next)->size());
        }
        EXPECT_EQ(fs::file_size(tmp / "patch"), smallest) << c.name;
        EXPECT_EQ(delta::ApplyPatchFile(tmp / "old", tmp / "patch", tmp / "out", nullptr, *kept), PatchError::None)
            << c.name;
        EXPECT_EQ(Read(tmp / "out"), c.next) << c.name;
        // Exactly old, new, patch and out remain, so no scratch file or second candidate patch is
        // left in the directory.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4) << c.name;
        // Removing out keeps the count at four for the next case.
        fs::remove(tmp / "out");
    }
}

}  // namespace
