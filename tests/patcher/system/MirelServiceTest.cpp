/*
 * Tests the Mirel query functions against a fake library loaded from FAKE_MIREL_PATH, and against
 * no library at all. InstantiateMirelService loads a library and sets up the shared service that
 * the free query functions use. ReleaseMirelService tears it down and runs after every test. The
 * fake exports a count of opened sessions, read through dlopen. Its answers name the domain and
 * key it was asked for, as in "0:INSTALLDIR", so a test can see what the service passed through.
 */
#include "patcher/system/MirelService.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StderrCapture.h"

namespace {

class MirelServiceTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseMirelService(); }

    // How often the fake library opened a session.
    static int FakeOpenCount() {
        // dlopen on an already loaded library returns the same image, so the counter read here is
        // the one the service's calls changed. -1 means the fake could not be opened.
        void* fake = dlopen(FAKE_MIREL_PATH, RTLD_LAZY | RTLD_LOCAL);
        return fake ? *static_cast<int*>(dlsym(fake, "fakeMirelOpenCount")) : -1;
    }
};

TEST_F(MirelServiceTest, WithoutTheLibraryEveryQueryAnswersMinusOneAndLeavesItsOutputs) {
    // Covers two states: no service made yet, and a service whose library path does not exist.
    for (const bool instantiated : {false, true}) {
        SCOPED_TRACE(instantiated ? "library missing" : "no service");
        if (instantiated) InstantiateMirelService("/nonexistent/zelvan_mirel.framework/zelvan_mirel");
        const char* text = "untouched";
        char version[kMirelVersionBufferSize] = "untouched";
        // The starting values 5 and 6 add up to 11, so the last check shows neither time was
        // written.
        std::int32_t installed = 5, modified = 6;
        EXPECT_EQ(GetInstallDirFromMirel("P", &text), kMirelUnavailable);
        EXPECT_EQ(GetInstallLanguageFromMirel("P", &text), kMirelUnavailable);
        EXPECT_EQ(GetKorraFilePathFromMirel("P", &text), kMirelUnavailable);
        EXPECT_EQ(GetKorraFilePathFromMirelForKorraDomain("P", &text), kMirelUnavailable);
        EXPECT_EQ(GetVersionFromMirel("P", version), kMirelUnavailable);
        EXPECT_EQ(GetInstalledAndModifiedTimeStime("P", &installed, &modified), kMirelUnavailable);
        EXPECT_EQ(UpdateVersionInMirel("P", "n", "v", "l"), kMirelUnavailable);
        EXPECT_STREQ(text, "untouched");
        EXPECT_STREQ(version, "untouched");
        EXPECT_EQ(installed + modified, 11);
    }
}

TEST_F(MirelServiceTest, DomainQueriesPassTheirDomainAndKeyAndRefuseAnEmptyAnswer) {
    InstantiateMirelService(FAKE_MIREL_PATH);
    struct Case {
        mirelStatus (*query)(const char*, const char**);
        const char* id;
        mirelStatus status;
        const char* value;
    };
    // The fake treats "missing" as an absent record and "null-value" as a record whose value comes
    // back null. Both give kMirelRecordNotFoundError and leave the output at "before".
    const Case cases[] = {
        {GetInstallDirFromMirel, "P", kMirelNoError, "0:INSTALLDIR"},
        {GetInstallLanguageFromMirel, "P", kMirelNoError, "0:installLanguage"},
        {GetKorraFilePathFromMirel, "P", kMirelNoError, "0:KorraConfigPath"},
        {GetKorraFilePathFromMirelForKorraDomain, "P", kMirelNoError, "4:KorraConfigPath"},
        {GetInstallDirFromMirel, "missing", kMirelRecordNotFoundError, "before"},
        {GetInstallDirFromMirel, "null-value", kMirelRecordNotFoundError, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const char* value = "before";
        EXPECT_EQ(c.query(c.id, &value), c.status);
        EXPECT_STREQ(value, c.value);
    }
}

TEST_F(MirelServiceTest, VersionsAreCutToTheBufferAndTimesComeFromTheFirstCollection) {
    InstantiateMirelService(FAKE_MIREL_PATH);
    struct Case {
        const char* id;
        mirelStatus status;
        std::string version;
    };
    // "long" makes the fake return a version longer than the buffer, so only
    // kMirelVersionBufferSize - 1 characters and the terminator may be kept. "null-version"
    // succeeds with an empty string.
    const Case cases[] = {
        {"P", kMirelNoError, "1.2.3"},
        {"long", kMirelNoError, std::string(kMirelVersionBufferSize - 1, '7')},
        {"null-version", kMirelNoError, ""},
        {"missing", kMirelRecordNotFoundError, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The array is one byte larger than the function's buffer and filled with 'x', so its last
        // byte reveals any write past the buffer. The cast hands over the first
        // kMirelVersionBufferSize bytes as the array type the function takes.
        char version[kMirelVersionBufferSize + 1];
        std::memset(version, 'x', sizeof version);
        std::strcpy(version, "before");
        EXPECT_EQ(GetVersionFromMirel(c.id, *reinterpret_cast<char(*)[kMirelVersionBufferSize]>(version)), c.status);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(version[kMirelVersionBufferSize], 'x') << "nothing written past the buffer";
    }

    std::int32_t installed = 0, modified = 0;
    EXPECT_EQ(GetInstalledAndModifiedTimeStime("P", &installed, &modified), kMirelNoError);
    // The fake gives 11 and 22 from the first collection of "P". "no-collections" has none, so
    // both times stay zero.
    EXPECT_EQ(installed, 11);
    EXPECT_EQ(modified, 22);
    installed = modified = 0;
    EXPECT_EQ(GetInstalledAndModifiedTimeStime("no-collections", &installed, &modified), kMirelRecordNotFoundError);
    EXPECT_EQ(installed + modified, 0);
    EXPECT_EQ(UpdateVersionInMirel("P", "n", "v", "l"), kMirelUnavailable) << "the library lacks mirelAddPayload";
}

TEST_F(MirelServiceTest, OneSessionServesEveryQueryAndAFailedCloseIsReported) {
    // Counts are taken relative to the starting value, because the fake's counter keeps its value
    // across tests in the same process.
    const int opensBefore = FakeOpenCount();
    testsupport::StderrCapture stderrCapture;
    InstantiateMirelService(FAKE_MIREL_PATH);
    const char* value = nullptr;
    char version[kMirelVersionBufferSize];
    GetInstallDirFromMirel("P", &value);
    GetVersionFromMirel("P", version);
    // Two queries but one open, so a single session serves both.
    EXPECT_EQ(FakeOpenCount(), opensBefore + 1);
    ReleaseMirelService();
    // The fake refuses to close, and release writes the refusal with the fake's error code to
    // standard error.
    EXPECT_EQ(stderrCapture.text(), "Couldn't close Mirel session, error = 12\n");
}

TEST_F(MirelServiceTest, ACacheSessionInstanceNeedsFunctionsTheLibraryLacks) {
    const int opensBefore = FakeOpenCount();
    // The second argument asks for a cache session. The fake lacks the functions that needs, so
    // the read fails without opening a session and leaves value untouched.
    MirelService* service = MirelService::CreateInstance(FAKE_MIREL_PATH, true);
    const char* value = "before";
    EXPECT_EQ(service->ReadDomainDataKey("P", "INSTALLDIR", &value), kMirelUnavailable);
    EXPECT_EQ(service->Session(), nullptr);
    EXPECT_EQ(FakeOpenCount(), opensBefore);
    EXPECT_STREQ(value, "before");
}

}  // namespace
