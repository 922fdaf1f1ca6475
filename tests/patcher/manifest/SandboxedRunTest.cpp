// Background services and silent update runs against fakes of the service manager at their
// system paths. They run only inside the throw-away machine view of scripts/sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "ManifestFixture.h"
#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/ServicesHandler.h"
#include "patcher/system/ExecuteWithPrivileges.h"
#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// The fake launchctl appends "verb label" here for every call except list, and the tests compare
// the whole file with the expected stop and start sequence.
const char* const kLaunchctlLog = "/tmp/launchctl.log";

// Lists what /tmp/listing holds; a stop ends the service's process and removes its pid file
// the way a service does; labels ending in ".fail" fail.
const char* const kFakeLaunchctl =
    "#!/bin/sh\n"
    "if [ \"$1\" = list ]; then cat /tmp/listing; exit 0; fi\n"
    "echo \"$1 $2\" >> /tmp/launchctl.log\n"
    "case \"$2\" in *.fail) exit 5 ;; esac\n"
    "if [ \"$1\" = stop ] && [ -f /var/run/$2.pid ]; then kill -KILL \"$(cat /var/run/$2.pid)\"; rm /var/run/$2.pid; "
    "fi\n";

// Mode 0755 lets the service handler run the script as a tool at a system path.
void InstallTool(const std::string& path, const std::string& script) {
    WriteFile(path, script, 0755);
}

class Sandboxed : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture overwrites /bin/launchctl and writes under /Library and /var/run, so it runs
        // only when ZELVAN_SANDBOX is exactly "1".
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
        SetENVverbosityLevel("3");
        SetENVsilentFlag(false);
        // The fake StartupItemContext only execs its arguments, so commands passed through it
        // reach the fake launchctl unchanged.
        InstallTool("/usr/libexec/StartupItemContext", "#!/bin/sh\nexec \"$@\"\n");
        InstallTool("/bin/launchctl", kFakeLaunchctl);
        // Clears the log so each test sees only its own calls.
        fs::remove(kLaunchctlLog);
        fs::create_directories("/var/run");
        // The shared privileged executor the service handler takes over.
        ExecuteWithPrivileges::getInstance();
    }

    void TearDown() override {
        // Kills and reaps every forked service. Services the fake stop already killed are reaped
        // here too, because this process is their parent.
        for (auto& [name, pid] : services) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Pairs with the getInstance call in SetUp.
        ExecuteWithPrivileges::releaseInstance();
    }

    // A running service: a process, its pid file and its definition file.
    void startService(const std::string& name) {
        const pid_t pid = fork();
        // The child idles in pause until it is killed.
        if (pid == 0) {
            while (true) pause();
        }
        services[name] = pid;
        WriteFile("/var/run/" + name + ".pid", std::to_string(pid) + "\n");
        WriteFile("/Library/LaunchDaemons/" + name + ".plist", "definition");
    }

    std::map<std::string, pid_t> services;
};

// extra is placed inside the Service element after FilePath, for example an Operation or an
// ArgumentList.
std::string Service(const std::string& name, const std::string& extra = "") {
    return "<Service><ServiceName>" + name + "</ServiceName><FilePath>/Library/LaunchDaemons/" + name +
           ".plist</FilePath>" + extra + "</Service>";
}

// Cuts the manifest at its last "</Manifest>" and puts the ServiceSet in front of a new closing
// tag.
std::string WithServices(const std::string& manifest, const std::vector<std::string>& services) {
    std::string set = "<ServiceSet>";
    for (const std::string& service : services) set += service;
    set += "</ServiceSet>\n</Manifest>";
    return manifest.substr(0, manifest.rfind("</Manifest>")) + set + "\n";
}

std::optional<platform::XmlDocument> Parse(const std::string& text) {
    // Yields no document when parsing fails, and every caller asserts on that.
    return std::move(platform::ParseXml(text).document);
}

TEST_F(Sandboxed, ServicesThatRunAreStoppedAndStartedAgainUnlessMarkedStop) {
    for (const char* name : {"com.zelvan.a", "com.zelvan.b", "com.zelvan.c", "com.zelvan.fail", "com.zelvan.g"}) {
        startService(name);
    }
    // Five services are started here. The listing then adds two twists: "c" appears only behind
    // other columns, and "gone" is listed but has no definition file.
    fs::remove("/var/run/com.zelvan.b.pid");                     // loaded, but no pid file
    fs::remove("/Library/LaunchDaemons/com.zelvan.gone.plist");  // no definition file
    WriteFile("/tmp/listing",
              "com.zelvan.a\ncom.zelvan.b\n42\t0\tcom.zelvan.c\ncom.zelvan.fail\ncom.zelvan.g\ncom.zelvan.gone\n");
    auto manifest = Parse(
        WithServices(ManifestText({}),
                     {
                         Service("com.zelvan.a"),
                         Service("com.zelvan.a",
                                 "<Operation>restart</Operation><ArgumentList><Argument>-v</Argument></ArgumentList>"),
                         Service("com.zelvan.b"),
                         Service("com.zelvan.c"),  // listed only with other columns
                         "<Service><ServiceName>com.zelvan.nopath</ServiceName></Service>",
                         Service("com.zelvan.gone"),
                         Service("com.zelvan.fail"),
                         Service("com.zelvan.g", "<Operation>STOP</Operation>"),
                     }));
    ASSERT_TRUE(manifest);
    {
        ServicesHandler handler(manifest->root(), "/tmp");
        handler.stopServices();
        // The handler returns the labels it stopped: a once, despite two entries; fail, whose stop
        // exited 5; and g, marked STOP. It does not stop b (no pid file), c (listed with other
        // columns), the entry without a FilePath, or gone.
        EXPECT_EQ(handler.restartServices(),
                  (std::vector<std::string>{"com.zelvan.a", "com.zelvan.fail", "com.zelvan.g"}));
        // The fake stop kills a's process and removes its pid file, while c's process is left
        // running.
        EXPECT_FALSE(fs::exists("/var/run/com.zelvan.a.pid"));
        EXPECT_TRUE(fs::exists("/var/run/com.zelvan.c.pid"));
        handler.startServices();
    }
    // a is started twice because it has two entries, fail is started although its stop failed, and
    // g stays stopped because of its STOP operation.
    EXPECT_EQ(ReadFile(kLaunchctlLog),
              "stop com.zelvan.a\nstop com.zelvan.fail\nstop com.zelvan.g\n"
              "start com.zelvan.a\nstart com.zelvan.a\nstart com.zelvan.fail\n");
}

TEST_F(Sandboxed, WithoutAListingNothingCountsAsRunning) {
    startService("com.zelvan.a");
    // With launchctl gone there is no listing, so a is neither stopped nor reported even though
    // its process runs.
    fs::remove("/bin/launchctl");
    auto manifest = Parse(WithServices(ManifestText({}), {Service("com.zelvan.a")}));
    ASSERT_TRUE(manifest);
    ServicesHandler handler(manifest->root(), "/tmp");
    handler.stopServices();
    EXPECT_TRUE(handler.restartServices().empty());
    EXPECT_TRUE(fs::exists("/var/run/com.zelvan.a.pid"));
}

// A silent run writes its return value for the launcher and restarts the services it stopped,
// whatever the outcome.
TEST_F(Sandboxed, SilentRunsHandTheirReturnValueToTheLauncher) {
    const std::string app = "/Applications/Sample.app";
    const std::string resources = "/tmp/Mendor.app/Contents/Resources";
    // This folder must be gone after every case, whatever the outcome.
    const std::string payloadDir = "/private/tmp/ZelvanLumo/MendorApp_1";
    WriteFile("/tmp/payload-src/added.txt", "added");
    fs::create_directories(resources);
    ASSERT_TRUE(PackPayload("/tmp/payload-src", resources + "/Payload.cpio.gz"));
    auto add = [](const std::string& name, const std::string& content) {
        FileXml file;
        file.operation = "ADD";
        file.objectName = "added.txt";
        file.dir = "[INSTALLDIR]/Contents/Resources";
        file.defName = name;
        file.after = Md5Of(content);
        return file.text();
    };
    const struct {
        const char* name;
        std::vector<std::string> files;
        bool historyWrites;
        int returnValue;
    } cases[] = {
        {"success", {add("added.txt", "added")}, true, 0},
        {"failing entry", {add("added.txt", "added"), add("broken.txt", "other")}, true, 9},
        {"history not written", {add("added.txt", "added")}, false, 9},
    };
    // Every case runs silently and shares one config.
    SetENVsilentFlag(true);
    LoadConfigData config;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app);
        WriteFile(app + "/Contents/Resources/keep.txt", "keep");
        fs::remove(kLaunchctlLog);
        startService("com.zelvan.a");
        WriteFile("/tmp/listing", "com.zelvan.a\n");
        WriteFile("/tmp/manifest.xml", WithServices(ManifestText(c.files), {Service("com.zelvan.a")}));
        // Each case sets up the executor instance before its run, as SetUp does once for the
        // fixture.
        ExecuteWithPrivileges::getInstance();
        // The mode is always 0, and writing history succeeds or fails by case. No release callback
        // is given.
        PatchHistoryAccess history{[] { return std::optional<int>(0); },
                                   [&c](const std::string&) { return c.historyWrites; }, nullptr};
        ProcessManifest update("/tmp/manifest.xml", payloadDir, app, resources, config, history);
        update.performAction(nullptr);
        platform::RunLoop::Main().run();
        // 0 only for success; both the failing entry and the unwritten history give 9, and only
        // success leaves added.txt in place.
        EXPECT_EQ(platform::ReadReturnValue(), c.returnValue);
        EXPECT_EQ(fs::exists(app + "/Contents/Resources/added.txt"), c.returnValue == 0);
        EXPECT_FALSE(fs::exists(payloadDir));
        // Every case stops and restarts the service exactly once.
        EXPECT_EQ(ReadFile(kLaunchctlLog), "stop com.zelvan.a\nstart com.zelvan.a\n");
    }
}

}  // namespace
