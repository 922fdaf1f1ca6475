/*
 * Tests PayloadHandler::extractFile, membersNamedBy and cleanupDir against gzip-compressed cpio
 * archives that WriteArchive builds with libarchive in a temporary Resources folder. The fixture
 * also makes an "outside" folder holding a "victim" file. Tests that plant links or escaping names
 * check that this file still reads "keep" and that nothing appeared beside it. Extract captures
 * stderr around one unpacking, so each test can search the log for the messages it expects. The
 * cases cover both cpio formats, manifest-filtered members, stale payload removal, escaping paths,
 * truncated and unopenable archives, an unreadable archive under dropped privileges, and cleanup
 * failures.
 */
#include "patcher/manifest/PayloadHandler.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "patcher/core/Environment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// One archive entry to write. The defaults give a regular file with mode 0644 and a fixed mtime,
// so a test only spells out what it checks.
struct Member {
    std::string name;
    mode_t type = AE_IFREG;
    std::string content;  // a link's target for AE_IFLNK
    mode_t mode = 0644;
    time_t mtime = 1000000000;
};

// Deleters that let unique_ptr free the writer and each entry on every way out, including an
// ASSERT that returns from WriteArchive early.
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Writes the members in the given order, so later entries can reuse or build on earlier names.
// That is how "victimlink" appears first as a link and then as a regular file.
void WriteArchive(const std::string& path, int format, const std::vector<Member>& members) {
    const std::unique_ptr<archive, WriteArchiveFree> writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format(writer.get(), format);
    ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
    for (const Member& m : members) {
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), m.name.c_str());
        archive_entry_set_filetype(entry.get(), m.type);
        archive_entry_set_perm(entry.get(), m.mode);
        archive_entry_set_mtime(entry.get(), m.mtime, 0);
        if (m.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), m.content.c_str());
        // Only regular files carry a size and data. Links and folders declare 0 bytes, so no data
        // follows their headers, and a link's target travels in the symlink field instead.
        archive_entry_set_size(entry.get(), m.type == AE_IFREG ? static_cast<la_int64_t>(m.content.size()) : 0);
        ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK)
            << m.name << ": " << archive_error_string(writer.get());
        if (m.type == AE_IFREG) archive_write_data(writer.get(), m.content.data(), m.content.size());
    }
    // Closing flushes the last cpio records and the gzip trailer. An archive left unclosed reaches
    // the handler incomplete.
    archive_write_close(writer.get());
}

// lstat describes a link itself rather than its target, so modes and times are those the handler
// set. The struct starts zeroed, and that is what comes back if the path is missing.
struct stat LinkStatus(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

class PayloadHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetENVverbosityLevel("3");
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(outside);
        // The victim file is the witness for every escape test: it must still read "keep"
        // afterwards.
        WriteFile(outside + "/victim", "keep");
    }

    // Unpacks and returns what was logged.
    std::string Extract() {
        testing::internal::CaptureStderr();
        // extractFile returns 0 in every case that goes through Extract, including missing and
        // damaged archives. Only the log tells the cases apart.
        EXPECT_EQ(PayloadHandler::extractFile(resources, payload), 0);
        return testing::internal::GetCapturedStderr();
    }

    // Leaves an old file and a directory link to "outside" in the payload folder, so removal must
    // unlink the link without descending into it.
    void PlantStalePayload() {
        std::filesystem::create_directories(payload);
        WriteFile(payload + "/stale.txt", "old");
        std::filesystem::create_directory_symlink(outside, payload + "/escape");
    }

    // The members below are built from temp, so temp must stay declared first.
    TempDir temp;
    const std::string resources = temp / "Resources";
    const std::string archivePath = resources + "/Payload.cpio.gz";
    // The payload folder is nested two levels deep, so an escape such as "sub/../../z" resolves to
    // temp/private/z rather than to an existing folder.
    const std::string payload = temp / "private/MendorApp_42";
    const std::string outside = temp / "outside";
};

TEST_F(PayloadHandlerTest, UnpacksFilesModesTimesAndLinksOfBothCpioFormats) {
    const std::vector<Member> members = {
        {".", AE_IFDIR, "", 0777},
        {"./bin", AE_IFDIR, "", 0755},
        {"./bin/tool", AE_IFREG, "#!/bin/sh\n", 0755, 1200000000},
        {"data.txt", AE_IFREG, std::string(70000, 'd'), 0640},
        {"link", AE_IFLNK, "data.txt", 0777},
        {"deep/er/file", AE_IFREG, "x", 0600},
    };
    // The same members are written once in the POSIX cpio format and once in SVR4 without CRC.
    for (const int format : {ARCHIVE_FORMAT_CPIO_POSIX, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC}) {
        SCOPED_TRACE(format);
        // Each format starts from an empty payload folder, so the second pass cannot pass on the
        // first pass's files.
        std::filesystem::remove_all(payload);
        WriteArchive(archivePath, format, members);
        const std::string log = Extract();
        EXPECT_NE(log.find("SETUP for Update"), std::string::npos);
        EXPECT_NE(log.find("Done"), std::string::npos);
        EXPECT_EQ(log.find("Refused"), std::string::npos) << log;

        // The "." member asks for 0777, yet the payload folder itself is expected to end up 0700.
        EXPECT_EQ(LinkStatus(payload).st_mode & 07777, 0700u);
        EXPECT_EQ(ReadFile(payload + "/bin/tool"), "#!/bin/sh\n");
        EXPECT_EQ(LinkStatus(payload + "/bin/tool").st_mode & 07777, 0755u);
        EXPECT_EQ(LinkStatus(payload + "/bin/tool").st_mtime, 1200000000);
        // Compared with EXPECT_TRUE so that a failure does not print 70000 characters.
        EXPECT_TRUE(ReadFile(payload + "/data.txt") == std::string(70000, 'd'));
        EXPECT_EQ(LinkStatus(payload + "/data.txt").st_mode & 07777, 0640u);
        EXPECT_EQ(std::filesystem::read_symlink(payload + "/link"), "data.txt");
        EXPECT_EQ(ReadFile(payload + "/deep/er/file"), "x");
    }
}

// An update unpacks only what its manifest names: other members are never written, links no
// entry names are refused, and a member larger than the room left is refused before it is written.
TEST_F(PayloadHandlerTest, OnlyTheMembersTheManifestNamesAreUnpacked) {
    // "lnk" points at the outside folder, and the manifest below names "lnk/victim" but not "lnk"
    // itself.
    WriteArchive(archivePath, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC,
                 {{"unused.bin", AE_IFREG, std::string(5000, 'u')},
                  {"lnk", AE_IFLNK, outside},
                  {"named-link", AE_IFLNK, "used.txt"},
                  {"sub/used.txt", AE_IFREG, "used"},
                  {"used.txt", AE_IFREG, "used"}});
    const auto manifest = platform::ParseXml(
        "<Manifest><FileSet><File><ObjectName>used.txt</ObjectName></File>"
        "<File><ObjectName>./sub/used.txt</ObjectName></File><File><ObjectName>named-link</ObjectName></File>"
        "<File><ObjectName>lnk/victim</ObjectName></File></FileSet></Manifest>");
    ASSERT_TRUE(manifest.document);
    // "./sub/used.txt" in the manifest must still match the member "sub/used.txt". "unused.bin" is
    // named nowhere, so it is never written.
    const PayloadHandler::Members wanted = PayloadHandler::membersNamedBy(manifest.document->root());
    testing::internal::CaptureStderr();
    PayloadHandler::extractFile(resources, payload, wanted);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(payload + "/used.txt"), "used");
    EXPECT_EQ(ReadFile(payload + "/sub/used.txt"), "used");
    EXPECT_EQ(std::filesystem::read_symlink(payload + "/named-link"), "used.txt");
    EXPECT_FALSE(std::filesystem::exists(payload + "/unused.bin"));
    // lnk is refused because only a path beneath it is named, so "lnk/victim" cannot be reached
    // through it either.
    EXPECT_FALSE(std::filesystem::is_symlink(payload + "/lnk"));
    EXPECT_NE(log.find("Refused payload entry \"lnk\": a link that no entry names"), std::string::npos) << log;
}

TEST_F(PayloadHandlerTest, StalePayloadIsRemovedWithoutFollowingItsLinks) {
    PlantStalePayload();
    WriteArchive(archivePath, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, {{"new.txt", AE_IFREG, "new"}});
    const std::string log = Extract();
    // The stale folder is reported as removed before the new archive is unpacked.
    EXPECT_NE(log.find("Cleanup \"" + payload + "\"."), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(payload + "/stale.txt"));
    EXPECT_FALSE(std::filesystem::exists(payload + "/escape"));
    EXPECT_EQ(ReadFile(payload + "/new.txt"), "new");
    // The escape link was removed without following it, since the victim survives.
    EXPECT_EQ(ReadFile(outside + "/victim"), "keep");
}

TEST_F(PayloadHandlerTest, MembersAimingOutsideThePayloadFolderAreRefused) {
    // Each hostile member sits among valid ones. "esc/y" would write through the "esc" link, and
    // the second "victimlink" would overwrite the victim through the first one.
    WriteArchive(archivePath, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC,
                 {
                     {"good.txt", AE_IFREG, "good"},
                     {"../x", AE_IFREG, "escaped"},
                     {"sub/../../z", AE_IFREG, "escaped"},
                     {outside + "/absolute", AE_IFREG, "escaped"},
                     {"esc", AE_IFLNK, outside},
                     {"esc/y", AE_IFREG, "escaped"},
                     {"victimlink", AE_IFLNK, outside + "/victim"},
                     {"victimlink", AE_IFREG, "overwritten"},
                 });
    const std::string log = Extract();
    for (const char* refused : {"\"../x\"", "\"sub/../../z\"", "/absolute\"", "\"esc/y\""}) {
        // Names that begin with a quote are searched for as they are. The absolute one gets a
        // quote and the outside path in front, giving the full logged name.
        EXPECT_NE(log.find(std::string("Refused payload entry ") + (refused[0] == '"' ? "" : "\"" + outside) + refused),
                  std::string::npos)
            << refused << "\n"
            << log;
    }
    EXPECT_EQ(ReadFile(payload + "/good.txt"), "good");
    EXPECT_FALSE(std::filesystem::exists(temp / "x"));
    EXPECT_FALSE(std::filesystem::exists(temp / "private/z"));
    EXPECT_FALSE(std::filesystem::exists(temp / "z"));
    // Exactly one entry, the victim, proves that nothing was created in the outside folder.
    const auto outsideEntries = std::distance(std::filesystem::directory_iterator(outside), {});
    EXPECT_EQ(outsideEntries, 1);
    EXPECT_EQ(ReadFile(outside + "/victim"), "keep");
    // Refused members are not treated as damage: the rest of the archive is still read.
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
}

TEST_F(PayloadHandlerTest, TruncatedArchiveKeepsWhatCameBeforeTheDamage) {
    // Seeded noise is deterministic and barely compresses, so the gzip stream stays near 400000
    // bytes. Halving it cuts inside second.bin's data, well after the small first.txt.
    std::mt19937 random(7);
    std::string noise(400000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteArchive(archivePath, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC,
                 {{"first.txt", AE_IFREG, "first"}, {"second.bin", AE_IFREG, noise}});
    std::filesystem::resize_file(archivePath, std::filesystem::file_size(archivePath) / 2);
    const std::string log = Extract();
    EXPECT_NE(log.find("The payload archive is damaged"), std::string::npos) << log;
    // Everything unpacked before the damage is kept rather than rolled back.
    EXPECT_EQ(ReadFile(payload + "/first.txt"), "first");
}

TEST_F(PayloadHandlerTest, ArchiveThatCannotBeOpenedLeavesThePayloadFolderAlone) {
    // Three ways the archive cannot be opened: it is absent, a folder stands in its place, or its
    // bytes are not gzip.
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* logged;
    } cases[] = {
        {"missing", [] {}, "No files in the Payload."},
        {"a folder", [&] { std::filesystem::create_directory(archivePath); }, "No files in the Payload."},
        {"not an archive", [&] { WriteFile(archivePath, "plain text, not gzip"); },
         "The payload archive cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the whole tree fresh. remove_all deletes temp itself, and SetUp
        // recreates it with create_directories.
        std::filesystem::remove_all(temp.path());
        SetUp();
        PlantStalePayload();
        c.prepare();
        const std::string log = Extract();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("Done"), std::string::npos) << log;
        // The stale file survives, so the payload folder is only cleaned once the archive has been
        // opened.
        EXPECT_EQ(ReadFile(payload + "/stale.txt"), "old");
    }
}

TEST_F(PayloadHandlerTest, ArchiveTheUserCannotReadCountsAsNoPayload) {
    // Root is needed so the child can drop to another user who cannot read a root-owned 0600
    // archive.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    WriteArchive(archivePath, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, {{"new.txt", AE_IFREG, "new"}});
    chmod(archivePath.c_str(), 0600);
    // The folders are opened to 0755 so the child can reach the archive and fail only on reading
    // it.
    chmod(temp.path().c_str(), 0755);
    chmod(resources.c_str(), 0755);
    const std::string logPath = temp / "log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(logFd, 0);
    const int result = testsupport::RunInUnprivilegedChild([&] {
        // The child's stderr goes into the log file, since the parent's stderr capture cannot see
        // another process.
        dup2(logFd, STDERR_FILENO);
        return PayloadHandler::extractFile(resources, payload);
    });
    close(logFd);
    EXPECT_EQ(result, 0);
    EXPECT_NE(ReadFile(logPath).find("No files in the Payload."), std::string::npos) << ReadFile(logPath);
    // An unreadable archive is handled like a missing one, and no payload folder is created.
    EXPECT_FALSE(std::filesystem::exists(payload));
}

TEST_F(PayloadHandlerTest, CleanupReportsAFolderThatCannotBeRemoved) {
    testing::internal::CaptureStderr();
    // A folder that does not exist counts as a failed removal: the call returns 1 and logs it.
    EXPECT_EQ(PayloadHandler::cleanupDir(temp / "missing"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Remove operation failed."), std::string::npos);
    PlantStalePayload();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PayloadHandler::cleanupDir(payload), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TEARDOWN for Update"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(payload));
    // Removing a payload that holds a link to "outside" leaves the victim untouched.
    EXPECT_EQ(ReadFile(outside + "/victim"), "keep");
}

}  // namespace
