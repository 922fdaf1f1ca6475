// The library's exported functions and the admin command, on the machine-wide database; run only
// inside the throw-away machine view of scripts/sandbox.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mirel/Mirel.h"
#include "tests/support/TestSupport.h"

namespace {

// The result of one run of the mirel command.
struct CommandResult {
    int status;
    std::string output;  // standard output and error together
};

// Puts each argument in single quotes so that values with spaces, such as "/Applications/Editor
// 4", reach mirel as one argument. Because of 2>&1, output holds both streams in the order
// written. pclose gives a wait status, which is decoded to the exit code, or to -1 when the
// command did not exit normally.
CommandResult RunMirel(const std::vector<std::string>& args) {
    std::string command = MIREL_COMMAND;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class MirelLibraryTest : public ::testing::Test {
protected:
    // The environment check comes first, so the removal never runs outside the sandbox. Removing
    // the database's whole folder gives every test a machine with no database.
    void SetUp() override {
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
        std::filesystem::remove_all(std::filesystem::path(kMirelDatabasePath).parent_path());
    }
    // Closes a session that a failed assertion left open. Tests that close their own session set
    // session_ to null so it is not closed twice.
    void TearDown() override {
        if (session_) {
            EXPECT_EQ(mirelCloseSession(session_), kMirelNoError);
        }
    }
    // Registers ED-1 at installation time 1600000000. No modification time is given, so the tests
    // expect timeModified to be that same time.
    void RegisterEditor() {
        const CommandResult r = RunMirel({"register", "ED-1", "--name", "Editor", "--version", "4.0.1", "--dir",
                                          "/Applications/Editor 4", "--language", "fr_FR", "--korra-path",
                                          "/Applications/Editor 4/k.xml", "--installed", "1600000000"});
        ASSERT_EQ(r.status, 0) << r.output;
    }

    mireliSession* session_ = nullptr;
};

TEST_F(MirelLibraryTest, WithoutADatabaseNoSessionOpensAndNothingIsAnswered) {
    // With no database, both kinds of session fail and leave session_ null. Every call given a
    // null session answers InvalidSession, and none of them creates the file.
    EXPECT_EQ(mirelOpenSession(&session_), kMirelResourceError);
    EXPECT_EQ(mirelOpenCacheSession(&session_), kMirelResourceError);
    EXPECT_EQ(session_, nullptr);
    const char* value = nullptr;
    mirelPayloadRecord payload{};
    EXPECT_EQ(mirelGetPayloadData(nullptr, "ED-1", kMirelPayloadDomain, "INSTALLDIR", &value),
              kMirelInvalidSessionError);
    EXPECT_EQ(mirelGetPayload(nullptr, "ED-1", &payload), kMirelInvalidSessionError);
    EXPECT_EQ(mirelCloseSession(nullptr), kMirelInvalidSessionError);
    EXPECT_FALSE(std::filesystem::exists(kMirelDatabasePath));
}

TEST_F(MirelLibraryTest, ARegisteredProductIsAnsweredThroughTheSession) {
    RegisterEditor();
    ASSERT_EQ(mirelOpenSession(&session_), kMirelNoError);

    mirelPayloadRecord payload{};
    ASSERT_EQ(mirelGetPayload(session_, "ED-1", &payload), kMirelNoError);
    EXPECT_STREQ(payload.version, "4.0.1");
    EXPECT_STREQ(payload.name, "Editor");

    mirelCollectionList list{};
    ASSERT_EQ(mirelGetPayloadCollections(session_, kMirelProductCollection, "ED-1", &list), kMirelNoError);
    ASSERT_EQ(list.count, 1);
    mirelCollectionRecord collection{};
    // Reads the one collection id that mirelGetPayloadCollections filled in.
    ASSERT_EQ(mirelGetCollection(session_, list.ids[0], &collection), kMirelNoError);
    EXPECT_EQ(collection.timeInstalled, 1600000000);
    EXPECT_EQ(collection.timeModified, 1600000000);
    EXPECT_EQ(mirelGetPayloadCollections(session_, kMirelProductCollection, "ED-2", &list), kMirelRecordNotFoundError);

    const char* dir = nullptr;
    const char* again = nullptr;
    const char* korra = nullptr;
    ASSERT_EQ(mirelGetPayloadData(session_, "ED-1", kMirelPayloadDomain, "INSTALLDIR", &dir), kMirelNoError);
    // mirelGetDomainData takes the domain before the id, the reverse of mirelGetPayloadData.
    ASSERT_EQ(mirelGetDomainData(session_, kMirelPayloadDomain, "ED-1", "INSTALLDIR", &again), kMirelNoError);
    ASSERT_EQ(mirelGetDomainData(session_, kMirelKorraDomain, "ED-1", "KorraConfigPath", &korra), kMirelNoError);
    EXPECT_STREQ(dir, "/Applications/Editor 4");
    // Compares pointers, not text: the second call hands back the same string.
    EXPECT_EQ(again, dir) << "a repeated answer reuses the session's copy";
    EXPECT_STREQ(korra, "/Applications/Editor 4/k.xml");
    // The payload fetched first is still readable after the later calls on the same session.
    EXPECT_STREQ(payload.version, "4.0.1") << "earlier answers stay valid";
}

TEST_F(MirelLibraryTest, AddingAPayloadLastsWhenTheSessionCommitsOrCloses) {
    RegisterEditor();
    // A cache session cannot write: adding a payload is refused with AuthorizationError.
    ASSERT_EQ(mirelOpenCacheSession(&session_), kMirelNoError);
    EXPECT_EQ(mirelAddPayload(session_, 1, "ED-1", "Editor", "9", nullptr, 0), kMirelAuthorizationError);
    ASSERT_EQ(mirelCloseSession(session_), kMirelNoError);
    session_ = nullptr;

    // Version 4.1 is committed before the session closes, while 4.2 is only closed. A fresh cache
    // session reads each one back, so closing a session keeps its changes as committing does.
    for (const char* version : {"4.1", "4.2"}) {
        ASSERT_EQ(mirelOpenSession(&session_), kMirelNoError);
        ASSERT_EQ(mirelAddPayload(session_, 1, "ED-1", "Editor", version, "fr_FR", 3), kMirelNoError);
        if (std::string(version) == "4.1") {
            ASSERT_EQ(mirelSessionCommit(session_), kMirelNoError);
        }
        ASSERT_EQ(mirelCloseSession(session_), kMirelNoError);
        session_ = nullptr;
        ASSERT_EQ(mirelOpenCacheSession(&session_), kMirelNoError);
        mirelPayloadRecord payload{};
        ASSERT_EQ(mirelGetPayload(session_, "ED-1", &payload), kMirelNoError);
        EXPECT_STREQ(payload.version, version);
        EXPECT_EQ(payload.attributes, 3);
        ASSERT_EQ(mirelCloseSession(session_), kMirelNoError);
        session_ = nullptr;
    }
}

TEST_F(MirelLibraryTest, TheCommandRegistersListsAndRemovesProducts) {
    const CommandResult fresh = RunMirel({"list"});
    // list on a machine without a database exits 0 and prints nothing.
    EXPECT_EQ(fresh.status, 0) << "no database yet lists nothing: " << fresh.output;
    EXPECT_EQ(fresh.output, "");
    RegisterEditor();
    ASSERT_EQ(
        RunMirel({"register", "PH-7", "--name", "Photo", "--version", "2.0", "--dir", "/Applications/Photo"}).status,
        0);
    // One line per product: id, current version, name and folder, separated by tabs.
    EXPECT_EQ(RunMirel({"list"}).output,
              "ED-1\t4.0.1\tEditor\t/Applications/Editor 4\nPH-7\t2.0\tPhoto\t/Applications/Photo\n");

    const CommandResult again = RunMirel({"register", "PH-7", "--name", "P", "--version", "1", "--dir", "/x"});
    // Registering an id twice exits 1, which keeps it apart from the usage errors that exit 2.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already registered"), std::string::npos) << again.output;

    // The value set through domain 4 is read back at the end through kMirelKorraDomain.
    ASSERT_EQ(RunMirel({"set", "PH-7", "4", "KorraConfigPath", "/Volumes/Apps/Photo.app/k.xml"}).status, 0);
    ASSERT_EQ(RunMirel({"unregister", "ED-1"}).status, 0);
    // Unregistering an id that is no longer there exits 1.
    EXPECT_EQ(RunMirel({"unregister", "ED-1"}).status, 1);
    EXPECT_EQ(RunMirel({"list"}).output, "PH-7\t2.0\tPhoto\t/Applications/Photo\n");

    ASSERT_EQ(mirelOpenCacheSession(&session_), kMirelNoError);
    const char* korra = nullptr;
    ASSERT_EQ(mirelGetDomainData(session_, kMirelKorraDomain, "PH-7", "KorraConfigPath", &korra), kMirelNoError);
    EXPECT_STREQ(korra, "/Volumes/Apps/Photo.app/k.xml");
}

// An update never changes the installer's record; the list reads the current version from the
// patch history, when that history is this installation's (same installation time).
TEST_F(MirelLibraryTest, TheListShowsTheVersionThePatchHistoryGives) {
    RegisterEditor();  // installed at 1600000000, version 4.0.1
    const std::string folder = "/Library/Application Support/Zelvan/Installers";
    std::filesystem::create_directories(folder);
    // Writes a history of two patches for ED-1: 4.0.1 to 4.1, then 4.1 to lastVersion, stamped
    // with the given installation time.
    const auto history = [&](const char* installed, const char* lastVersion) {
        std::FILE* file = std::fopen((folder + "/ED-1.patch").c_str(), "w");
        std::fprintf(file,
                     "<RostalHistory ProductName=\"Editor\" tsInstalled=\"%s\">"
                     "<Patcher SequenceID=\"1\"><OldVersion>4.0.1</OldVersion><NewVersion>4.1</NewVersion>"
                     "<Manifest><FileSet/></Manifest></Patcher>"
                     "<Patcher SequenceID=\"2\"><OldVersion>4.1</OldVersion><NewVersion>%s</NewVersion>"
                     "<Manifest/></Patcher></RostalHistory>\n",
                     installed, lastVersion);
        std::fclose(file);
    };
    const struct {
        const char* installed;
        const char* lastVersion;
        const char* line;
        const char* json;
    } cases[] = {
        {"1600000000", "4.2", "ED-1\t4.2\tEditor\t/Applications/Editor 4\n",
         "[{\"id\":\"ED-1\",\"name\":\"Editor\",\"version\":\"4.2\",\"registered_version\":\"4.0.1\","
         "\"dir\":\"/Applications/Editor 4\"}]\n"},
        {"1600000000", "", "ED-1\t4.1\tEditor\t/Applications/Editor 4\n", nullptr},       // a last patch without one
        {"1500000000", "4.2", "ED-1\t4.0.1\tEditor\t/Applications/Editor 4\n", nullptr},  // an earlier installation's
    };
    for (const auto& c : cases) {
        history(c.installed, c.lastVersion);
        EXPECT_EQ(RunMirel({"list"}).output, c.line) << c.installed << " " << c.lastVersion;
        if (c.json) {
            EXPECT_EQ(RunMirel({"list", "--json"}).output, c.json);
        }
    }
    // Without the history file, list shows the registered version again.
    std::filesystem::remove(folder + "/ED-1.patch");
    EXPECT_EQ(RunMirel({"list"}).output, "ED-1\t4.0.1\tEditor\t/Applications/Editor 4\n");
}

// A usage error names the argument, exits 2 and leaves the machine without a database.
TEST_F(MirelLibraryTest, TheCommandRefusesMalformedArguments) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } bad[] = {
        {{}, "a command is required"},
        {{"frobnicate"}, "frobnicate"},
        {{"register", "X", "--name", "N", "--version", "1"}, "--dir"},
        {{"register", "X", "--name", "N", "--version", "1", "--dir", "/d", "--installed", "soon"}, "--installed"},
        {{"register", "X", "--name", "N", "--version", "1", "--dir", "/d", "--installed", "99999999999"},
         "--installed"},
        {{"register", "X", "--name=N", "--version=1", "--dir=/d", "--colour", "red"}, "--colour"},
        {{"register", "X", "--name", "N", "--name", "M", "--version", "1", "--dir", "/d"}, "--name"},
        {{"set", "X", "zero", "K", "V"}, "DOMAIN"},
        {{"unregister"}, "ID"},
        {{"list", "extra"}, "extra"},
    };
    for (const auto& c : bad) {
        const CommandResult r = RunMirel(c.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.named), std::string::npos) << r.output;
    }
    // Checked after all the cases: not one of them created the database.
    EXPECT_FALSE(std::filesystem::exists(kMirelDatabasePath));
}

}  // namespace
