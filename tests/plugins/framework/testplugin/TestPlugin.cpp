// A format-less plug-in that drives every part of the framework for the tests.
#include <cstring>
#include <memory>

#include "platform/carbon/MacMemory.h"
#include "plugins/framework/DialogSuite.h"
#include "plugins/framework/FastFile.h"
#include "plugins/framework/ScriptParams.h"
#include "plugins/framework/TKDialog.h"
#include "tests/plugins/framework/testplugin/TestGlobals.h"

namespace {

// Identifier of the dialog that TKDialog opens. kRefuseBox and kToggleButton are item identifiers
// looked up in it, and kRefuseBox is also compared with the answers that run returns.
constexpr SInt16 kOptionsDialog = 16001;
constexpr SInt32 kRefuseBox = 100;
constexpr SInt32 kToggleButton = 101;

// The framework hands over PluginGlobals, and kPluginTraits asks for sizeof(TestGlobals) as the
// globals size. This cast reads that same block as the test's own fields.
TestGlobals* Test(PluginGlobals* globals) {
    return reinterpret_cast<TestGlobals*>(globals);
}

// Resized gets only the content rectangle and the dialog, with no user data, so it finds the
// globals to update through this pointer. RunOptionsDialog points it at the current globals.
TestGlobals* gResizeTarget = nullptr;

// Stores the content size narrowed to SInt16. For example, left 10 and right 310 give a
// windowWidth of 300.
void Resized(const Rect& content, DialogRef) {
    gResizeTarget->windowWidth = SInt16(content.right - content.left);
    gResizeTarget->windowHeight = SInt16(content.bottom - content.top);
}

// A check box that refuses OK while it is on.
class RefusingBox : public TKToggleControl {
public:
    RefusingBox(DialogItemIndex item, TKDialog* dialog, TestGlobals* globals)
        : TKToggleControl(item, dialog), globals_(globals) {}
    // Every message other than validation answers false. A validation is counted in checks and
    // answers isOn(), so OK is refused exactly while the box is on.
    bool check(UInt32 message, void*) override {
        if (message != kValidateMessage) return false;
        ++globals_->checks;
        return isOn();
    }

private:
    TestGlobals* globals_;
};

// Called back by ReadScriptParams. It counts each call in readerCalls, then walks the descriptor's
// keys and fills level, flag and shape from the three it knows. Any other key is passed over
// without reading its value.
bool ReadParams(PluginGlobals* globals, ScriptParams* params, ReadDescriptorToken token, OSErr* error) {
    TestGlobals* g = Test(globals);
    ++g->readerCalls;
    ReadDescriptorProcs* procs = params->readProcs;
    DescType key = 0, type = 0;
    SInt32 flags = 0;
    // The error is tested before getKey, so a failed getter stops the walk before the next key is
    // fetched.
    while (*error == noErr && procs->getKey(token, &key, &type, &flags)) {
        if (key == FourCC("Levl"))
            *error = procs->getInteger(token, &g->level);
        else if (key == FourCC("Flag"))
            *error = procs->getBoolean(token, &g->flag);
        else if (key == FourCC("Shap"))
            *error = procs->getEnum(token, &g->shape);
    }
    // True only when every key was read without error. Options treats true as "parameters were
    // read" and then skips the dialog.
    return *error == noErr;
}

// Each put runs only if the one before it succeeded, so the first error is the one reported. Shap
// is written only when shape is nonzero, so a zero shape leaves no Shap key.
bool WriteParams(PluginGlobals* globals, ScriptParams* params, WriteDescriptorToken token, OSErr* error) {
    TestGlobals* g = Test(globals);
    WriteDescriptorProcs* procs = params->writeProcs;
    params->writeFlags = 0;
    *error = procs->putInteger(token, FourCC("Levl"), g->level);
    if (*error == noErr) *error = procs->putBoolean(token, FourCC("Flag"), g->flag);
    if (*error == noErr && g->shape) *error = procs->putEnum(token, FourCC("Shap"), FourCC("Shap"), g->shape);
    return *error == noErr;
}

// The answers that end the dialog loop. Any other answer, such as an item click, keeps it running.
bool Closes(SInt32 answer) {
    return answer == kTKOk || answer == kTKCancel || answer == kTKReset;
}

// Opens and sets up the dialog, builds controls only for the items lookup finds, then runs events.
// Each answer is stored in g->answers until a closing answer arrives or kMaxAnswers are stored.
SInt32 RunOptionsDialog(TestGlobals* g) {
    TKDialog dialog(kOptionsDialog);
    dialog.open();
    dialog.setResetAllowed(g->resetAllowed);
    dialog.setResizeCallback(Resized);
    gResizeTarget = g;
    DialogItemIndex item = 0;
    // The controls are declared after dialog, so C++ destroys them before the dialog they were
    // built on.
    std::unique_ptr<RefusingBox> box;
    std::unique_ptr<TKButton> toggle;
    if (dialog.lookup(kRefuseBox, &item, nullptr)) box = std::make_unique<RefusingBox>(item, &dialog, g);
    if (dialog.lookup(kToggleButton, &item, nullptr)) toggle = std::make_unique<TKButton>(item, &dialog);
    dialog.show();
    TKFocus focus(dialog.dialog());
    // Reset on each run, so answers holds only the answers of this dialog.
    g->answerCount = 0;
    SInt32 answer = kTKNothing;
    while (!Closes(answer) && g->answerCount < kMaxAnswers) {
        answer = dialog.run(nullptr, g->base.block->eventProc, &item);
        g->answers[g->answerCount++] = answer;
        if (answer == kTKOk || answer == kTKCancel) break;
        // A click on the refusing box flips it. While it is on, its check refuses OK.
        if (answer == kRefuseBox && box) box->isOn() ? box->setOff() : box->setOn();
    }
    // If the loop ends because kMaxAnswers was reached without a closing answer, the result is
    // reported as Cancel.
    return Closes(answer) ? answer : kTKCancel;
}

// The order is: recorded parameters, then play mode, then dialog. A read error ends with that
// error. Parameters that were read, or silent play with none read, skip the dialog. Only a
// cancelled dialog changes the result after that.
void Options(TestGlobals* g, HostParamBlock* block) {
    OSErr err = noErr;
    bool read = ReadScriptParams(&g->base, block->handleProcs, block->scriptParams, ReadParams, &err);
    if (err != noErr) {
        g->base.result = err;
        return;
    }
    // Silent play is possible only when the host passed a scriptParams block.
    bool silent = block->scriptParams && block->scriptParams->playMode == kPlayModeSilent;
    if (read || silent) {
        // Silent play with nothing read cannot fall back on a dialog, so it answers
        // errFormatUnsupported. Parameters that were read answer noErr.
        g->base.result = read ? noErr : errFormatUnsupported;
        return;
    }
    // An OK or Reset answer leaves result as it was on entry. HandleSelector returns right after
    // Options, so it does not overwrite this value.
    if (RunOptionsDialog(g) == kTKCancel) g->base.result = userCanceledErr;
}

// Every pointer is cleared after it is released, so a second call does nothing. The read end, a
// failed read begin and the write end all share this.
void ReleaseReadState(TestGlobals* g, HostParamBlock* block) {
    if (g->buffer) block->bufferProcs->disposeBuffer(g->buffer);
    if (g->file) FastClose(g->file);
    g->buffer = nullptr;
    g->file = nullptr;
    block->transferBuffer = nullptr;
}

// Sets the strides for 3 planes. Interleaved 8-bit at width 4 gives column 3, row 12, plane 1.
// Interleaved 16-bit doubles these to 6, 24 and 2. Planar at 4 x 3 gives column 1, row 4, plane
// 12. Reordered uses the interleaved strides with planeOrder 2, 1, 0.
void DescribeLayout(HostParamBlock* block, UInt8 layout, SInt16 width, SInt16 height) {
    SInt32 sample = layout == kInterleaved16 ? 2 : 1;
    block->columnStride = SInt16(layout == kPlanarRGB ? 1 : 3 * sample);
    block->rowStride = layout == kPlanarRGB ? width : 3 * sample * width;
    block->planeStride = layout == kPlanarRGB ? width * height : sample;
    for (UInt16 k = 0; k < 3; ++k) block->planeOrder[k] = layout == kReorderedBGR ? UInt16(2 - k) : k;
}

// The file is a 3-byte header (width, height, layout) followed by all the pixels. The whole image
// is read into one buffer and offered in a single transfer. Errors returned here are released by
// HandleSelector.
OSErr ReadBegin(TestGlobals* g, HostParamBlock* block) {
    g->file = FastOpen(block->fileRef, 0);
    // A documentRecord the host already holds is reused. Only a missing one is created, with 3
    // bytes for the header.
    if (!block->documentRecord) block->documentRecord = block->newDocumentHandle(3);
    if (!g->file || !block->documentRecord) return memFullErr;
    UInt8 header[3];
    SInt32 count = 3;
    // A zero width or height, or a layout beyond kInterleaved16, is refused as damaged before any
    // buffer is allocated.
    if (FastRead(g->file, &count, header) != noErr || header[0] == 0 || header[1] == 0 || header[2] > kInterleaved16)
        return errFormatDamaged;
    // The handle is locked only for the copy, and its earlier state is then restored.
    SInt8 state = HSafeLock(block->documentRecord);
    std::memcpy(*block->documentRecord, header, 3);
    HSetState(block->documentRecord, state);
    SInt16 width = header[0], height = header[1];
    // Width and height are single bytes, so the largest buffer is 255 x 255 x 3 x 2 = 390150
    // bytes. A 4 x 3 8-bit image needs 36 bytes.
    SInt32 bytes = width * height * 3 * (header[2] == kInterleaved16 ? 2 : 1);
    if (OSErr err = block->bufferProcs->newBuffer(bytes, &g->buffer); err != noErr) return err;
    Ptr data = block->bufferProcs->lockBuffer(g->buffer, true);
    count = bytes;
    if (OSErr err = FastRead(g->file, &count, data); err != noErr) return err;
    block->imageMode = kModeRGB;
    block->imageRows = height;
    block->imageColumns = width;
    block->channelDepth = header[2] == kInterleaved16 ? 16 : 8;
    block->planeCount = 3;
    block->transferTop = block->transferLeft = 0;
    block->transferBottom = height;
    block->transferRight = width;
    block->firstPlane = 0;
    block->lastPlane = 2;
    DescribeLayout(block, header[2], width, height);
    block->transferBuffer = data;
    return noErr;
}

// Saves as interleaved, 16-bit when the host's depth is 16 and 8-bit otherwise. One buffer covers
// the whole image, which the host is asked to fill in a single transfer. For 9 x 9 at 8 bits that
// is 243 bytes.
OSErr WriteBegin(TestGlobals* g, HostParamBlock* block) {
    UInt8 layout = block->channelDepth == 16 ? kInterleaved16 : kInterleavedRGB;
    SInt32 bytes = block->imageColumns * block->imageRows * 3 * (layout == kInterleaved16 ? 2 : 1);
    if (OSErr err = block->bufferProcs->newBuffer(bytes, &g->buffer); err != noErr) return err;
    block->transferTop = block->transferLeft = 0;
    block->transferBottom = block->imageRows;
    block->transferRight = block->imageColumns;
    block->firstPlane = 0;
    block->lastPlane = 2;
    DescribeLayout(block, layout, block->imageColumns, block->imageRows);
    block->transferBuffer = block->bufferProcs->lockBuffer(g->buffer, true);
    return noErr;
}

// Writes the 3-byte header and then one rowStride of bytes for each row from the buffer the host
// filled. The buffer is kept in data because transferBuffer is cleared first.
OSErr WriteRows(TestGlobals* g, HostParamBlock* block) {
    Ptr data = block->transferBuffer;
    block->transferBuffer = nullptr;
    g->file = FastOpen(block->fileRef, 1);
    if (!g->file) return memFullErr;
    UInt8 header[3] = {UInt8(block->imageColumns), UInt8(block->imageRows),
                       UInt8(block->channelDepth == 16 ? kInterleaved16 : kInterleavedRGB)};
    OSErr err = FastWrite(g->file, 3, header);
    for (SInt16 row = 0; row < block->imageRows && err == noErr; ++row) {
        // A stop request returns before the row is written. rowsWritten then counts only the rows
        // that were written.
        if (block->abortCheck()) return userCanceledErr;
        // With interleaved layouts, rowStride is 3 x sample x width, so a 9-pixel 8-bit row writes
        // 27 bytes.
        err = FastWrite(g->file, block->rowStride, data + row * block->rowStride);
        block->progressReport(row + 1, block->imageRows);
        ++g->rowsWritten;
    }
    return err;
}

// Flushes and takes the file's error before ReleaseReadState closes the file and clears g->file.
// The script parameters are recorded only if the file was written without error.
OSErr WriteEnd(TestGlobals* g, HostParamBlock* block) {
    OSErr err = noErr;
    if (g->file) {
        FastFlush(g->file);
        err = g->file->error;
    }
    ReleaseReadState(g, block);
    if (err == noErr) WriteScriptParams(&g->base, block->handleProcs, block->scriptParams, WriteParams, &err);
    return err;
}

// Counts every call in handled by selector, then dispatches. A failed read begin releases whatever
// it had opened. Every selector except options stores its error as the result.
void HandleSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals) {
    TestGlobals* g = Test(globals);
    ++g->handled[selector];
    OSErr err = noErr;
    switch (selector) {
        case SEL_READ_BEGIN: err = ReadBegin(g, block); break;
        // ReadBegin already offered the whole image, so clearing transferBuffer asks for no
        // further transfer.
        case SEL_READ_ROWS: block->transferBuffer = nullptr; break;
        case SEL_READ_END: ReleaseReadState(g, block); break;
        case SEL_OPTIONS_BEGIN: Options(g, block); return;
        case SEL_SIZE_BEGIN:
            // Three header bytes plus three bytes a pixel, given as both minimum and maximum. A 9
            // x 9 image estimates 246.
            block->minSizeEstimate = block->maxSizeEstimate = 3 + block->imageRows * block->imageColumns * 3;
            break;
        case SEL_WRITE_BEGIN: err = WriteBegin(g, block); break;
        case SEL_WRITE_ROWS: err = WriteRows(g, block); break;
        case SEL_WRITE_END: err = WriteEnd(g, block); break;
        default: break;
    }
    if (err != noErr && selector == SEL_READ_BEGIN) ReleaseReadState(g, block);
    g->base.result = err;
}

}  // namespace

// Globals size, the selector bits built with SelectorBit for SEL_ABOUT, SEL_OPTIONS_BEGIN and
// SEL_WRITE_BEGIN, two null entries, and HandleSelector as the handler.
const PluginTraits kPluginTraits = {
    sizeof(TestGlobals),
    SelectorBit(SEL_ABOUT) | SelectorBit(SEL_OPTIONS_BEGIN) | SelectorBit(SEL_WRITE_BEGIN),
    nullptr,
    nullptr,
    HandleSelector,
};
