// The central property of the manifest engine: applying a manifest gives the new tree,
// applying it again changes nothing, and a failure at any entry followed by the rollback
// gives back the original tree exactly (contents, modes, owners, link targets, entries).
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

#include "ManifestFixture.h"
#include "patcher/manifest/ProcessManifest.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// Deterministic bytes: the same seed and size always give the same content, so the payload, the
// hand-built trees and the checksums agree. Each byte takes the bits of the state above its low
// 16.
std::string Blob(int seed, size_t size) {
    std::string data(size, '\0');
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return data;
}

const std::string kConfigOld = "mode=old\n", kConfigNew = "mode=new\nextra=1\n";
const std::string kDataOld = Blob(1, 20000);
// kDataNew is kDataOld with 3000 new bytes inserted at offset 15000, so data.patch maps between
// two versions that share a long prefix and suffix.
const std::string kDataNew = kDataOld.substr(0, 15000) + Blob(2, 3000) + kDataOld.substr(15000);
const std::string kHelperOld = Blob(3, 3000), kHelperNew = Blob(4, 3500);
const std::string kFontOld = Blob(5, 900), kFontNew = Blob(6, 1000);
const std::string kStringsOld = "\"Hello\" = \"Hello\";\n", kStringsNew = "\"Hello\" = \"Hi\";\n";
const std::string kSampleV1 = Blob(7, 8000), kSampleV2 = Blob(8, 8000);
// kSampleV3 inserts "patched" into kSampleV2 at offset 4000, so Sample.patch applies only on top
// of V2.
const std::string kSampleV3 = kSampleV2.substr(0, 4000) + "patched" + kSampleV2.substr(4000);

bool IsRoot() {
    return ::geteuid() == 0;
}

// Gives the entry to `user` when the test may change owners.
void Own(const std::string& path, const char* user) {
    // Owners are changed only as root. Otherwise the owner fields of both trees stay the running
    // user's and still compare equal.
    if (!IsRoot()) return;
    // -h changes the owner of a link itself rather than its target, and the path is single-quoted
    // for the shell.
    const std::string command = std::string("chown -h ") + user + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// The tree before the update: files with several modes and owners, relative symlinks, a framework
// whose Current link chains to a versioned binary, and the empty Obsolete folder.
void BuildOriginal(const std::string& app) {
    const std::string c = app + "/Contents";
    WriteFile(c + "/Info.plist", "plist v1\n");
    WriteFile(c + "/MacOS/Sample", kSampleV1, 0755);
    WriteFile(c + "/Resources/config.txt", kConfigOld);
    WriteFile(c + "/Resources/data.bin", kDataOld);
    WriteFile(c + "/Resources/old-name.txt", "to be renamed\n");
    WriteFile(c + "/Resources/fr.lproj/only.strings", kStringsOld);
    WriteFile(c + "/Resources/en.lproj/Localizable.strings", kStringsOld);
    WriteFile(c + "/Resources/font.otf", kFontOld, 0640);
    Own(c + "/Resources/font.otf", "daemon:daemon");
    WriteFile(c + "/Resources/touch.txt", "touch me\n");
    WriteFile(c + "/Resources/current.txt", "a file that becomes a link\n", 0600);
    fs::create_symlink("config.txt", c + "/Resources/alias");
    WriteFile(c + "/Frameworks/Kit.framework/Versions/A/Kit", Blob(9, 2000), 0755);
    fs::create_symlink("A", c + "/Frameworks/Kit.framework/Versions/Current");
    fs::create_symlink("Versions/Current/Kit", c + "/Frameworks/Kit.framework/Kit");
    WriteFile(c + "/PlugIns/Helper.app/Contents/Info.plist", "helper plist\n");
    WriteFile(c + "/PlugIns/Helper.app/Contents/MacOS/Helper", kHelperOld, 0700);
    Own(c + "/PlugIns/Helper.app/Contents/MacOS/Helper", "daemon");
    fs::create_directories(c + "/Obsolete");
}

// The same tree after the update, built by hand.
void BuildUpdated(const std::string& app) {
    // Starts from the original tree and applies by hand every change EveryOperation's manifest
    // makes, giving the fingerprint that applying the manifest must reach.
    BuildOriginal(app);
    const std::string c = app + "/Contents";
    WriteFile(c + "/Resources/config.txt", kConfigNew);
    WriteFile(c + "/Resources/data.bin", kDataNew);
    WriteFile(c + "/Resources/new/added.txt", "added\n");
    Own(c + "/Resources/new/added.txt", "nobody");
    fs::remove_all(c + "/Resources/fr.lproj");
    fs::remove(c + "/Resources/old-name.txt");
    WriteFile(c + "/Resources/renamed/new-name.txt", "to be renamed\n");
    WriteFile(c + "/Frameworks/Kit.framework/Versions/B/Kit", Blob(10, 2100), 0755);
    fs::remove(c + "/Frameworks/Kit.framework/Versions/Current");
    fs::create_symlink("B", c + "/Frameworks/Kit.framework/Versions/Current");
    // Overwritten files keep their owners.
    fs::remove(c + "/PlugIns/Helper.app/Contents/MacOS/Helper");
    WriteFile(c + "/PlugIns/Helper.app/Contents/MacOS/Helper", kHelperNew, 0755);
    Own(c + "/PlugIns/Helper.app/Contents/MacOS/Helper", "daemon");
    fs::remove(c + "/Resources/font.otf");
    WriteFile(c + "/Resources/font.otf", kFontNew);
    Own(c + "/Resources/font.otf", "daemon:daemon");
    WriteFile(c + "/Resources/fresh.txt", "fresh\n");
    fs::remove(c + "/Resources/alias");
    fs::remove(c + "/Resources/current.txt");
    fs::create_symlink("config.txt", c + "/Resources/current.txt");
    WriteFile(c + "/Resources/en.lproj/Localizable.strings", kStringsNew);
    fs::create_directories(c + "/EmptyNew");
    // fs::remove succeeds here because Obsolete is empty.
    fs::remove(c + "/Obsolete");
}

// Object files are named as the entries' objectName values. The two patches are produced by
// running the external bsdiff command, using tmp/from and tmp/to as scratch inputs overwritten on
// each pass.
void BuildPayload(const std::string& payload, TempDir& tmp) {
    WriteFile(payload + "/config.txt", kConfigNew);
    WriteFile(payload + "/added.txt", "added\n");
    WriteFile(payload + "/Kit", Blob(10, 2100));
    WriteFile(payload + "/Helper", kHelperNew);
    WriteFile(payload + "/font.otf", kFontNew);
    WriteFile(payload + "/fresh.txt", "fresh\n");
    WriteFile(payload + "/Localizable.strings", kStringsNew);
    WriteFile(payload + "/Sample", kSampleV2);
    const std::pair<std::string, std::string> patches[] = {{kDataOld, kDataNew}, {kSampleV2, kSampleV3}};
    const char* names[] = {"data.patch", "Sample.patch"};
    for (int i = 0; i < 2; ++i) {
        WriteFile(tmp / "from", patches[i].first);
        WriteFile(tmp / "to", patches[i].second);
        const std::string command = "bsdiff " + tmp / "from" + " " + tmp / "to" + " " + payload + "/" + names[i];
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
}

// One manifest entry and how to make it fail.
struct Step {
    // When breakIt is null, writeManifest breaks the entry by dropping its Operation instead.
    FileXml file;
    std::function<void(FileXml&)> breakIt;  // none: leave out its Operation
};

FileXml At(const char* operation, const char* folder, const char* name, std::optional<std::string> object = {}) {
    FileXml file;
    file.operation = operation;
    // Folders are written under the [INSTALLDIR] placeholder, so the same manifest targets
    // whatever app folder apply() passes.
    file.dir = std::string("[INSTALLDIR]/Contents/") + folder;
    file.defName = name;
    file.objectName = std::move(object);
    return file;
}

FileXml With(FileXml file, std::optional<std::string> before, std::optional<std::string> after) {
    file.before = std::move(before);
    file.after = std::move(after);
    return file;
}

// WrongAfter fails the check of the result and WrongBefore the check of the existing file.
// TouchAfterwards is used for removals, where no checksum check is available to break.
void WrongAfter(FileXml& file) {
    file.after = Md5Of("not this");
}
void WrongBefore(FileXml& file) {
    file.before = Md5Of("not this");
}
void TouchAfterwards(FileXml& file) {
    file.touch = "TRUE";
}

// Order matters: the en.lproj REMOVE is followed by an ADD of the same path with new content, and
// the link entries put their target in renameDir with an empty renameName.
std::vector<Step> EveryOperation() {
    FileXml rename = With(At("RENAME", "Resources", "old-name.txt"), std::nullopt, Md5Of("to be renamed\n"));
    rename.renameDir = "[INSTALLDIR]/Contents/Resources/renamed";
    rename.renameName = "new-name.txt";
    FileXml link = At("CREATELINK", "Frameworks/Kit.framework/Versions", "Current");
    link.renameDir = "B";
    link.renameName = "";
    FileXml linkOverFile = At("CREATELINK", "Resources", "current.txt");
    linkOverFile.renameDir = "config.txt";
    linkOverFile.renameName = "";
    FileXml added = With(At("ADD", "Resources/new", "added.txt", "added.txt"), std::nullopt, Md5Of("added\n"));
    // The owner is set only as root, matching Own in BuildUpdated.
    if (IsRoot()) added.userID = "nobody";
    FileXml kit =
        With(At("ADD", "Frameworks/Kit.framework/Versions/B", "Kit", "Kit"), std::nullopt, Md5Of(Blob(10, 2100)));
    kit.permission = "755";
    FileXml helper = With(At("OVERWRITE", "PlugIns/Helper.app/Contents/MacOS", "Helper", "Helper"), Md5Of(kHelperOld),
                          Md5Of(kHelperNew));
    helper.permission = "755";
    FileXml touched = At("TOUCH", "Resources", "touch.txt");
    touched.touch = "TRUE";
    return {
        {With(At("OVERWRITE", "Resources", "config.txt", "config.txt"), Md5Of(kConfigOld), Md5Of(kConfigNew)),
         WrongAfter},
        {With(At("PATCH", "Resources", "data.bin", "data.patch"), Md5Of(kDataOld), Md5Of(kDataNew)), WrongBefore},
        {added, WrongAfter},
        {At("REMOVE", "Resources/fr.lproj", "only.strings"), TouchAfterwards},
        {rename, WrongAfter},
        {kit, WrongAfter},
        {link,
         [](FileXml& f) {
             // The link is pointed at a missing target and then touched, which makes the entry
             // fail.
             f.renameDir = "Missing";
             f.touch = "TRUE";
         }},
        {helper, WrongAfter},
        {With(At("BLINDOVERWRITE", "Resources", "font.otf", "font.otf"), std::nullopt, Md5Of(kFontNew)), WrongAfter},
        {touched, [](FileXml& f) { f.defName = "no-such-file"; }},
        {With(At("OVERWRITE", "Resources", "fresh.txt", "fresh.txt"), Md5Of("never there"), Md5Of("fresh\n")),
         WrongAfter},
        {At("REMOVELINK", "Resources", "alias"), TouchAfterwards},
        {linkOverFile,
         [](FileXml& f) {
             f.renameDir = "Missing";
             f.touch = "TRUE";
         }},
        {At("REMOVE", "Resources/en.lproj", "Localizable.strings", "Localizable.strings"), TouchAfterwards},
        {With(At("ADD", "Resources/en.lproj", "Localizable.strings", "Localizable.strings"), std::nullopt,
              Md5Of(kStringsNew)),
         WrongAfter},
    };
}

// Directory entries are numbered after the file entries when writeManifest picks the one to break.
const std::vector<DirectoryXml> kDirectories = {
    {"ADD", "[INSTALLDIR]/Contents/EmptyNew"},
    {"REMOVE", "[INSTALLDIR]/Contents/Obsolete"},
};

class RoundTrip : public ::testing::Test {
protected:
    // The payload is built once per test; the app tree is built separately by resetTree.
    void SetUp() override { BuildPayload(payload, tmp); }

    // Writes the manifest with entry `broken` (counting files, then directories) made to fail.
    std::string writeManifest(const std::vector<Step>& steps, std::optional<size_t> broken) {
        std::vector<std::string> files, directories;
        for (size_t i = 0; i < steps.size(); ++i) {
            FileXml file = steps[i].file;
            // Comparing the optional to i is false when it holds nothing, so std::nullopt breaks
            // no entry, while steps.size() breaks the first directory entry.
            if (broken == i) steps[i].breakIt ? steps[i].breakIt(file) : void(file.operation.reset());
            files.push_back(file.text());
        }
        for (size_t i = 0; i < kDirectories.size(); ++i) {
            DirectoryXml directory = kDirectories[i];
            if (broken == steps.size() + i) directory.operation.reset();
            directories.push_back(directory.text());
        }
        const std::string path = tmp / "manifest.xml";
        WriteFile(path, ManifestText(files, {}, directories));
        return path;
    }

    std::string apply(const std::string& manifestPath, ProcessManifest& manifest) {
        // Each apply starts from an empty backup folder, so the journal holds only this run's
        // records.
        fs::remove_all(manifest.backupDir());
        fs::create_directories(manifest.backupDir());
        auto document = ProcessManifest::getRootNodeOfXMLGivenPath(manifestPath);
        if (!document) return "no document";
        return manifest.invokeAction(document->root(), app, payload, "/usr/bin", manifest.backupDir(), nullptr, false);
    }

    void resetTree() {
        // The whole Applications folder is removed first, so nothing from a previous run survives
        // into BuildOriginal.
        fs::remove_all(tmp / "Applications");
        BuildOriginal(app);
    }

    TempDir tmp;
    std::string app = tmp / "Applications/Sample.app";
    std::string payload = tmp / "payload";
};

TEST_F(RoundTrip, ApplyGivesTheNewTreeAndIsIdempotent) {
    BuildUpdated(tmp / "expected/Applications/Sample.app");
    const auto expected = TreeFingerprint(tmp / "expected/Applications");
    resetTree();
    const std::string manifestPath = writeManifest(EveryOperation(), std::nullopt);
    // The second run works on the already updated tree and must succeed and leave it unchanged.
    for (int run = 1; run <= 2; ++run) {
        ProcessManifest manifest(manifestPath, payload, app, "/usr/bin");
        ASSERT_EQ(apply(manifestPath, manifest), kUpdateResultSuccessful) << "run " << run;
        EXPECT_EQ(FingerprintDifferences(TreeFingerprint(tmp / "Applications"), expected), "") << "run " << run;
    }
}

TEST_F(RoundTrip, AFailureAtAnyEntryRollsBackToTheOriginalTree) {
    const std::vector<Step> steps = EveryOperation();
    resetTree();
    const auto original = TreeFingerprint(tmp / "Applications");
    // k covers the 15 file entries and then the 2 directory entries, breaking each one in turn.
    for (size_t k = 0; k < steps.size() + kDirectories.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(k + 1) + " fails");
        resetTree();
        const std::string manifestPath = writeManifest(steps, k);
        ProcessManifest manifest(manifestPath, payload, app, "/usr/bin");
        EXPECT_EQ(apply(manifestPath, manifest), kUpdateResultPermanentError);
        // Rollback replays the journal this same manifest object wrote during apply.
        EXPECT_EQ(manifest.performRollback(), kUpdateResultSuccessful);
        EXPECT_EQ(FingerprintDifferences(TreeFingerprint(tmp / "Applications"), original), "");
    }
}

TEST_F(RoundTrip, OnePathChangedTwiceIsUndoneInReverseOrder) {
    FileXml overwrite = With(At("OVERWRITE", "MacOS", "Sample", "Sample"), Md5Of(kSampleV1), Md5Of(kSampleV2));
    FileXml patch = With(At("PATCH", "MacOS", "Sample", "Sample.patch"), Md5Of(kSampleV2), Md5Of(kSampleV3));
    patch.permission = "755";
    const std::vector<Step> steps = {{overwrite, WrongAfter}, {patch, WrongAfter}};
    resetTree();
    const auto original = TreeFingerprint(tmp / "Applications");
    // Break the directory entry that follows, so both file entries are applied and undone.
    const std::string manifestPath = writeManifest(steps, steps.size());
    ProcessManifest manifest(manifestPath, payload, app, "/usr/bin");
    EXPECT_EQ(apply(manifestPath, manifest), kUpdateResultPermanentError);
    // After the failed run, both file entries have taken effect, so the file holds V3.
    EXPECT_EQ(ReadFile(app + "/Contents/MacOS/Sample"), kSampleV3);
    // The PATCH record's inverse expects V3 and restores V2, and the OVERWRITE record's inverse
    // expects V2 and restores V1, so the original tree returns only if the newest record is undone
    // first.
    EXPECT_EQ(manifest.performRollback(), kUpdateResultSuccessful);
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(tmp / "Applications"), original), "");
}

}  // namespace
