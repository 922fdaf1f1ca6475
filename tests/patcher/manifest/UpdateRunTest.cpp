// A whole update run: payload unpacked from a real archive, the walk on the worker thread, the
// end on the main run loop, rollback on failure or cancellation, payload folder removed.
#include <gtest/gtest.h>

#include <filesystem>

#include "ManifestFixture.h"
#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/manifest/ProcessManifest.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// Builds an entry for [INSTALLDIR]/Contents/Resources. object is the payload member, name is the
// installed file name, and before is the checksum the existing file must have, empty for an ADD.
FileXml Entry(const std::string& operation, const std::string& object, const std::string& name,
              const std::optional<std::string>& before, const std::string& after) {
    FileXml file;
    file.operation = operation;
    file.objectName = object;
    file.dir = "[INSTALLDIR]/Contents/Resources";
    file.defName = name;
    file.before = before;
    file.after = after;
    return file;
}

// Replaces old.txt, whose content is "old", with the payload's old-v2.txt, whose content is "old
// v2".
const std::string kOverwrite = Entry("OVERWRITE", "old-v2.txt", "old.txt", Md5Of("old"), Md5Of("old v2")).text();
const std::string kAdd = Entry("ADD", "added.txt", "added.txt", std::nullopt, Md5Of("added")).text();
// The payload's file does not have the checksum the entry expects.
const std::string kBroken = Entry("ADD", "added.txt", "broken.txt", std::nullopt, Md5Of("other")).text();

// Collects the reporter's calls in order, along with how often history was written and whether it
// was released.
struct Reports {
    std::vector<std::string> calls;
    int historyEntries = 0;
    bool historyReleased = false;
};

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override {
        SetENVsilentFlag(false);
        WriteFile(app + "/Contents/Resources/keep.txt", "keep");
        WriteFile(app + "/Contents/Resources/old.txt", "old");
        // Fingerprinted before any run, so rollback results can be compared against the untouched
        // app tree.
        original = TreeFingerprint(app);
        WriteFile(tmp / "payload-src/old-v2.txt", "old v2");
        WriteFile(tmp / "payload-src/added.txt", "added");
        fs::create_directories(resources);
        // The archive holds old-v2.txt and added.txt; big.bin is added later by one test.
        ASSERT_TRUE(PackPayload(tmp / "payload-src", resources + "/Payload.cpio.gz"));
    }

    // The first callback yields the mode and the second counts writes and returns writes. The
    // third marks history as released.
    PatchHistoryAccess history(std::optional<int> mode, bool writes) {
        return {[mode] { return mode; },
                [this, writes](const std::string& manifestPath) {
                    EXPECT_EQ(manifestPath, tmp / "manifest.xml");
                    ++reports.historyEntries;
                    return writes;
                },
                [this] { reports.historyReleased = true; }};
    }

    // The four callbacks are kept in the order up to date, cancelled, failed and cleanup.
    UpdateReporter reporter() {
        return {[this](const std::string&) { reports.calls.push_back("up to date"); },
                [this] { reports.calls.push_back("cancelled"); },
                [this](const std::string& message) { reports.calls.push_back("failed: " + message); },
                [this] { reports.calls.push_back("cleanup"); }};
    }

    // Runs the update to its end; none when it never started.
    std::optional<int> run(const std::string& manifestText, PatchHistoryAccess access = {},
                           ProgressWindowController* progress = nullptr) {
        WriteFile(tmp / "manifest.xml", manifestText);
        // The constructor already unpacks the named payload members and makes the backup folder,
        // as the checks before performAction show.
        ProcessManifest update(tmp / "manifest.xml", payloadDir, app, resources, config, std::move(access), reporter());
        // Only the payload members the manifest names are unpacked.
        EXPECT_EQ(fs::exists(payloadDir + "/added.txt"),
                  manifestText.find("<ObjectName>added.txt</ObjectName>") != std::string::npos);
        EXPECT_TRUE(fs::is_directory(update.backupDir()));
        update.performAction(progress);
        platform::RunLoop::Main().run();
        return update.outcome();
    }

    TempDir tmp;
    std::string app = tmp / "Applications/Sample.app";
    std::string resources = tmp / "Mendor.app/Contents/Resources";
    std::string payloadDir = tmp / "MendorApp_1";
    LoadConfigData config;
    std::map<std::string, std::string> original;
    Reports reports;
};

TEST_F(UpdateRun, SuccessLeavesTheNewTreeRecordsThePatchAndRemovesThePayload) {
    // Outcome 0, with one history entry written and then released.
    EXPECT_EQ(run(ManifestText({kOverwrite, kAdd}), history(0, true)), 0);
    EXPECT_EQ(ReadFile(app + "/Contents/Resources/old.txt"), "old v2");
    EXPECT_EQ(ReadFile(app + "/Contents/Resources/added.txt"), "added");
    EXPECT_FALSE(fs::exists(payloadDir));
    EXPECT_EQ(reports.historyEntries, 1);
    EXPECT_TRUE(reports.historyReleased);
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"up to date", "cleanup"}));
}

TEST_F(UpdateRun, OutcomeRollbackAndReportByHowTheRunEnded) {
    const struct {
        const char* name;
        std::string manifest;
        std::optional<int> mode;
        bool historyWrites;
        int outcome;
        int historyEntries;
        std::string report;
    } cases[] = {
        {"failing entry", ManifestText({kOverwrite, kAdd, kBroken}), 0, true, 2, 0, "failed: Error while updating"},
        {"history not written", ManifestText({kOverwrite, kAdd}), 2, false, 1, 1, "cancelled"},
        {"repair mode records nothing", ManifestText({kOverwrite}), 1, true, 0, 0, "up to date"},
        {"no history", ManifestText({kOverwrite}), std::nullopt, true, 0, 0, "up to date"},
        {"empty manifest", ManifestText({}), 0, true, 0, 1, "up to date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app);
        WriteFile(app + "/Contents/Resources/keep.txt", "keep");
        WriteFile(app + "/Contents/Resources/old.txt", "old");
        reports = {};
        EXPECT_EQ(run(c.manifest, history(c.mode, c.historyWrites)), c.outcome);
        EXPECT_EQ(reports.historyEntries, c.historyEntries);
        EXPECT_EQ(reports.calls, (std::vector<std::string>{c.report, "cleanup"}));
        EXPECT_FALSE(fs::exists(payloadDir));
        // The tree differs only after a successful run with at least one entry; for example,
        // repair mode changes old.txt.
        const bool changed = c.outcome == 0 && c.manifest != ManifestText({});
        EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), original).empty(), !changed);
    }
}

TEST_F(UpdateRun, CancellingBetweenEntriesRollsBackWhatWasDone) {
    ProgressWindowController progress;
    // At item 1 this clicks cancel and closes the sheet with the alternate button, which ends the
    // run as cancelled.
    progress.setRedrawHandler([&progress](const ProgressWindowController::View& view) {
        if (view.item != 1) return;
        progress.cancelButtonClicked();
        progress.cancelSheetClosed(ProgressWindowController::kAlternateButton);
    });
    // Outcome 1. The overwrite already done is undone, and nothing reaches history.
    EXPECT_EQ(run(ManifestText({kOverwrite, kAdd, kAdd}), history(0, true), &progress), 1);
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), original), "");
    EXPECT_EQ(reports.historyEntries, 0);
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"cancelled", "cleanup"}));
    EXPECT_FALSE(fs::exists(payloadDir));
    EXPECT_TRUE(progress.view().closed);
}

TEST_F(UpdateRun, ACancelDuringALongEntryStopsItAndUndoesTheRun) {
    // 6 << 20 is 6,291,456 bytes, which keeps the entry under way long enough for the cancel to
    // land inside it.
    const std::string bigContent(6 << 20, 'b');
    WriteFile(tmp / "payload-src/big.bin", bigContent);
    ASSERT_TRUE(PackPayload(tmp / "payload-src", resources + "/Payload.cpio.gz"));
    ProgressWindowController progress;
    std::vector<ProgressWindowController::View> shown;
    progress.setRedrawHandler([&](const ProgressWindowController::View& view) {
        shown.push_back(view);
        // The userCancelUpdate check makes the cancel happen only once, although redraws continue
        // while the undo runs.
        if (view.item != 1 || progress.userCancelUpdate()) return;
        progress.cancelButtonClicked();
        progress.cancelSheetClosed(ProgressWindowController::kAlternateButton);
    });
    const std::string big = Entry("ADD", "big.bin", "big.bin", std::nullopt, Md5Of(bigContent)).text();
    // The last entry: only a stop inside it keeps the run from succeeding.
    EXPECT_EQ(run(ManifestText({kOverwrite, big}), history(0, true), &progress), 1);
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), original), "");
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"cancelled", "cleanup"}));
    // The undo has its own bar: the changes it puts back, counted up to full.
    ASSERT_GE(shown.size(), 3u);
    // The view before the last one is taken as the undo's final state.
    const ProgressWindowController::View& undone = shown[shown.size() - 2];
    EXPECT_EQ(undone.displayText, "Undo finished");
    EXPECT_EQ(undone.value, undone.maxValue);
    EXPECT_GT(undone.maxValue, 0);
}

TEST_F(UpdateRun, ARollbackThatFailsIsReportedApart) {
    ProgressWindowController progress;
    // The journal is damaged while the entry that will fail is under way.
    progress.setRedrawHandler([this](const ProgressWindowController::View& view) {
        // Item 2 is kBroken. Damaging the journal while it runs makes the rollback that follows
        // its failure fail too, and outcome stays 2.
        if (view.item == 2 && !view.closed) WriteFile(payloadDir + "/backupDir/RollBack.journal", "not a journal");
    });
    EXPECT_EQ(run(ManifestText({kOverwrite, kAdd, kBroken}), history(0, true), &progress), 2);
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"failed: Error while updating and rollback failed", "cleanup"}));
    EXPECT_FALSE(fs::exists(payloadDir));
}

TEST_F(UpdateRun, AnUnreadableManifestStartsNothing) {
    // The manifest file does not exist. There is no outcome, no report, and the payload folder is
    // left in place.
    ProcessManifest update(tmp / "missing.xml", payloadDir, app, resources, config, history(0, true), reporter());
    update.performAction(nullptr);
    EXPECT_EQ(update.outcome(), std::nullopt);
    EXPECT_TRUE(reports.calls.empty());
    EXPECT_TRUE(fs::exists(payloadDir));
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), original), "");
}

}  // namespace
