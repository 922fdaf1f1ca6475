// The mkpatch command as an author meets it: help, errors that name the argument, a summary,
// and refusals that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "ManifestFixture.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// The mkpatch program from this build tree, run as a separate process by every test below.
const std::string kMkpatch = ZELVAN_BINARY_DIR "/tools/mkpatch/mkpatch";

struct Result {
    int status;
    std::string out;  // stdout and stderr together
};

// Standard error is redirected into the pipe, so the expected text can be found in either stream.
Result RunMkpatch(const std::string& arguments) {
    const std::string command = kMkpatch + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A child ended by a signal rather than a normal exit reports -1, which matches no expected
    // status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The two trees differ in Info.plist and by one byte appended to data, so data becomes a patch
// entry. not-config.xml has a <Manifest> root and serves to test the refusal of a file given as
// --config.
TEST(MkpatchCommand, AnswersAnAuthorClearly) {
    TempDir tmp;
    WriteFile(tmp / "old/App.app/Contents/Info.plist", "1\n");
    WriteFile(tmp / "old/App.app/Contents/data", std::string(3000, 'a'));
    WriteFile(tmp / "new/App.app/Contents/Info.plist", "2\n");
    WriteFile(tmp / "new/App.app/Contents/data", std::string(3000, 'a') + "b");
    WriteFile(tmp / "not-config.xml", "<Manifest/>");
    const std::string trees = " --old " + tmp / "old" + " --new " + tmp / "new";
    // Within this table, status 0 is success, 2 is a usage error and 1 is any other refusal. Cases
    // run in order and depend on earlier ones: "list" and "verify" read the package built into a,
    // the second keygen finds v.key already present, and i is signed with v.key before it is
    // verified against v.pub and w.pub.
    const struct {
        std::string arguments;
        int status;
        std::string says;
        std::string createdOrNot;  // a path that must exist ("+path") or not ("-path")
    } cases[] = {
        {"--help", 0, "--bundle", ""},
        {"--version", 0, "mkpatch " ZELVAN_VERSION, ""},
        {"--olde x", 2, "--olde", ""},
        {"--old=" + tmp / "old" + " --new=" + tmp / "new" + " --out=" + tmp / "a" + " --code=X", 0, "PATCH",
         "+" + tmp / "a/manifest.xml"},
        {trees + " --out " + tmp / "b", 2, "--code is required", "-" + tmp / "b/manifest.xml"},
        {trees + " --out " + tmp / "c --config /etc/hostname", 1, "/etc/hostname", "-" + tmp / "c/manifest.xml"},
        {trees + " --out " + tmp / "c --config " + tmp / "not-config.xml", 1, "<Manifest>, not <PatcherConfig>",
         "-" + tmp / "c/manifest.xml"},
        {"--old " + tmp / "old --new " + tmp / "old --out " + tmp / "d --code X", 1, "nothing to update",
         "-" + tmp / "d/manifest.xml"},
        {trees + " --bundle " + tmp / "e.app --launcher " + tmp / "old --code X", 1, "not a launcher bundle",
         "-" + tmp / "e.app"},
        {trees + " --service nolabel --out " + tmp / "f --code X", 2, "--service nolabel", ""},
        {"list " + tmp / "a", 0, "PATCH          [INSTALLDIR]/App.app/Contents/data  patch", ""},
        {"verify " + tmp / "a --against " + tmp / "old", 0, "0 would fail", ""},
        {"verify " + tmp / "a --against " + tmp / "new", 0, "0 would apply", ""},
        {"verify " + tmp / "nowhere", 2, "no manifest.xml", ""},
        // Keys, signing and trust; a refused build leaves nothing behind.
        {"keygen " + tmp / "v.key " + tmp / "v.pub", 0, "key id", "+" + tmp / "v.pub"},
        {"keygen " + tmp / "v.key " + tmp / "w.pub", 1, "already exists", "-" + tmp / "w.pub"},
        {"keygen " + tmp / "w.key " + tmp / "w.pub", 0, "key id", "+" + tmp / "w.key"},
        {trees + " --out " + tmp / "g --code X --trust-key " + tmp / "v.pub", 2, "--trust-key", ""},
        {trees + " --bundle " + tmp / "h.app --code X --sign-key " + tmp / "v.pub", 1, "not an Ed25519 private key",
         "-" + tmp / "h.app"},
        {trees + " --bundle " + tmp / "h.app --code X --sign-key " + tmp / "w.key --trust-key " + tmp / "v.pub", 1,
         "not among the --trust-key keys", "-" + tmp / "h.app"},
        {trees + " --out " + tmp / "i --code X --sign-key " + tmp / "v.key", 0, "signed by",
         "+" + tmp / "i/Package.sig"},
        {"list " + tmp / "i", 0, "signed by", ""},
        {"verify " + tmp / "i --key " + tmp / "v.pub", 0, "signature good", ""},
        {"verify " + tmp / "i --key " + tmp / "w.pub", 1, "not trusted", ""},
        {"verify " + tmp / "a --key " + tmp / "v.pub", 1, "not signed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = RunMkpatch(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.out;
        // The expected text only has to appear somewhere in the combined output.
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        if (!c.createdOrNot.empty()) {
            // The first character gives the sign and the rest is the path.
            EXPECT_EQ(fs::exists(c.createdOrNot.substr(1)), c.createdOrNot[0] == '+');
        }
    }
}

// Every value is checked the way the patcher will read it; a refused one is a usage error that
// names its option, and nothing is written.
TEST(MkpatchCommand, RefusesValuesThePatcherWouldIgnoreOrMisread) {
    TempDir tmp;
    WriteFile(tmp / "old/App.app/Contents/Info.plist", "1\n");
    WriteFile(tmp / "new/App.app/Contents/Info.plist", "2\n");
    // Every case is added to this otherwise valid build, so each refusal comes from the one value
    // it adds.
    const std::string build = " --old " + tmp / "old" + " --new " + tmp / "new" + " --code X --out " + tmp / "out";
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"--space-target lots", "--space-target"},
        {"--space-system -5", "--space-system"},
        {"--space-system 1.5", "--space-system"},
        {"--space-target 99999999999", "--space-target"},
        {"--key-file App.app/Contents/MacOS/App", "--key-file"},
        {"--key-file [INSTALLDIR]/../etc/passwd", "--key-file"},
        {"--key-file [Nowhere]/x", "--key-file"},
        {"--running-app '('", "--running-app"},
        {"--running-app 'a[b'", "--running-app"},
        {"--old-version 2.1 --new-version 2.0", "--new-version 2.0 is not higher than --old-version 2.1"},
        {"--old-version 2.0 --new-version 2.0", "is not higher"},
        {"--old-version 1.x", "--old-version"},
        {"--new-version 1.2.3.4.5", "--new-version"},
        {"--token INSTALLDIR", "--token"},
        {"--service a=[Nowhere]/a.plist", "--service"},
        {"--release-notes " + tmp / "missing.md", "--release-notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = RunMkpatch(build + " " + c.arguments);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        // Nothing has been built into out yet, so its absence shows the refused run wrote nothing.
        // This is also why the passing run comes last.
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
    // Values the patcher reads as meant pass.
    const Result good = RunMkpatch(build +
                                   " --space-target 0 --space-system 2048 --key-file '[INSTALLDIR]/App.app' "
                                   "--key-file '[Library]/Fonts/x.ttf' --running-app '^App( Helper)?$' "
                                   "--old-version 1.9 --new-version 1.10 --service 'a=[Library]/a.plist'");
    EXPECT_EQ(good.status, 0) << good.out;
}

// Folders on the way to the output are made; an application without the version key the
// "already up to date" answer relies on is pointed out; release notes travel in the package.
TEST(MkpatchCommand, MakesOutputFoldersWarnsOfAMissingVersionKeyAndShipsReleaseNotes) {
    TempDir tmp;
    WriteFile(tmp / "old/App.app/Contents/Info.plist", "1\n");
    WriteFile(tmp / "new/App.app/Contents/Info.plist", "2\n");
    WriteFile(tmp / "notes.md", "# What is new\n\n- faster\n");
    // a/b/c does not exist yet, and every folder on the way must be created.
    const Result result = RunMkpatch("--old " + tmp / "old" + " --new " + tmp / "new" + " --code X --app-name App" +
                                     " --release-notes " + tmp / "notes.md" + " --out " + tmp / "a/b/c");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(fs::exists(tmp / "a/b/c/manifest.xml"));
    EXPECT_EQ(ReadFile(tmp / "a/b/c/ReleaseNotes.md"), "# What is new\n\n- faster\n");
    // The Info.plist files hold only "1" or "2", so they have no CFBundleVersion, and the warning
    // names the new tree's file.
    EXPECT_NE(result.out.find("warning: " + tmp / "new/App.app/Contents/Info.plist has no CFBundleVersion"),
              std::string::npos)
        << result.out;

    const Result bundle =
        RunMkpatch("--old " + tmp / "old" + " --new " + tmp / "new" + " --code X --bundle " + tmp / "x/y/Update.app");
    EXPECT_EQ(bundle.status, 0) << bundle.out;
    // The manifest sits inside the Mendor.app nested in the update bundle's resources.
    EXPECT_TRUE(fs::exists(tmp / "x/y/Update.app/Contents/Resources/Mendor.app/Contents/Resources/manifest.xml"));
    // A product code alone identifies no version: the package is made, with a warning.
    EXPECT_NE(bundle.out.find("warning: nothing identifies the installed version"), std::string::npos) << bundle.out;
    // Every machine gets the bundle: its programs are shipped without symbols or debug information,
    // and a launcher that is not the release build is named.
    const std::string release = std::string(ZELVAN_SOURCE_DIR) + "/build-release/bundles/Velmar.app";
    const bool released = fs::exists(release + "/Contents/MacOS/Velmar");
    const std::string launcher = released ? release : std::string(ZELVAN_BINARY_DIR) + "/bundles/Velmar.app";
    for (const char* program : {"/Contents/MacOS/Velmar", "/Contents/Resources/Mendor.app/Contents/MacOS/Mendor"}) {
        // Each program shipped in the bundle must be smaller than the launcher's copy it came
        // from.
        EXPECT_LT(fs::file_size(tmp / "x/y/Update.app" + program), fs::file_size(launcher + program)) << program;
    }
    // A debug build and a development build with optimisation are named apart; either is noted.
    const std::string note = "note: the launcher " + launcher + " is a ";
    const bool noted = bundle.out.find(note + "development build") != std::string::npos ||
                       bundle.out.find(note + "debug build") != std::string::npos;
    // The development or debug note must appear exactly when the launcher is not the release
    // build.
    EXPECT_EQ(noted, !released) << bundle.out;
}

// A release is published with one command; a refused one leaves the feed exactly as it was, and
// every accepted one raises the feed's version.
TEST(MkpatchCommand, PublishesReleasesAndRefusesWithoutTouchingTheFeed) {
    TempDir tmp;
    // Builds an Info.plist whose CFBundleVersion is the given version, so each tree names its
    // version.
    const auto plist = [](const char* version) {
        return std::string("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>") +
               version + "</string></dict></plist>\n";
    };
    for (const char* version : {"1.0", "1.1", "2.0"}) {
        WriteFile(tmp / (std::string(version) + "/App.app/Contents/Info.plist"), plist(version));
        WriteFile(tmp / (std::string(version) + "/App.app/Contents/data"), std::string(5000, 'a') + version);
    }
    // This tree has no Info.plist, so it names no version.
    WriteFile(tmp / "none/App.app/Contents/data", "x");
    ASSERT_EQ(RunMkpatch("keygen " + tmp / "v.key " + tmp / "v.pub").status, 0);
    const std::string feed = tmp / "feed";
    const std::string common = " --code X --app-name App --sign-key " + tmp / "v.key";
    // One publish takes 2.0 as new and both 1.0 and 1.1 as old.
    const Result first =
        RunMkpatch("publish " + feed + " --new " + tmp / "2.0 --old " + tmp / "1.0 --old " + tmp / "1.1" + common);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("feed version 1"), std::string::npos) << first.out;
    // The feed and its signature are kept so that each refusal below can be checked against them
    // byte for byte.
    const std::string published = ReadFile(feed + "/feed.json");
    const std::string signature = ReadFile(feed + "/feed.json.sig");
    EXPECT_NE(published.find("\"from\": \"1.1\""), std::string::npos);
    // The first publish must also produce a full package entry alongside the one from 1.1.
    EXPECT_NE(published.find("\"full\": true"), std::string::npos);

    const struct {
        std::string arguments;
        int status;
        std::string says;
    } refusals[] = {
        {"publish " + feed + " --new " + tmp / "1.0 --old " + tmp / "1.1" + common, 1, "is not older than 1.0"},
        {"publish " + feed + " --new " + tmp / "2.0 --old " + tmp / "none" + common, 1, "names no version"},
        {"publish " + feed + " --new " + tmp / "2.0 --sign-key " + tmp / "v.key", 2, "--code is required"},
        {"publish " + feed + " --new " + tmp / "2.0 --code X --sign-key " + tmp / "v.pub", 1, "private key"},
        {"publish " + feed + " --new " + tmp / "2.0 --rollout-days 400" + common, 2, "--rollout-days"},
    };
    // Each refusal must leave both feed.json and its signature exactly as the first publish wrote
    // them.
    for (const auto& c : refusals) {
        const Result result = RunMkpatch(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.out;
        EXPECT_NE(result.out.find(c.says), std::string::npos) << c.arguments << "\n" << result.out;
        EXPECT_EQ(ReadFile(feed + "/feed.json"), published) << c.arguments;
        EXPECT_EQ(ReadFile(feed + "/feed.json.sig"), signature) << c.arguments;
    }
    // This second accepted publish adds a critical release on the beta channel.
    const Result beta = RunMkpatch("publish " + feed + " --new " + tmp / "2.0 --channel beta --critical" + common);
    ASSERT_EQ(beta.status, 0) << beta.out;
    const std::string both = ReadFile(feed + "/feed.json");
    // The feed's version rises from 1 to 2 with this second accepted publish.
    EXPECT_NE(both.find("\"version\": 2\n"), std::string::npos) << both;
    EXPECT_NE(both.find("\"channel\": \"stable\""), std::string::npos) << "the stable release stays";
    EXPECT_NE(both.find("\"critical\": true"), std::string::npos);
}

}  // namespace
