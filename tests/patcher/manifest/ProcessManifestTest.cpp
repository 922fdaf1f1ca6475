/*
 * Tests ProcessManifest by walking manifests built with ManifestFixture. The payload holds a.txt
 * to d.txt, each containing "content of <name>", and the entries copy them into the sample
 * application's Contents/Resources. walk writes the manifest to a file, makes a fresh
 * ProcessManifest and its backup folder, parses the manifest and calls invokeAction on its root,
 * returning the result string. The cases cover required fields and skipped entries, localized
 * names, bundle version gating and cancelling through a ProgressWindowController. They also cover
 * progress and undo counts, paths that leave their folder, linked folders, unknown patch formats
 * and replaying the rollback journal.
 */
#include "patcher/manifest/ProcessManifest.h"

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ManifestFixture.h"
#include "patcher/core/Environment.h"
#include "patcher/core/ProgressWindowController.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// Builds an ADD entry whose expected MD5 is that of the content SetUp writes, so it succeeds as it
// stands. A test makes an entry fail by changing "after" to another hash.
FileXml Add(const std::string& name) {
    FileXml file;
    file.operation = "ADD";
    file.objectName = name;
    file.dir = "[INSTALLDIR]/Contents/Resources";
    file.defName = name;
    file.after = Md5Of("content of " + name);
    return file;
}

class Walker : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            WriteFile(payload + "/" + name, std::string("content of ") + name);
        }
        fs::create_directories(app + "/Contents/Resources");
    }

    // Each call replaces the previous ProcessManifest, so performRollback afterwards acts on the
    // last walk. "no document" marks a manifest that did not parse.
    std::string walk(const std::string& manifestText, ProgressWindowController* progress = nullptr) {
        WriteFile(tmp / "manifest.xml", manifestText);
        manifest = std::make_unique<ProcessManifest>(tmp / "manifest.xml", payload, app, "/usr/bin");
        fs::create_directories(manifest->backupDir());
        document = ProcessManifest::getRootNodeOfXMLGivenPath(tmp / "manifest.xml");
        if (!document) return "no document";
        return manifest->invokeAction(document->root(), app, payload, "/usr/bin", manifest->backupDir(), progress,
                                      false);
    }

    // Checks only the Resources folder, under the name the entry installs.
    bool added(const std::string& name) const { return fs::exists(app + "/Contents/Resources/" + name); }

    TempDir tmp;
    std::string app = tmp / "Applications/Sample.app";
    std::string payload = tmp / "payload";
    std::unique_ptr<ProcessManifest> manifest;
    std::optional<platform::XmlDocument> document;
};

TEST_F(Walker, RequiredFieldsAndTheSkipRule) {
    FileXml noOperation = Add("b.txt");
    noOperation.operation.reset();
    FileXml noDestination = Add("b.txt");
    noDestination.dir.reset();
    noDestination.defName.reset();
    FileXml noFolder = Add("b.txt");
    noFolder.dir.reset();
    FileXml noName = Add("b.txt");
    noName.defName.reset();
    FileXml twoOperations = Add("b.txt");
    // This text ends the ObjectName element early and opens a second Operation, so the entry
    // carries two Operation children.
    twoOperations.objectName = "b.txt</ObjectName><Operation>ADD</Operation><ObjectName>b.txt";
    const struct {
        const char* name;
        std::string manifest;
        std::string_view result;
        // secondDone says whether the c.txt entry still ran. A missing required field stops the
        // walk before it, while a missing file name only skips its own entry.
        bool secondDone;
    } cases[] = {
        {"missing Operation", ManifestText({noOperation.text(), Add("c.txt").text()}), kUpdateResultPermanentError,
         false},
        {"two Operation children", ManifestText({twoOperations.text(), Add("c.txt").text()}),
         kUpdateResultPermanentError, false},
        {"missing DestinationPath", ManifestText({noDestination.text(), Add("c.txt").text()}),
         kUpdateResultPermanentError, false},
        {"DestinationPath without a folder", ManifestText({noFolder.text(), Add("c.txt").text()}),
         kUpdateResultPermanentError, false},
        {"no file name skips the entry", ManifestText({noName.text(), Add("c.txt").text()}), kUpdateResultSuccessful,
         true},
        {"directory without Operation",
         ManifestText({Add("c.txt").text()}, {}, {DirectoryXml{std::nullopt, "/x"}.text()}),
         kUpdateResultPermanentError, true},
        {"directory without DirectoryBase",
         ManifestText({Add("c.txt").text()}, {}, {DirectoryXml{"ADD", std::nullopt}.text()}),
         kUpdateResultPermanentError, true},
        {"no entries at all", ManifestText({}), kUpdateResultSuccessful, false},
    };
    // b.txt is never added in any case, whether its entry was rejected or skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The application folder is removed so each case starts without files installed by the one
        // before.
        fs::remove_all(app);
        EXPECT_EQ(walk(c.manifest), c.result);
        EXPECT_FALSE(added("b.txt"));
        EXPECT_EQ(added("c.txt"), c.secondDone);
    }
}

TEST_F(Walker, LocalizedFileNameOfTheInstallLanguageWins) {
    const struct {
        const char* language;
        const char* expected;
    } cases[] = {{"fr", "Bonjour.txt"}, {"en", "Hello.txt"}, {"de", "a.txt"}};
    for (const auto& c : cases) {
        SetENVinstallLanguage(c.language);
        fs::remove_all(app);
        FileXml file = Add("a.txt");
        file.localizedNames = {{"en", "Hello.txt"}, {"fr", "Bonjour.txt"}};
        EXPECT_EQ(walk(ManifestText({file.text()})), kUpdateResultSuccessful);
        EXPECT_TRUE(added(c.expected)) << c.language;
    }
    // The install language is shared state, so it is set back to "en" for the tests that follow.
    SetENVinstallLanguage("en");
}

// The plist reports CFBundleVersion 2.0. A bundle's files are skipped only when Verify is set and
// the stated version is lower: 1.0 with "TRUE" is skipped, while 2.0, 3.0, Verify "false" and a
// missing version file all apply.
TEST_F(Walker, BundleVersionDecidesWhetherItsFilesAreApplied) {
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleVersion</key><string>2.0</string></dict></plist>\n";
    const struct {
        const char* versionFile;
        const char* version;
        const char* verify;
        bool applied;
    } cases[] = {
        {"Info.plist", "1.0", "TRUE", false},   {"Info.plist", "1.0", "false", true},
        {"Info.plist", "3.0", "true", true},    {"Info.plist", "2.0", "TRUE", true},
        {"Missing.plist", "1.0", "TRUE", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(app);
        WriteFile(app + "/Contents/Info.plist", plist);
        const std::string bundle = std::string("<Bundle Path=\"[INSTALLDIR]/Contents/") + c.versionFile +
                                   "\" Version=\"" + c.version + "\" Verify=\"" + c.verify + "\">\n      " +
                                   Add("a.txt").text() + "\n      " + Add("b.txt").text() + "\n    </Bundle>";
        // Skipping a bundle still ends the walk as a success.
        EXPECT_EQ(walk(ManifestText({}, {bundle})), kUpdateResultSuccessful);
        EXPECT_EQ(added("a.txt") && added("b.txt"), c.applied) << c.version << " " << c.verify << " " << c.versionFile;
    }
}

TEST_F(Walker, ConfirmedCancelStopsBeforeTheNextEntry) {
    const std::string manifestText =
        ManifestText({Add("a.txt").text(), Add("b.txt").text(), Add("c.txt").text(), Add("d.txt").text()});
    const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt"};
    // k=1 cancels before the walk. For k=3 the cancel comes while b.txt (item 1) is reported, so
    // a.txt and b.txt are added, and c.txt and d.txt are not.
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("cancelled before entry " + std::to_string(k));
        fs::remove_all(app);
        ProgressWindowController window;
        auto cancel = [&window] {
            window.cancelButtonClicked();
            // Answering the sheet with the alternate button confirms the cancel.
            window.cancelSheetClosed(ProgressWindowController::kAlternateButton);
        };
        if (k == 1) cancel();
        // Entry k-1 is reported with the value k-2, just before it is performed.
        window.setRedrawHandler([&](const ProgressWindowController::View& view) {
            if (view.item == k - 2) cancel();
        });
        EXPECT_EQ(walk(manifestText, &window), kUpdateResultUserCancelled);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(added(names[i]), i < k - 1) << names[i];
        // After a confirmed cancel the window no longer offers its cancel button.
        EXPECT_FALSE(window.view().cancelButtonEnabled);
    }
}

TEST_F(Walker, CancelAnsweredContinueWaitsThenGoesOn) {
    ProgressWindowController window;
    // The cancel sheet is left open, so the walk started on the next line has to wait for an
    // answer.
    window.cancelButtonClicked();
    std::string result;
    std::thread walker([&] { result = walk(ManifestText({Add("a.txt").text(), Add("b.txt").text()}), &window); });
    // The 100 ms pause gives the walker time to do work if it were not waiting, so the check below
    // can see that it did none.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(added("a.txt")) << "nothing is done while the sheet is open";
    // The default button answers "continue": the walk resumes and completes both entries.
    window.cancelSheetClosed(ProgressWindowController::kDefaultButton);
    walker.join();
    EXPECT_EQ(result, kUpdateResultSuccessful);
    EXPECT_TRUE(added("a.txt") && added("b.txt"));
}

TEST_F(Walker, ProgressCountsAliasesAndTheUndoCountsItsOwnChanges) {
    FileXml broken = Add("c.txt");
    // The c.txt entry gets a hash that does not match the payload, so it fails after a.txt and
    // b.txt.
    broken.after = Md5Of("something else");
    ProgressWindowController window;
    std::vector<std::pair<int, double>> shown;  // item, bar
    bool forward = true;
    window.setRedrawHandler([&](const ProgressWindowController::View& view) {
        // A slow machine may also draw during an entry; its first picture is the one judged.
        if (forward && !shown.empty() && shown.back().first == view.item) return;
        // Records item and bar fraction. Forward, only the first picture per item is kept, while
        // the rollback keeps every redraw.
        shown.emplace_back(view.item, view.value / view.maxValue);
    });
    EXPECT_EQ(walk(ManifestText({Add("a.txt").text(), Add("b.txt").text(), broken.text()}, {}, {}, 2), &window),
              kUpdateResultPermanentError);
    // Five nodes are counted, although only three file entries are listed.
    EXPECT_EQ(manifest->totalNodesCount(), 5);
    EXPECT_EQ(window.view().countText, "Progress count");  // the key: no strings file here
    // Forward, the bar follows the work of the entries, which are alike.
    ASSERT_EQ(shown.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // With five nodes, entry i shows a bar of i/5: for entry 2 it is 0.4, inside [0.4, 0.5).
        EXPECT_EQ(shown[i].first, i);
        EXPECT_GE(shown[i].second, 0.2 * i);
        EXPECT_LT(shown[i].second, 0.2 * i + 0.1);
    }
    shown.clear();
    forward = false;
    // The rollback reports to the window attached here, not to the one passed to walk.
    manifest->setProgressController(&window);
    EXPECT_EQ(manifest->performRollback(), kUpdateResultSuccessful);
    // The failed entry's undo was journaled ahead of it: three changes to undo, counted up from
    // an empty bar once the window has said that it undoes.
    EXPECT_EQ(window.view().maxValue, 3.0);
    EXPECT_EQ(shown, (std::vector<std::pair<int, double>>{{2, 0}, {0, 0}, {1, 1 / 3.0}, {2, 2 / 3.0}}));
    EXPECT_EQ(window.view().countText, "Undo count");
    EXPECT_FALSE(added("a.txt") || added("b.txt") || added("c.txt"));
}

// An update writes as root: no path of the package may lead outside the folder its token names.
TEST_F(Walker, PathsThatLeaveTheirFolderAreRefusedAndNothingOutsideChanges) {
    const std::string outside = tmp / "outside";
    fs::create_directories(outside);
    WriteFile(outside + "/victim", "not the update's\n");
    // The application lies at tmp/Applications/Sample.app, so "../.." from it reaches tmp, and
    // this folder resolves to tmp/outside.
    const std::string fromApp = "[INSTALLDIR]/../../outside";
    auto with = [](auto change) {
        FileXml file = Add("a.txt");
        change(file);
        return file.text();
    };
    const struct {
        const char* name;
        std::string entry;
    } cases[] = {
        {"token then ..", with([&](FileXml& f) { f.dir = fromApp; })},
        {"absolute folder", with([&](FileXml& f) { f.dir = outside; })},
        {"unknown token", with([&](FileXml& f) { f.dir = "[Nowhere]/x"; })},
        {"file name with ..", with([&](FileXml& f) { f.defName = "../../../../outside/a.txt"; })},
        {"object name with ..", with([&](FileXml& f) { f.objectName = "../outside/victim"; })},
        {"rename target outside",
         [&] {
             FileXml f = Add("a.txt");
             f.operation = "RENAME";
             f.objectName.reset();
             f.renameDir = fromApp;
             f.renameName = "victim";
             return f.text();
         }()},
    };
    // Every path is refused as a permanent error, the victim is unchanged and nothing new appears
    // beside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(ManifestText({c.entry})), kUpdateResultPermanentError);
        EXPECT_EQ(ReadFile(outside + "/victim"), "not the update's\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
    }
    // A directory entry aimed through the same escape is refused too, and its folder is not
    // created.
    EXPECT_EQ(walk(ManifestText({}, {}, {DirectoryXml{"ADD", fromApp + "/made"}.text()})), kUpdateResultPermanentError);
    EXPECT_FALSE(fs::exists(outside + "/made"));
}

// A folder of the application replaced by a link to another place: the entry fails before it
// writes anything there, and the rollback puts back what the run changed before.
TEST_F(Walker, ALinkedFolderInsideTheApplicationIsNotWrittenThrough) {
    const std::string outside = tmp / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, app + "/Contents/Linked");
    FileXml through = Add("b.txt");
    through.dir = "[INSTALLDIR]/Contents/Linked/deeper";
    // a.txt is installed first. The second entry fails because its folder runs through the Linked
    // link.
    EXPECT_EQ(walk(ManifestText({Add("a.txt").text(), through.text()})), kUpdateResultPermanentError);
    EXPECT_TRUE(fs::is_empty(outside));
    // The rollback removes a.txt, which the failed run had added.
    EXPECT_EQ(manifest->performRollback(), kUpdateResultSuccessful);
    EXPECT_FALSE(added("a.txt"));
}

// A patch format this patcher does not know is refused, never read as another one.
TEST_F(Walker, AnUnknownPatchFormatIsRefused) {
    FileXml patch = Add("a.txt");
    patch.operation = "PATCH";
    patch.patchFormat = "VCDIFF01";
    // "VCDIFF01" is not a format this patcher knows, so the entry fails and nothing is installed.
    EXPECT_EQ(walk(ManifestText({patch.text()})), kUpdateResultPermanentError);
    EXPECT_FALSE(added("a.txt"));
}

// A folder its owner moves away while a rollback runs: the undo finds nothing there, and a later
// replay, with the folder back, still does it.
TEST_F(Walker, AnUndoWhoseFolderWasMissingIsDoneAgainLater) {
    const std::string resources = app + "/Contents/Resources", other = app + "/Contents/Other";
    fs::create_directories(other);
    fs::create_directories(tmp / "outside");
    FileXml inOther = Add("b.txt");
    inOther.dir = "[INSTALLDIR]/Contents/Other";
    FileXml failing = Add("c.txt");
    failing.after = Md5Of("not what the payload holds");
    // a.txt and b.txt are installed into two different folders before c.txt fails on its hash.
    EXPECT_EQ(walk(ManifestText({Add("a.txt").text(), inOther.text(), failing.text()})), kUpdateResultPermanentError);
    ASSERT_TRUE(added("a.txt"));

    fs::rename(resources, resources + ".aside");
    fs::rename(other, other + ".aside");
    // The folder holding b.txt is replaced by a link, so undoing b.txt is refused and this replay
    // fails. The undo of a.txt meanwhile finds its folder moved away.
    fs::create_directory_symlink(tmp / "outside", other);  // refused: this replay fails
    EXPECT_EQ(manifest->performRollback(), kUpdateResultPermanentError);

    fs::rename(resources + ".aside", resources);
    fs::remove(other);
    fs::rename(other + ".aside", other);
    // With both folders back the same journal is replayed again. Both undos now happen, and
    // nothing ever reached the outside folder.
    EXPECT_EQ(manifest->performRollback(), kUpdateResultSuccessful);
    EXPECT_FALSE(added("a.txt"));
    EXPECT_FALSE(fs::exists(other + "/b.txt"));
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

TEST_F(Walker, RollbackWithoutJournalSucceedsAndADamagedOneFails) {
    WriteFile(tmp / "manifest.xml", ManifestText({}));
    ProcessManifest manifest(tmp / "manifest.xml", payload, app, "/usr/bin");
    // With no journal in the backup folder there is nothing to undo, and the rollback succeeds.
    EXPECT_EQ(manifest.performRollback(), kUpdateResultSuccessful);
    WriteFile(manifest.backupDir() + "/RollBack.journal", "\x01\x02 not xml at all");
    // A journal that is not XML fails the rollback instead of being ignored.
    EXPECT_EQ(manifest.performRollback(), kUpdateResultPermanentError);
}

}  // namespace
