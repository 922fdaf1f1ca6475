/*
 * Tests PackageSignature end to end with keys it generates itself. It covers key files, signing
 * and verifying a package folder, loading trusted keys from a folder, and detached signatures of a
 * document. WritePackage builds a package of config.xml, manifest.xml and a gzip cpio payload.
 * Each verification case starts from a fresh package signed with the vendor key, damages one
 * thing, and checks the reason in the Verdict. Verification takes a list of trusted keys, which is
 * how a change of signing key is tested.
 */
#include "patcher/manifest/PackageSignature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A package folder: configuration, manifest and a payload of two files and a link, made with
// the system's cpio as a vendor's build would.
void WritePackage(const std::string& folder, const std::string& second = "second file\n") {
    fs::create_directories(folder + "/payload");
    WriteFile(folder + "/config.xml", "<PatcherConfig><Name>Update</Name></PatcherConfig>\n");
    WriteFile(folder + "/manifest.xml", "<Manifest><FileSet/></Manifest>\n");
    const std::string payload = folder + "/payload";
    // The payload folder is removed and recreated so that a second call, as in the repacked case,
    // starts from an empty one.
    fs::remove_all(payload);
    fs::create_directories(payload);
    WriteFile(payload + "/0001-first", "first file\n");
    WriteFile(payload + "/0002-second", second);
    fs::create_symlink("0001-first", payload + "/0003-link");
    // The members are listed explicitly, so the archive holds them in this order and the link is
    // stored as a link.
    const std::string command = "cd '" + payload + "' && printf '0001-first\\n0002-second\\n0003-link\\n' | " +
                                "cpio -o -H newc --quiet | gzip > '" + folder + "/Payload.cpio.gz'";
    // An ASSERT in a void helper only returns from the helper; the calling test still records the
    // failure.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Only the archive remains, so verification sees the payload solely through Payload.cpio.gz.
    fs::remove_all(payload);
}

void FlipByte(const std::string& path, std::size_t at) {
    std::string data = ReadFile(path);
    ASSERT_LT(at, data.size());
    // XOR with 0x20 changes one bit, so 'e' (0x65) becomes 'E' (0x45). The file keeps its length
    // but not its content.
    data[at] ^= 0x20;
    WriteFile(path, data);
}

struct Keys {
    std::string privateKey;
    std::string publicKey;
};

Keys MakeKeys(const TempDir& tmp, const std::string& name) {
    std::string error;
    Keys keys{tmp / (name + ".key"), tmp / (name + ".pub")};
    EXPECT_TRUE(PackageSignature::generateKeyPair(keys.privateKey, keys.publicKey, error)) << error;
    return keys;
}

PackageSignature::TrustedKey Trusted(const Keys& keys) {
    std::string error;
    std::optional<PackageSignature::TrustedKey> key = PackageSignature::loadPublicKey(keys.publicKey, error);
    EXPECT_TRUE(key) << error;
    // A key that fails to load yields a default TrustedKey once the failure is recorded, so
    // callers can continue.
    return key.value_or(PackageSignature::TrustedKey{});
}

TEST(PackageSignature, KeyPairsArePrivateAndNeverOverwritten) {
    TempDir tmp;
    const Keys keys = MakeKeys(tmp, "vendor");
    struct stat st {};
    ASSERT_EQ(stat(keys.privateKey.c_str(), &st), 0);
    // The private key file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(keys.publicKey).find("BEGIN PUBLIC KEY"), std::string::npos);

    const std::string before = ReadFile(keys.privateKey);
    std::string error;
    // An existing private key makes generation fail, and the public half is not written either;
    // the same holds with the roles swapped.
    EXPECT_FALSE(PackageSignature::generateKeyPair(keys.privateKey, tmp / "other.pub", error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(tmp / "other.pub"));
    EXPECT_FALSE(PackageSignature::generateKeyPair(tmp / "other.key", keys.publicKey, error));
    EXPECT_FALSE(fs::exists(tmp / "other.key"));
    EXPECT_EQ(ReadFile(keys.privateKey), before);

    // A private key is not a public one, and the other way round.
    EXPECT_FALSE(PackageSignature::loadPublicKey(keys.privateKey, error));
    // privateKeyId refuses a public key file. On the private key it gives the same id as the
    // loaded public key.
    EXPECT_FALSE(PackageSignature::privateKeyId(keys.publicKey, error));
    EXPECT_EQ(PackageSignature::privateKeyId(keys.privateKey, error), Trusted(keys).id);
}

TEST(PackageSignature, AcceptsOnlyTheWholePackageSignedByATrustedKey) {
    TempDir tmp;
    const Keys vendor = MakeKeys(tmp, "vendor");
    const Keys next = MakeKeys(tmp, "next");
    const Keys stranger = MakeKeys(tmp, "stranger");
    const std::string package = tmp / "package";
    const std::string signature = package + "/Package.sig";

    const struct {
        const char* what;
        std::function<void()> damage;
        const char* reason;  // empty: accepted
    } cases[] = {
        {"untouched", [] {}, ""},
        {"configuration", [&] { FlipByte(package + "/config.xml", 20); }, "config.xml does not match"},
        {"manifest", [&] { FlipByte(package + "/manifest.xml", 3); }, "manifest.xml does not match"},
        {"member repacked", [&] { WritePackage(package, "second fild\n"); }, "member \"0002-second\""},
        {"archive byte", [&] { FlipByte(package + "/Payload.cpio.gz", 40); }, "payload"},
        {"member removed", [&] { fs::remove(package + "/Payload.cpio.gz"); }, "lacks a member"},
        {"signature digit",
         [&] {
             // Another hex digit: the signature still reads, but is not the signer's.
             std::string text = ReadFile(signature);
             // "\nsignature " is 11 characters, so +12 is the second character of the signature
             // value. Swapping between 0 and 1 keeps it a hex digit.
             char& digit = text[text.find("\nsignature ") + 12];
             digit = digit == '0' ? '1' : '0';
             WriteFile(signature, text);
         },
         "signature does not match"},
        {"statement byte",
         [&] {
             const std::string text = ReadFile(signature);
             // Byte 20 after "member f" lies within the signed text, so the statement no longer
             // matches its signature.
             FlipByte(signature, text.find("member f") + 20);
         },
         "signature does not match"},
        {"signature cut", [&] { WriteFile(signature, ReadFile(signature).substr(0, 100)); }, "damaged"},
        {"unsigned", [&] { fs::remove(signature); }, "not signed"},
        {"foreign key",
         [&] {
             std::string error;
             // Re-signing replaces Package.sig with a signature by a key outside the trusted list.
             ASSERT_TRUE(PackageSignature::signPackage(package, stranger.privateKey, error)) << error;
         },
         "not trusted"},
        // Rotation: a package signed with the next key passes where both are trusted.
        {"next key",
         [&] {
             std::string error;
             ASSERT_TRUE(PackageSignature::signPackage(package, next.privateKey, error)) << error;
         },
         ""},
    };
    // Both vendor and next are trusted, so a package signed by either must pass.
    const std::vector<PackageSignature::TrustedKey> trusted{Trusted(vendor), Trusted(next)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds and re-signs the package from scratch, so one case's damage never
        // carries into the next.
        fs::remove_all(package);
        WritePackage(package);
        std::string error;
        ASSERT_TRUE(PackageSignature::signPackage(package, vendor.privateKey, error)) << error;
        c.damage();
        const PackageSignature::Verdict verdict = PackageSignature::verifyPackage(package, trusted);
        // An empty reason means the verdict must be ok; otherwise its reason must contain the
        // expected text.
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(verdict.ok()) << verdict.reason;
        } else {
            EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
        }
    }
    // Only the vendor's key trusted: the next key's signature is foreign.
    std::string error;
    // After the loop the package is the one left by the last case. Signed with next and checked
    // against vendor alone it must fail, yet signerOf still names next's id.
    ASSERT_TRUE(PackageSignature::signPackage(package, next.privateKey, error));
    EXPECT_FALSE(PackageSignature::verifyPackage(package, {Trusted(vendor)}).ok());
    EXPECT_EQ(PackageSignature::signerOf(package), Trusted(next).id);
}

TEST(PackageSignature, TrustsThePublicKeysOfAFolder) {
    TempDir tmp;
    const Keys vendor = MakeKeys(tmp, "vendor");
    fs::create_directories(tmp / "trusted");
    fs::copy_file(vendor.publicKey, tmp / "trusted/vendor.pub");
    // A private key under a .pub name must be reported, not trusted.
    fs::copy_file(vendor.privateKey, tmp / "trusted/wrong.pub");
    WriteFile(tmp / "trusted/notes.txt", "not a key\n");
    // What a user may plant among the keys never makes the reader wait or read elsewhere.
    ASSERT_EQ(::mkfifo((tmp / "trusted/fifo.pub").c_str(), 0644), 0);
    fs::create_symlink(vendor.publicKey, tmp / "trusted/linked.pub");
    std::vector<std::string> problems;
    const auto keys = PackageSignature::loadTrustedKeys(tmp / "trusted", &problems);
    // Of the .pub entries only the plain vendor.pub loads; the fifo and the link to a valid key
    // are refused too.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].id, Trusted(vendor).id);
    // notes.txt is neither trusted nor reported. The problems come in name order: fifo, linked,
    // wrong.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("fifo.pub"), std::string::npos);
    EXPECT_NE(problems[1].find("linked.pub"), std::string::npos);
    EXPECT_NE(problems[2].find("wrong.pub"), std::string::npos);
    // A missing folder gives no keys, and a null problems pointer is accepted.
    EXPECT_TRUE(PackageSignature::loadTrustedKeys(tmp / "missing", nullptr).empty());
}

}  // namespace

namespace {

// A detached signature holds for its document, byte for byte, and for a trusted key only.
TEST(PackageSignature, DetachedSignaturesCoverTheWholeDocument) {
    TempDir tmp;
    const Keys vendor = MakeKeys(tmp, "vendor");
    const Keys stranger = MakeKeys(tmp, "stranger");
    const std::string document = "{\"version\": 7}\n";
    std::string error;
    // The signature is returned as text rather than written to a file; on failure it is nullopt
    // and error says why.
    const std::optional<std::string> signature = PackageSignature::signDocument(document, vendor.privateKey, error);
    ASSERT_TRUE(signature) << error;
    const std::vector<PackageSignature::TrustedKey> trusted{Trusted(vendor)};
    EXPECT_TRUE(PackageSignature::verifyDocument(document, *signature, trusted).ok());

    std::string otherSignature = *signature;
    const std::size_t digit = otherSignature.find("\nsignature ") + 12;
    otherSignature[digit] = otherSignature[digit] == '0' ? '1' : '0';
    // The package-header case replaces the start of the signature with a package signature's
    // header. verifyDocument must report that as damaged, not accept it.
    const struct {
        const char* what;
        std::string document;
        std::string signature;
        std::vector<PackageSignature::TrustedKey> keys;
        const char* reason;
    } cases[] = {
        {"a byte more", document + " ", *signature, trusted, "does not match"},
        {"a changed value", "{\"version\": 8}\n", *signature, trusted, "does not match"},
        {"another signature", document, otherSignature, trusted, "does not match"},
        {"an untrusted signer", document, *signature, {Trusted(stranger)}, "not trusted"},
        {"a package's signature header", document, "Zelvan package signature 1" + signature->substr(27), trusted,
         "damaged"},
        {"a line after it", document, *signature + "x\n", trusted, "damaged"},
        {"nothing", document, "", trusted, "damaged"},
    };
    for (const auto& c : cases) {
        // Only the reason is checked: every case must fail with the given text in its reason.
        const PackageSignature::Verdict verdict = PackageSignature::verifyDocument(c.document, c.signature, c.keys);
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << c.what << ": " << verdict.reason;
    }
}

}  // namespace
