/*
 * Tests the classic Mac Toolbox calls for resources, files, dialogs and memory. Resources come
 * from a text of "resource TYPE id" blocks closed by "end". Get1Resource looks only in the current
 * file: opening a file makes it current, and UseResFile switches back. Async file requests finish
 * at once when the bytes are at hand, and each request sees the effect of the ones before it.
 * Dialogs are built from a line-based description; a refused description leaves no dialog alive. A
 * locked handle cannot grow.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/carbon/Dialogs.h"
#include "platform/carbon/Files.h"
#include "platform/carbon/MacMemory.h"
#include "platform/carbon/Resources.h"

namespace {

SInt16 Open(const std::string& text) {
    return OpenResourceText(text.data(), text.size());
}

TEST(ResourceManagerTest, FindsResourcesOnlyInTheCurrentFile) {
    SInt16 first = Open("# comment\nresource Vstn 16000\ndialog 10 10 \"A\"\nend\nresource TEXT 5\nhello\nend\n");
    // Opening this second text makes it the current file, so the first file's 16000 is not found
    // until UseResFile(first).
    SInt16 second = Open("resource Vstn 16001\ndialog 20 20 \"B\"\nend\n");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(Get1Resource(FourCC("Vstn"), 16000), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    UseResFile(first);
    Handle text = Get1Resource(FourCC("TEXT"), 5);
    ASSERT_NE(text, nullptr);
    // The body keeps the newline of its last line but not the "end" line.
    EXPECT_EQ(std::string(*text, std::size_t(GetHandleSize(text))), "hello\n");
    EXPECT_EQ(Get1Resource(FourCC("TEXT"), 5), text);  // the same handle until released
    ReleaseResource(text);
    EXPECT_EQ(ResError(), noErr);
    CloseResFile(first);
    CloseResFile(second);
}

TEST(ResourceManagerTest, MalformedTextOpensNothing) {
    // In order: missing id, three-letter type, no "end", line outside a block, id beyond SInt16's
    // 32767, non-numeric id, "+-1", wrong keyword.
    for (const char* text : {"resource Vstn\nend\n", "resource Vst 1\nend\n", "resource Vstn 1\nno end\n",
                             "stray line\n", "resource Vstn 99999\nend\n", "resource Vstn x1\nend\n",
                             "resource Vstn +-1\nend\n", "resources Vstn 1\nend\n"})
        EXPECT_EQ(Open(text), -1) << text;
}

TEST(ResourceManagerTest, HeadersAreWordsSeparatedByAnyBlanks) {
    // Tabs, runs of blanks, words after the id, a CRLF header and an indented "end" are all
    // accepted; a negative id like -7 is valid.
    SInt16 file = Open("\tresource  TEXT\t-7 and a comment\r\nabc\n  end  \n");
    ASSERT_GT(file, 0);
    UseResFile(file);
    Handle text = Get1Resource(FourCC("TEXT"), -7);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(*text, std::size_t(GetHandleSize(text))), "abc\n");
    ReleaseResource(text);
    CloseResFile(file);
}

// Requests whose bytes the system has at hand are done before the call returns, and every
// request sees the file as the ones before it left it.
TEST(FileManagerTest, CachedRequestsCompleteAtOnceAndInOrder) {
    std::string path = testing::TempDir() + "carbon-files-test";
    std::ofstream(path, std::ios::binary) << "0123456789";
    SInt16 refNum = 0;
    ASSERT_EQ(FSOpenDataFork(path.c_str(), fsRdWrPerm, &refNum), noErr);
    char letters[4] = {'a', 'b', 'c', 'd'};
    ParamBlockRec write{};
    write.ioRefNum = refNum;
    write.ioBuffer = letters;
    write.ioReqCount = 4;
    write.ioPosMode = fsFromStart;
    write.ioPosOffset = 2;
    // Writes "abcd" at offset 2, turning "0123456789" into "01abcd6789" for the read that follows.
    ASSERT_EQ(PBWriteAsync(&write), noErr);
    char bytes[12] = {};
    ParamBlockRec read{};
    read.ioRefNum = refNum;
    read.ioBuffer = bytes;
    read.ioReqCount = 12;
    read.ioPosMode = fsFromStart;
    ASSERT_EQ(PBReadAsync(&read), noErr);
    // A result of 0 or less means done; positive means still pending, which the loop below waits
    // out.
    EXPECT_LE(PBPollResult(&read), 0);
    while (PBPollResult(&read) > 0) {
    }
    EXPECT_EQ(PBPollResult(&write), noErr);
    EXPECT_EQ(PBPollResult(&read), eofErr);  // twelve asked, ten there
    EXPECT_EQ(read.ioActCount, 10);
    EXPECT_EQ(std::string(bytes, 10), "01abcd6789");
    SInt32 mark = 0;
    EXPECT_EQ(GetFPos(refNum, &mark), noErr);
    // After reading all ten bytes, the file mark sits at the end of the file, 10.
    EXPECT_EQ(mark, 10);
    EXPECT_EQ(FSClose(refNum), noErr);
    std::remove(path.c_str());
}

TEST(DialogManagerTest, DescriptionsBuildItemsWithTheirIds) {
    // Header: width, height, title. Items: kind, id or "-", quoted title (\" escapes a quote),
    // optional four-number rectangle, optional "disabled". Items are numbered from 1.
    const std::string text =
        "dialog 200 100 \"T\"\nbutton 1 \"O\\\"K\" 10 10 50 20\ncheckbox - \"box\" disabled\nedit 7 \"\"\n";
    DialogRef dialog = NewDialogFromDescription(text.data(), text.size());
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(CountDITL(dialog), 3);
    const std::pair<DialogItemIndex, SInt32> ids[] = {{1, 1}, {3, 7}};
    for (auto [item, id] : ids) {
        ControlRef control = nullptr;
        ASSERT_EQ(GetDialogItemAsControl(dialog, item, &control), noErr);
        SInt32 value = 0;
        EXPECT_EQ(GetControlProperty(control, kControlIdCreator, kControlIdTag, 4, nullptr, &value), noErr);
        EXPECT_EQ(value, id);
    }
    ControlRef box = nullptr;
    GetDialogItemAsControl(dialog, 2, &box);
    SInt32 value = 0;
    // The checkbox was given "-", so it has no id property at all.
    EXPECT_EQ(GetControlProperty(box, kControlIdCreator, kControlIdTag, 4, nullptr, &value),
              errControlPropertyNotFound);
    EXPECT_FALSE(IsControlEnabled(box));
    ControlRef ok = nullptr;
    GetDialogItemAsControl(dialog, 1, &ok);
    Str255 title;
    GetControlTitle(ok, title);
    // Str255 is a Pascal string: byte 0 holds the length and the text follows it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "O\"K");
    DisposeDialog(dialog);
}

TEST(DialogManagerTest, MalformedDescriptionsBuildNothing) {
    // In order: empty, item before any header, zero width, unknown kind, unterminated title, three
    // of four rectangle numbers, non-numeric id.
    for (const std::string text :
         {"", "button 1 \"OK\"\n", "dialog 0 10 \"x\"\n", "dialog 10 10 \"x\"\nslider 1 \"s\"\n",
          "dialog 10 10 \"x\"\nbutton 1 \"unterminated\n", "dialog 10 10 \"x\"\nbutton 1 \"b\" 1 2 3\n",
          "dialog 10 10 \"x\"\nbutton x \"b\"\n"})
        EXPECT_EQ(NewDialogFromDescription(text.data(), text.size()), nullptr) << text;
    EXPECT_EQ(carbon_testing::LiveDialogCount(), 0);
}

TEST(MemoryManagerTest, LockedHandlesDoNotMoveAndStateRoundTrips) {
    Handle h = NewHandleClear(16);
    ASSERT_NE(h, nullptr);
    HLock(h);
    // While locked the handle cannot grow: MemError is memLockedErr and the size stays 16.
    // Shrinking to 8 is still allowed.
    SetHandleSize(h, 1 << 20);
    EXPECT_EQ(MemError(), memLockedErr);
    EXPECT_EQ(GetHandleSize(h), 16);
    SetHandleSize(h, 8);
    EXPECT_EQ(MemError(), noErr);
    HUnlock(h);
    SetHandleSize(h, 1 << 20);
    EXPECT_EQ(MemError(), noErr);
    DisposeHandle(h);
    // With the allocator set to fail, NewHandle returns null and MemError reports memFullErr.
    carbon_testing::FailAllocationAfter(1);
    EXPECT_EQ(NewHandle(4), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
}

}  // namespace
