// A package built from two trees, applied by a real update run, turns the old tree into the new
// one exactly; applied to a tree that is not the old one, it changes nothing.
#include "tools/mkpatch/PackageCheck.h"
#include "tools/mkpatch/UpdatePackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ManifestFixture.h"
#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/manifest/ProcessManifest.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// Deterministic pseudo-random bytes: the seed fixes the starting state and each byte advances it,
// so the same seed and size always give the same content, and slices of one blob can be shared
// between the old and new trees.
std::string Blob(int seed, std::size_t size) {
    std::string data(size, '\0');
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        // Each byte comes from bits 16 and up of the state; the cast to char keeps only the low
        // eight of those.
        c = static_cast<char>(state >> 16);
    }
    return data;
}

// 40000 bytes shared by both trees; slices of it make files that differ only by a small insertion
// or append, e.g. the new Sample is bytes 0 to 29999, then "new code", then bytes 30000 to 39999.
const std::string kBig = Blob(1, 40000);
// The nested application inside the main one; every file under this path belongs to the single
// bundle entry the first test checks.
const std::string kHelper = "Contents/Helpers/Helper.app/Contents/";

// Minimal property list whose CFBundleVersion the first test expects as the bundle's Version
// attribute, "2.0" from the new tree.
std::string HelperPlist(const char* version) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleVersion</key><string>") +
           version + "</string></dict></plist>\n";
}

// The installed tree. Together with BuildNew it covers a content edit (Info.plist, Sample), no
// change (same.txt), a mode-only change (mode.txt, 0644 to 0600), a removed file and folder, a
// file that only moves (English.lproj to en.lproj), three changed helper files, a retargeted link
// and a removed link.
void BuildOld(const std::string& root) {
    WriteFile(root + "/Contents/Info.plist", "version 1\n");
    WriteFile(root + "/Contents/MacOS/Sample", kBig, 0755);
    WriteFile(root + "/Contents/Resources/same.txt", "unchanged\n");
    WriteFile(root + "/Contents/Resources/mode.txt", "mode only\n", 0644);
    WriteFile(root + "/Contents/Resources/gone.txt", "removed\n");
    WriteFile(root + "/Contents/Old/inside.txt", "folder removed\n");
    WriteFile(root + "/Contents/Resources/English.lproj/help.html", kBig.substr(0, 5000));
    WriteFile(root + "/" + kHelper + "Info.plist", HelperPlist("1.0"));
    WriteFile(root + "/" + kHelper + "MacOS/Helper", kBig.substr(10000, 20000), 0755);
    WriteFile(root + "/" + kHelper + "Resources/z.dat", kBig.substr(0, 20000));
    // Relative target, so the link still resolves inside the copy that installOld makes at another
    // path.
    fs::create_symlink("same.txt", root + "/Contents/Resources/link");
    // Neither this link nor its target exists in the new tree, so applying the package must remove
    // both.
    fs::create_symlink("gone.txt", root + "/Contents/Resources/stale-link");
}

// The tree the package must produce; any path made by BuildOld but not written here is expected to
// be gone after the update.
void BuildNew(const std::string& root) {
    WriteFile(root + "/Contents/Info.plist", "version 2\n");
    // Inserts eight bytes at offset 30000 of the 40000-byte blob, giving a 40008-byte file that a
    // patch can express as a small edit.
    WriteFile(root + "/Contents/MacOS/Sample", kBig.substr(0, 30000) + "new code" + kBig.substr(30000), 0755);
    WriteFile(root + "/Contents/Resources/same.txt", "unchanged\n");
    WriteFile(root + "/Contents/Resources/mode.txt", "mode only\n", 0600);
    WriteFile(root + "/Contents/Resources/de.lproj/added.strings", "\"a\" = \"b\";\n");
    // Same bytes as the old English.lproj/help.html, so the manifest is expected to carry a RENAME
    // rather than new content.
    WriteFile(root + "/Contents/Resources/en.lproj/help.html", kBig.substr(0, 5000));  // moved, unchanged
    WriteFile(root + "/" + kHelper + "Info.plist", HelperPlist("2.0"));
    WriteFile(root + "/" + kHelper + "MacOS/Helper", kBig.substr(10000, 20000) + "more", 0755);
    WriteFile(root + "/" + kHelper + "Resources/z.dat", kBig.substr(0, 20000) + "more");
    // An empty folder that only the new tree has; the third test turns this path into a file to
    // make a change the package cannot express.
    fs::create_directories(root + "/Contents/Plugins");
    // Same link name as in the old tree, but pointing to a different target.
    fs::create_symlink("../Info.plist", root + "/Contents/Resources/link");
}

// Each test starts from freshly built old and new trees under its own TempDir, with options
// pointing at them; the package folder exists only once a test builds it.
class UpdatePackage : public ::testing::Test {
protected:
    void SetUp() override {
        SetENVsilentFlag(false);
        BuildOld(oldTree);
        BuildNew(newTree);
        options.oldTree = oldTree;
        options.newTree = newTree;
        options.outputDir = package;
        options.productName = "Sample Update";
        options.productCodes = {"SAMPLE-1"};
        // A service name paired with its plist path; the first test expects both in the manifest's
        // ServiceSet.
        options.services = {{"com.zelvan.helper", "/Library/LaunchDaemons/com.zelvan.helper.plist"}};
    }

    // A copy of the old tree where an installed application would be.
    std::string installOld() {
        const std::string app = tmp / "Applications/Sample.app";
        fs::create_directories(tmp / "Applications");
        // copy_symlinks copies links as links rather than the files they point to, so the install
        // matches the old tree link for link.
        fs::copy(oldTree, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return app;
    }

    // Applies the package to a tree through a whole update run.
    std::optional<int> apply(const std::string& app) {
        LoadConfigData config;
        ProcessManifest update(package + "/manifest.xml", tmp / "MendorApp_1", app, package, config);
        // performAction only starts the update; running the main run loop lets its work proceed
        // until the loop returns, after which outcome() holds the result. The tests expect 0 for a
        // completed update and 2 for one refused and rolled back.
        update.performAction(nullptr);
        platform::RunLoop::Main().run();
        return update.outcome();
    }

    TempDir tmp;
    // Members initialise in declaration order, so tmp exists before these paths are built from it.
    std::string oldTree = tmp / "old/Sample.app";
    std::string newTree = tmp / "new/Sample.app";
    std::string package = tmp / "package";
    mkpatch::PackageOptions options;
};

// Builds the package, checks what its manifest must contain, then applies it to an installed copy
// of the old tree and expects the result to match the new tree.
TEST_F(UpdatePackage, AppliedToTheOldTreeGivesTheNewTree) {
    std::string error;
    ASSERT_TRUE(mkpatch::BuildUpdatePackage(options, error)) << error;
    for (const char* name : {"config.xml", "manifest.xml", "Payload.cpio.gz"})
        EXPECT_TRUE(fs::exists(package + "/" + name));
    const std::string manifest = ReadFile(package + "/manifest.xml");
    EXPECT_NE(manifest.find("<Operation>PATCH</Operation>"), std::string::npos) << manifest;
    // Small edits of small files: the zstd format is the smaller, and the run below applies it.
    EXPECT_NE(manifest.find("<PatchFormat>ZDELTA01</PatchFormat>"), std::string::npos) << manifest;
    // The moved help.html must appear as a rename, not as a removal plus an addition.
    EXPECT_NE(manifest.find("<Operation>RENAME</Operation>"), std::string::npos) << manifest;
    auto document = platform::ParseXml(manifest).document;
    ASSERT_TRUE(document);
    EXPECT_EQ(document->root().singleElementValue("/Manifest/ServiceSet/Service/ServiceName"), "com.zelvan.helper");
    EXPECT_EQ(document->root().singleElementValue("/Manifest/ServiceSet/Service/FilePath"),
              "/Library/LaunchDaemons/com.zelvan.helper.plist");
    // The nested application's files come as one bundle entry, checked against its installed version.
    const auto bundles = document->evaluate("/Manifest/BundleSet/Bundle").nodes;
    // Only one nested application exists, so exactly one bundle entry is expected.
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0].attribute("Path"), "[INSTALLDIR]/" + kHelper + "Info.plist");
    EXPECT_EQ(bundles[0].attribute("Version"), "2.0");
    EXPECT_EQ(bundles[0].attribute("Verify"), "TRUE");
    // Info.plist, MacOS/Helper and Resources/z.dat all change under the helper, hence three File
    // children.
    EXPECT_EQ(document->evaluate("/Manifest/BundleSet/Bundle/File").nodes.size(), 3u);

    const std::string app = installOld();
    EXPECT_EQ(apply(app), 0);
    // An empty difference string means the two fingerprints agree.
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), TreeFingerprint(newTree)), "");
}

TEST_F(UpdatePackage, AppliedToAnotherTreeChangesNothing) {
    std::string error;
    ASSERT_TRUE(mkpatch::BuildUpdatePackage(options, error)) << error;
    // A file of the main set fails early; one of the nested bundle fails after the whole file set
    // and part of the bundle were applied, so all of that is rolled back.
    for (const std::string& changed : {std::string("Contents/MacOS/Sample"), kHelper + "Resources/z.dat"}) {
        SCOPED_TRACE(changed);
        // Each round starts from a fresh install so the first round's edit does not carry into the
        // second.
        fs::remove_all(tmp / "Applications");
        const std::string app = installOld();
        // Overwriting a file the package patches makes the install differ from the tree the
        // package was built for.
        WriteFile(app + "/" + changed, "a build the package was not made for", 0755);
        const auto before = TreeFingerprint(app);
        // Outcome 2 marks a refused update; the fingerprint taken before the run must still match
        // afterwards.
        EXPECT_EQ(apply(app), 2);
        EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), before), "");
    }
}

// A failed build reports a message naming the problem and leaves no manifest behind.
TEST_F(UpdatePackage, TreesThatCannotBeExpressedLeaveNoPackage) {
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* message;
    } cases[] = {
        {"folder becomes a file",
         [&] {
             // Contents/Plugins becomes a file in the new tree while the old tree gets a folder at
             // the same path, a change the package cannot express.
             fs::remove_all(newTree + "/Contents/Plugins");
             WriteFile(newTree + "/Contents/Plugins", "file");
             fs::create_directories(oldTree + "/Contents/Plugins");
         },
         "folder and file"},
        {"missing old tree", [&] { fs::remove_all(oldTree); }, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are rebuilt each round, since the previous case's damage would otherwise
        // remain.
        fs::remove_all(tmp / "old");
        fs::remove_all(tmp / "new");
        BuildOld(oldTree);
        BuildNew(newTree);
        c.damage();
        std::string error;
        EXPECT_FALSE(mkpatch::BuildUpdatePackage(options, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(package + "/manifest.xml"));
    }
}

TEST_F(UpdatePackage, VerifyJudgesATreeAsThePatcherWould) {
    std::string error;
    ASSERT_TRUE(mkpatch::BuildUpdatePackage(options, error)) << error;
    const std::string app = installOld();
    const struct {
        const char* name;
        std::function<void()> prepare;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"old tree", [] {}, 0, {"apply PATCH", "apply RENAME", "0 would fail"}},
        {"modified locally",
         [&] { WriteFile(app + "/Contents/MacOS/Sample", "local build", 0755); },
         1,
         {"FAIL  PATCH          [INSTALLDIR]/Contents/MacOS/Sample: changed locally", "1 would fail"}},
        {"updated tree",
         [&] { ASSERT_EQ(apply(app), 0); },
         0,
         {"done  PATCH", "done  RENAME", "0 would apply", "0 would fail"}},
    };
    // Every case resets the install, prepares it, and requires VerifyPackage to report the
    // expected status and lines while leaving the tree exactly as it found it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // installOld recreates the app at the same path, so the lambdas' captured app stays valid.
        fs::remove_all(app);
        installOld();
        c.prepare();
        const auto before = TreeFingerprint(app);
        testing::internal::CaptureStdout();
        EXPECT_EQ(mkpatch::VerifyPackage(package, app), c.status);
        const std::string output = testing::internal::GetCapturedStdout();
        for (const std::string& line : c.lines)
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), before), "");
    }
    // A payload file that does not match its manifest entry fails even without a tree.
    WriteFile(tmp / "payload/0001-x", "x");
    // Replaces the package's payload with one holding only this file, so the files the manifest
    // names are no longer in it.
    ASSERT_TRUE(PackPayload(tmp / "payload", package + "/Payload.cpio.gz"));
    testing::internal::CaptureStdout();
    // Passing no tree checks the package on its own.
    EXPECT_EQ(mkpatch::VerifyPackage(package, std::nullopt), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is missing"), std::string::npos);
    // The patcher reads operation names in any letter case, so verify must too.
    std::string manifest = ReadFile(package + "/manifest.xml");
    // Lower-cases the operation names while the payload stays mismatched, so "is missing" can be
    // reported again only if verify still treats lower-case operations as ones that need payload
    // files.
    for (const std::string name : {"ADD", "PATCH", "OVERWRITE"}) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string from = "<Operation>" + name + "<", to = "<Operation>" + lower + "<";
        for (std::size_t at = 0; (at = manifest.find(from, at)) != std::string::npos;)
            manifest.replace(at, from.size(), to);
    }
    // Confirms that every upper-case PATCH was rewritten before verifying.
    ASSERT_EQ(manifest.find("<Operation>PATCH<"), std::string::npos);
    WriteFile(package + "/manifest.xml", manifest);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mkpatch::VerifyPackage(package, std::nullopt), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is missing"), std::string::npos);
}

}  // namespace
