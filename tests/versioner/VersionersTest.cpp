// The eight versioners, driven through ZFV_GetFileVersion as the patcher uses them.

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/versioner/VersionerFixture.h"

namespace {

using namespace std::string_literals;

// The three outputs of one ZFV_GetFileVersion call, kept together so a case can check them all.
struct Outcome {
    ZFV_Result result;
    ZFV_FileVersion version;
    ZFV_FileType type;
};

// What a caller holds before asking; a lookup that fails must leave it exactly so.
const ZFV_FileVersion kUntouched = Version(7, 7, 7, 7);

// Starts from the sentinel version and ZFV_TypeNone so Check can tell whether a failing call wrote
// anything.
Outcome VersionOf(const std::string& path) {
    Outcome outcome{-1, kUntouched, ZFV_TypeNone};
    outcome.result = ZFV_GetFileVersion(path.c_str(), &outcome.version, &outcome.type);
    return outcome;
}

// One file to write and what the lookup must report; version is only compared when type is not
// ZFV_TypeNone.
struct Case {
    const char* what;
    std::string name;
    std::string contents;
    ZFV_FileType type;  // ZFV_TypeNone: recognised by nobody
    ZFV_FileVersion version;
};

class VersionersTest : public VersionerFixture {
protected:
    // For a recognised case result, version and type must all match; for ZFV_TypeNone the call
    // must return ZFV_Error and leave both outputs as VersionOf set them.
    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Outcome outcome = VersionOf(WriteFile(c.name, c.contents));
            if (c.type == ZFV_TypeNone) {
                EXPECT_EQ(outcome.result, ZFV_Error);
                EXPECT_EQ(outcome.version, kUntouched);
                EXPECT_EQ(outcome.type, ZFV_TypeNone);
            } else {
                EXPECT_EQ(outcome.result, ZFV_Success);
                EXPECT_EQ(outcome.version, c.version);
                EXPECT_EQ(outcome.type, c.type);
            }
        }
    }
};

// Expected version for unrecognised cases, which is the sentinel itself.
const ZFV_FileVersion kNone = kUntouched;

TEST_F(VersionersTest, TextStatementsGiveTwoToFourParts) {
    const std::string otfHead = "OTTO\0\x0b\0\x80\0\x03\0\x30"s;
    const std::string pfbHead = "\x80\x01\x10\x05\0\0%!PS-AdobeFont-1.0: Zelvan-Regular 001.003\n"s;
    Check({
        {"cmap 1.2", "a.cmap", "begincmap\n/CMapVersion 1.2 def\n", ZFV_TypeCMap, Version(1, 2, 0, 0)},
        {"cmap 1.2.3", "b.cmap", "begincmap\n/CMapVersion 1.2.3 def\n", ZFV_TypeCMap, Version(1, 2, 3, 0)},
        {"cmap 1.2.3.4 with tabs", "c.cmap", "begincmap\n/CMapVersion\t1.2.3.4\tdef", ZFV_TypeCMap,
         Version(1, 2, 3, 4)},
        {"cmap numbers, not digits", "d.cmap", "/CMapVersion 10.20 def\nbegincmap", ZFV_TypeCMap,
         Version(10, 20, 0, 0)},
        {"cmap single number", "e.cmap", "begincmap\n/CMapVersion 7 def\n", ZFV_TypeNone, kNone},
        {"cmap without begincmap", "f.cmap", "/CMapVersion 1.2 def\n", ZFV_TypeNone, kNone},
        {"otf upper case", "Font.OTF", otfHead + "Version 2.105;ZLVN;Font"s, ZFV_TypeOTFFont, Version(2, 105, 0, 0)},
        {"otf mixed case", "font.oTf", otfHead + "1.0.3.7;ZLVN;"s, ZFV_TypeOTFFont, Version(1, 0, 3, 7)},
        {"otf suffix after extension", "font.otf.bak", otfHead + "1.0;ZLVN;"s, ZFV_TypeNone, kNone},
        {"otf without tag", "font.otf", otfHead + "Version 1.0"s, ZFV_TypeNone, kNone},
        {"pfb", "Font.PFB", pfbHead + "/version (001.003) readonly def\n", ZFV_TypePFBFont, Version(1, 3, 0, 0)},
        {"pfb four parts", "font.pfb", pfbHead + "/version (1.2.3.4)  readonly\tdef", ZFV_TypePFBFont,
         Version(1, 2, 3, 4)},
        {"pfb suffix after extension", "font.pfb.old", pfbHead + "/version (1.3) readonly def", ZFV_TypeNone, kNone},
        {"unicode map", "map.txt", "##Zelvan File Version: 4.0.1\n0x20\t0x0020\n", ZFV_TypeUnicodeMap,
         Version(4, 0, 1, 0)},
        {"unicode map huge part capped", "big.txt", "##Zelvan File Version: 99999999999.1", ZFV_TypeUnicodeMap,
         Version(INT32_MAX, 1, 0, 0)},
        {"unicode map misspelt", "bad.txt", "## Zelvan File Version: 4.0", ZFV_TypeNone, kNone},
        {"font database", "fonts.lst", "# Zelvan Shared Font Database\nversion=3.2.1.9\n", ZFV_TypeFontDatabase,
         Version(3, 2, 1, 9)},
        {"font database marker last", "fonts2.lst", "version=1.5\n<Zelvan CoreFont Database>", ZFV_TypeFontDatabase,
         Version(1, 5, 0, 0)},
        {"font database without marker", "fonts3.lst", "version=1.5\n", ZFV_TypeNone, kNone},
        {"script", "a.jsx", "// @@@BUILDINFO@@@ Tool.jsx 10.0.0.123\n", ZFV_TypeJSX, Version(10, 0, 0, 123)},
        {"script across lines", "b.jsx", "/*\n@@@BUILDINFO@@@\n Tool 2.0.0.5 */", ZFV_TypeJSX, Version(2, 0, 0, 5)},
        {"script three parts", "c.jsx", "// @@@BUILDINFO@@@ Tool.jsx 10.0.1\n", ZFV_TypeNone, kNone},
    });
}

// Each text member reads a fixed prefix: a statement whose last byte is the last byte read is
// found, one byte further it is not. Zero bytes fill the gap and must not end the search.
TEST_F(VersionersTest, TextStatementMustEndWithinTheReadSize) {
    struct Member {
        std::string name;
        std::size_t readSize;
        std::string head;
        std::string statement;
        ZFV_FileType type;
        ZFV_FileVersion version;
    };
    const std::vector<Member> members = {
        {"a.cmap", 8192, "begincmap\n", "/CMapVersion 1.2 def", ZFV_TypeCMap, Version(1, 2, 0, 0)},
        {"a.otf", 8192, "OTTO", "1.2;ZLVN;", ZFV_TypeOTFFont, Version(1, 2, 0, 0)},
        {"a.pfb", 4096, "%!PS", "/version (1.2) readonly def", ZFV_TypePFBFont, Version(1, 2, 0, 0)},
        {"a.map", 4096, "0x20", "##Zelvan File Version: 1.2", ZFV_TypeUnicodeMap, Version(1, 2, 0, 0)},
        {"a.lst", 2048, "Zelvan Font Database\n", "version=1.2", ZFV_TypeFontDatabase, Version(1, 2, 0, 0)},
        {"a.jsx", 1024, "@@@BUILDINFO@@@ ", "1.2.3.4", ZFV_TypeJSX, Version(1, 2, 3, 4)},
    };
    for (const Member& m : members) {
        for (std::size_t shift : {0, 1}) {
            SCOPED_TRACE(m.name + " shifted by " + std::to_string(shift));
            // The gap puts the statement's last byte at the read size: for a.cmap, 8192 - 10 - 20
            // = 8162 zero bytes, so "/CMapVersion 1.2 def" ends on byte 8192; with shift 1 it ends
            // on byte 8193 and falls outside the read.
            const std::string gap(m.readSize - m.head.size() - m.statement.size() + shift, '\0');
            // The trailing newlines lie past the read size in both rounds, so whether the
            // statement is found depends only on where it ends.
            const Outcome outcome = VersionOf(WriteFile(m.name, m.head + gap + m.statement + "\n\n"));
            if (shift == 0) {
                EXPECT_EQ(outcome.result, ZFV_Success);
                EXPECT_EQ(outcome.version, m.version);
                EXPECT_EQ(outcome.type, m.type);
            } else {
                EXPECT_EQ(outcome.result, ZFV_Error);
                EXPECT_EQ(outcome.version, kUntouched);
            }
        }
    }
}

// A 128-byte profile header whose date-and-time field (offset 24) holds the six numbers.
std::string ProfileHeader(int year, int month, int day, int hours, int minutes, int seconds) {
    // All other bytes stay zero; only the date fields and the "acsp" tag at offset 36 are set.
    std::string header(128, '\0');
    const int fields[] = {year, month, day, hours, minutes, seconds};
    for (int i = 0; i < 6; ++i) {
        // Each field is stored big-endian in two bytes: 2006 becomes 7 and 214, since 7 * 256 +
        // 214 = 2006.
        header[24 + 2 * i] = static_cast<char>(fields[i] >> 8);
        header[25 + 2 * i] = static_cast<char>(fields[i] & 0xff);
    }
    header.replace(36, 4, "acsp");
    return header;
}

// The fourth part is minutes of the day with the seconds rounded: 10:20:30 gives 620 and 10:20:59
// gives 621.
TEST_F(VersionersTest, ColorProfileVersionIsItsCreationDate) {
    const std::string profile = ProfileHeader(2006, 2, 3, 10, 20, 30);
    // A 36-byte prefix ends just before the "acsp" tag yet is accepted, so only the date bytes 24
    // to 35 are needed; 35 bytes cut off the low byte of the seconds. Extensions match in any
    // case, but only at the end of the last path component.
    Check({
        {"59 seconds round up", "a.icc", ProfileHeader(2006, 2, 3, 10, 20, 59), ZFV_TypeColorProfile,
         Version(2006, 2, 3, 621)},
        {"30 seconds do not", "b.ICM", profile, ZFV_TypeColorProfile, Version(2006, 2, 3, 620)},
        {".csf", "c.csf", profile, ZFV_TypeColorProfile, Version(2006, 2, 3, 620)},
        {".pf", "d.Pf", profile, ZFV_TypeColorProfile, Version(2006, 2, 3, 620)},
        {"36 bytes are enough", "e.icc", profile.substr(0, 36), ZFV_TypeColorProfile, Version(2006, 2, 3, 620)},
        {"35 bytes are not", "f.icc", profile.substr(0, 35), ZFV_TypeNone, kNone},
        {"suffix after extension", "g.icc.bak", profile, ZFV_TypeNone, kNone},
        {"dot-name of a folder", "profiles.icc/readme", profile, ZFV_TypeNone, kNone},
        {"other extension", "h.bin", profile, ZFV_TypeNone, kNone},
    });
}

TEST_F(VersionersTest, InstalledColorProfilesGiveTheirHeaderDates) {
    // Reads profiles from the system colour folder, so the test needs that package installed, as
    // the assertion message says.
    const std::string folder = "/usr/share/color/icc/";
    const struct {
        const char* name;
        ZFV_FileVersion version;  // date of the header; the time as minutes of the day
    } profiles[] = {
        {"sRGB.icc", Version(2004, 8, 13, 12 * 60 + 18)},
        {"LCMSLABI.ICM", Version(1998, 10, 1, 14 * 60)},
        {"Gray.icc", Version(2007, 4, 18, 7 * 60 + 45)},
    };
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile.name);
        const Outcome outcome = VersionOf(folder + profile.name);
        ASSERT_EQ(outcome.result, ZFV_Success) << "the icc-profiles-free package is missing (scripts/install-deps)";
        EXPECT_EQ(outcome.version, profile.version);
        EXPECT_EQ(outcome.type, ZFV_TypeColorProfile);
    }
}

// The start of an ICU data file: header size, magic, then the data-info block with the format
// tag at offset 12, the format version at 16 and the data version at 20.
std::string ICUHeader(const char* tag) {
    std::string header = "\x00\x20\xda\x27\x00\x14\x00\x00\x00\x00\x02\x00"s + tag;
    header += "\x06\x01\x00\x00\x03\x06\x00\x00"s;
    return header + std::string(8, '\0');
}

// The version comes from the format and data version fields; "cnvt" and "CmnD" are accepted, while
// "ResB" and "CNVT" are not, so the tag must match exactly. A 24-byte prefix already holds both
// version fields yet is rejected; 25 bytes are accepted.
TEST_F(VersionersTest, ICUDataVersionIsItsFormatAndDataVersion) {
    Check({
        {"converter data", "a.cnv", ICUHeader("cnvt"), ZFV_TypeICU, Version(6100, 3600, 0, 0)},
        {"common data", "b.dat", ICUHeader("CmnD"), ZFV_TypeICU, Version(6100, 3600, 0, 0)},
        {"25 bytes are enough", "c.cnv", ICUHeader("cnvt").substr(0, 25), ZFV_TypeICU, Version(6100, 3600, 0, 0)},
        {"24 bytes are not", "d.cnv", ICUHeader("cnvt").substr(0, 24), ZFV_TypeNone, kNone},
        {"other format", "e.res", ICUHeader("ResB"), ZFV_TypeNone, kNone},
        {"tag in the wrong case", "f.cnv", ICUHeader("CNVT"), ZFV_TypeNone, kNone},
    });
}

// A file that two versioners would recognise belongs to the one registered first.
TEST_F(VersionersTest, FirstRegisteredVersionerDecides) {
    // The 40 spaces make the file longer than the 36 bytes a colour profile needs, so length alone
    // does not rule that versioner out.
    const std::string cmap = "begincmap\n/CMapVersion 1.2 def\n" + std::string(40, ' ');
    const std::string pfb = "%!PS-AdobeFont-1.0: Zelvan-Regular\n/version (1.3) readonly def\n";
    // The ICU header comes first, followed by the font database marker and its version statement.
    std::string icuWithDatabase = ICUHeader("cnvt") + "Zelvan Font Database version=9.9";
    // The expected winners imply the registration order: cmap before colour profile and unicode
    // map, OTF before unicode map, unicode map before script, ICU before font database. A .pfb
    // name alone is not enough; the file still needs a version statement.
    Check({
        {"cmap before colour profile", "cmap.icc", cmap, ZFV_TypeCMap, Version(1, 2, 0, 0)},
        {"cmap before unicode map", "cmap.txt", cmap + "##Zelvan File Version: 5.5", ZFV_TypeCMap, Version(1, 2, 0, 0)},
        {"otf before unicode map", "font.otf", "##Zelvan File Version: 5.5\n2.0;ZLVN;", ZFV_TypeOTFFont,
         Version(2, 0, 0, 0)},
        {"unicode map before script", "script.jsx", "##Zelvan File Version: 2.1\n// @@@BUILDINFO@@@ x 3.0.0.1\n",
         ZFV_TypeUnicodeMap, Version(2, 1, 0, 0)},
        {"icu before font database", "fonts.dat", icuWithDatabase, ZFV_TypeICU, Version(6100, 3600, 0, 0)},
        {".pfb font is no colour profile", "Font.pfb", pfb, ZFV_TypePFBFont, Version(1, 3, 0, 0)},
        {".pfb without version is nothing", "Empty.pfb", std::string(64, 'x'), ZFV_TypeNone, kNone},
    });
}

}  // namespace
