// Names of the running applications from the process table.
#include "platform/foundation/Workspace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/foundation/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(Workspace, ApplicationNameIsTheBundleOrTheExecutable) {
    EXPECT_EQ(platform::ApplicationNameForExecutable("/Applications/Photo Editor.app/Contents/MacOS/editor"),
              "Photo Editor");
    EXPECT_EQ(platform::ApplicationNameForExecutable("/usr/bin/bash"), "bash");
    EXPECT_FALSE(platform::LaunchedApplicationNames().empty());
}

TEST(Workspace, OutermostBundle) {
    const struct {
        const char* executable;
        std::optional<std::string> bundle;
    } cases[] = {
        {"/opt/Notes.app/Contents/Resources/Mendor.app/Contents/MacOS/Mendor", "/opt/Notes.app"},
        {"/opt/Notes.app/Contents/MacOS/Velmar", "/opt/Notes.app"},
        {"/opt/Notes.apple/bin/tool", std::nullopt},
        {"/usr/bin/sleep", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::OutermostBundle(c.executable), c.bundle) << c.executable;
}

// An update bundle named exactly like the application it updates: its launcher runs as
// "Notes" while the patcher looks for a running "Notes", and must not find itself.
TEST(Workspace, ProgramsOfTheCallersOwnBundleAreNotCounted) {
    testsupport::TempDir dir;
    // Named like its bundle, so that the kernel's short name would say "Notes" as well.
    const std::string launcher = dir / "Notes.app/Contents/MacOS/Notes";
    fs::create_directories(fs::path(launcher).parent_path());
    fs::copy_file("/bin/sleep", launcher);
    const pid_t running = platform::SpawnChild({launcher, "30"});
    ASSERT_GT(running, 0);
    const auto sees = [](const std::string& ownExecutable) {
        const std::vector<std::string> names = platform::LaunchedApplicationNames(ownExecutable);
        return std::count(names.begin(), names.end(), "Notes") == 1;
    };
    // Until the child runs the copied program.
    for (int attempt = 0; attempt < 500 && !sees("/usr/bin/mendor"); ++attempt) usleep(10000);
    const struct {
        std::string ownExecutable;
        bool countsNotes;
    } cases[] = {
        {dir / "Notes.app/Contents/Resources/Mendor.app/Contents/MacOS/Mendor", false},
        {dir / "Notes.app/Contents/MacOS/Velmar", false},
        {dir / "Notes Update.app/Contents/Resources/Mendor.app/Contents/MacOS/Mendor", true},
        {"/usr/bin/mendor", true},
    };
    for (const auto& c : cases) EXPECT_EQ(sees(c.ownExecutable), c.countsNotes) << c.ownExecutable;
    // Ended but not yet collected by its parent: it runs nothing any more.
    kill(running, SIGKILL);
    for (int attempt = 0; attempt < 500 && sees("/usr/bin/mendor"); ++attempt) usleep(10000);
    EXPECT_FALSE(sees("/usr/bin/mendor"));
    platform::WaitForChild(running);
}

}  // namespace
