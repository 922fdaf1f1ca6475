// The plug-in's steps: what the host's selectors do with the BMP core.
#include <algorithm>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpOptions.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/bmp-format/BmpWriter.h"
#include "plugins/framework/BlockGlue.h"
#include "plugins/framework/DescriptorAdapters.h"
#include "plugins/framework/DialogPage.h"
#include "plugins/framework/FastFileStream.h"
#include "plugins/framework/FirstError.h"
#include "plugins/framework/HostBuffers.h"
#include "plugins/framework/LockedHandle.h"
#include "plugins/framework/PluginEntry.h"
#include "plugins/framework/ScriptParams.h"
#include "plugins/framework/SelectorOrder.h"

namespace bmp {
namespace {

using plugin::BlockHostCalls;
using plugin::DescribeToBlock;
using plugin::FastFileStream;
using plugin::ImageFromBlock;
using plugin::TransferToBlock;

// The document record, locked for the length of a step.
using LockedRecord = LockedHandle<BmpDocumentRecord>;

// The format's own globals inside the plug-in's globals block.
BmpGlobals& Globals(PluginGlobals* globals) {
    return FormatGlobalsOf<BmpGlobals>(globals);
}

// The document record, zero-filled when new; false when out of memory.
bool EnsureRecord(BmpGlobals& g, HostParamBlock& block) {
    return plugin::EnsureDocumentRecord<BmpDocumentRecord>(block, g.result);
}

void Forget(BmpGlobals& g) {
    // Forgets pointers without releasing them, so a new sequence neither releases nor uses handles
    // from an earlier one.
    g.file = nullptr;
    g.chunkBuffer = g.rowBuffer = nullptr;
    g.chunkHandle = g.rowHandle = nullptr;
}

void ReleaseBuffers(BmpGlobals& g, HostParamBlock& block) {
    plugin::ReleaseBuffers(block.bufferProcs, {{&g.chunkHandle, &g.chunkBuffer, 0}, {&g.rowHandle, &g.rowBuffer, 0}});
}

// The chunk and row buffers from the host, locked high; on failure none is kept. An image
// without rows still gets a buffer, so that the transfer always has one.
bool AllocateBuffers(BmpGlobals& g, HostParamBlock& block) {
    // The size is at least 1; for example, 0 rows per chunk gives 0 × bufferRowBytes, which
    // becomes 1 byte.
    const int32_t chunkBytes = std::max(int32_t(g.rowsPerChunk) * g.bufferRowBytes, 1);
    const int32_t rowBytes = std::max(g.fileRowBytes, 1);
    const OSErr err = plugin::AllocateBuffers(
        block.bufferProcs, {{&g.chunkHandle, &g.chunkBuffer, chunkBytes}, {&g.rowHandle, &g.rowBuffer, rowBytes}});
    plugin::Fail(g, err);
    return err == noErr;
}

// What a read or write holds: no transfer, the buffers and the file. A begin that fails
// releases it at once, since the host ends a sequence only after a successful begin.
void ReleaseSequence(BmpGlobals& g, HostParamBlock& block) {
    // The transfer is cleared before the buffers go, so the host is never left pointing at a
    // released chunk.
    block.transferBuffer = nullptr;
    ReleaseBuffers(g, block);
    plugin::CloseHostFile(g.file, g.result);
}

void ReadBeginStep(BmpGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!plugin::OpenHostFile(g.file, block, false, g.result)) return;
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    if (EnsureRecord(g, block)) {
        // The file, not a record kept from earlier steps, says what the file holds.
        LockedRecord record(block.documentRecord);
        io.fail(ReadBmpHeader(io, *record));
        plugin::ImageDescription image = ImageFromBlock(block);
        if (!io.failed()) io.fail(DescribeImage(g, *record, io, image));
        // The block gets the description only when the header and the description both succeeded.
        if (!io.failed()) DescribeToBlock(image, block);
        if (!io.failed() && AllocateBuffers(g, block)) {
            StartReadingRows(g, *record, io);
            // The host's transfer starts in the chunk buffer.
            block.transferBuffer = reinterpret_cast<Ptr>(g.chunkBuffer);
        }
    }
    // Any error releases the file and the buffers here, since the host will not send the end
    // selector.
    if (g.result != 0) ReleaseSequence(g, block);
}

void ReadRowsStep(BmpGlobals& g, HostParamBlock& block) {
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    LockedRecord record(block.documentRecord);
    plugin::ImageDescription image = ImageFromBlock(block);
    BlockHostCalls host(&block);
    ReadRows(g, *record, io, image, host);
    TransferToBlock(image, block);
    // After an error the transfer buffer is dropped, so the host gets no more rows.
    if (g.result != 0) block.transferBuffer = nullptr;
}

void ReadEndStep(BmpGlobals& g, HostParamBlock& block) {
    ReleaseSequence(g, block);
}

bool ReadParamsCallback(PluginGlobals* globals, ScriptParams* params, ReadDescriptorToken token, OSErr* error) {
    // The record is taken straight from the document record handle, which OptionsStep or
    // OptionsSuit has locked around the options run.
    BmpDocumentRecord& record = *reinterpret_cast<BmpDocumentRecord*>(*globals->block->documentRecord);
    plugin::DescriptorReader reader(params->readProcs, token);
    int16_t err = 0;
    const bool answer = ReadOptionParams(Globals(globals), record, params->playMode, reader, err);
    *error = err;
    return answer;
}

bool WriteParamsCallback(PluginGlobals* globals, ScriptParams* params, WriteDescriptorToken token, OSErr* error) {
    // writeFlags is zeroed before the options are recorded.
    params->writeFlags = 0;
    const BmpDocumentRecord& record = *reinterpret_cast<BmpDocumentRecord*>(*globals->block->documentRecord);
    plugin::DescriptorWriter writer(params->writeProcs, token);
    int16_t err = 0;
    const bool answer = WriteOptionParams(Globals(globals), record, writer, err);
    *error = err;
    return answer;
}

int16_t RunOptions(PluginGlobals* globals, BmpDocumentRecord& record) {
    BmpGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    // Play mode 0 is used when the host gave no script parameters.
    const int16_t playMode = block.scriptParams ? block.scriptParams->playMode : 0;
    const plugin::ImageDescription image = ImageFromBlock(block);
    plugin::DialogPages pages(block.eventProc);
    return RunOptionsStep(
        g, record, image, playMode,
        [&](int16_t& error) {
            OSErr err = noErr;
            const bool read =
                ReadScriptParams(globals, block.handleProcs, block.scriptParams, ReadParamsCallback, &err);
            error = err;
            return read;
        },
        pages);
}

void OptionsStep(PluginGlobals* globals) {
    BmpGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    // fourBitFit is zeroed at each options step.
    g.fourBitFit = 0;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    plugin::Fail(g, RunOptions(globals, *record));
}

void SizeBeginStep(BmpGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // The first estimate is exact for this plug-in's purposes: minimum and maximum are the same
    // value.
    block.minSizeEstimate = block.maxSizeEstimate = EstimateSize(g, *record, ImageFromBlock(block));
}

void SizeEndStep(BmpGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    block.minSizeEstimate = block.maxSizeEstimate = FinalSizeEstimate(*record);
}

// Unsuitable stored options run the options step again; what it stores must then suit.
bool OptionsSuit(PluginGlobals* globals, BmpDocumentRecord& record) {
    BmpGlobals& g = Globals(globals);
    const plugin::ImageDescription image = ImageFromBlock(*globals->block);
    int16_t answer = PrepareHeader(g, record, image, true);
    if (answer == kOptionsNeeded && g.result == 0) {
        plugin::Fail(g, RunOptions(globals, record));
        if (g.result == 0) answer = PrepareHeader(g, record, image, true);
    }
    if (answer == kOptionsNeeded) plugin::Fail(g, errFormatUnsupported);
    return g.result == 0 && answer == noErr;
}

void WriteBeginStep(PluginGlobals* globals) {
    BmpGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    plugin::ImageDescription image = ImageFromBlock(block);
    BlockHostCalls host(&block);
    if (!OptionsSuit(globals, *record)) return;
    // The pixels are checked before the file is opened, so a failed check leaves no file to close.
    const int16_t fit = CheckPixelsFit(g, *record, image, host);
    block.transferBuffer = nullptr;  // the check's own rows are gone
    if (fit != noErr || !plugin::OpenHostFile(g.file, block, true, g.result)) return;
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    // WriteHeaders comes first, then DescribeTransfer sets the row sizes that AllocateBuffers
    // uses.
    WriteHeaders(g, *record, io, image);
    if (!io.failed()) io.fail(DescribeTransfer(g, *record, image));
    if (!io.failed() && AllocateBuffers(g, block)) {
        // The chunk becomes the transfer buffer and is handed to the host for the first rows.
        image.transferBuffer = g.chunkBuffer;
        TransferToBlock(image, block);
    }
    // An error releases the file and the buffers at once, since the host sends no end after a
    // failed begin.
    if (g.result != 0) ReleaseSequence(g, block);
}

void WriteRowsStep(BmpGlobals& g, HostParamBlock& block) {
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    LockedRecord record(block.documentRecord);
    plugin::ImageDescription image = ImageFromBlock(block);
    BlockHostCalls host(&block);
    WriteRows(g, *record, io, image, host);
    TransferToBlock(image, block);
}

void WriteEndStep(PluginGlobals* globals) {
    BmpGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    {
        LockedRecord record(block.documentRecord);
        if (g.file) {
            FastFileStream stream(plugin::FileOf(g.file));
            plugin::StreamIo io(stream, g.result, kByteOrder);
            FinishFile(g, *record, io);
        }
    }
    // The file is closed and the buffers released before the parameters are recorded. The record
    // is locked again because the writer callback reads it through the handle.
    ReleaseSequence(g, block);
    OSErr err = noErr;
    LockedRecord record(block.documentRecord);
    WriteScriptParams(globals, block.handleProcs, block.scriptParams, WriteParamsCallback, &err);
    // Errors from recording the parameters are kept even after the file was written.
    plugin::Fail(g, err);
}

void HandleSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals) {
    BmpGlobals& g = Globals(globals);
    // Each selector's body runs through RunInOrder with the order state in g.order and the result
    // in g.result.
    plugin::RunInOrder(g.order, g.result, selector, *block, [&] {
        switch (selector) {
            case SEL_READ_SETUP: Forget(g); break;
            case SEL_READ_BEGIN: ReadBeginStep(g, *block); break;
            case SEL_READ_ROWS: ReadRowsStep(g, *block); break;
            case SEL_READ_END: ReadEndStep(g, *block); break;
            case SEL_OPTIONS_BEGIN: OptionsStep(globals); break;
            // Size setup only clears the transfer buffer.
            case SEL_SIZE_SETUP: block->transferBuffer = nullptr; break;
            case SEL_SIZE_BEGIN: SizeBeginStep(g, *block); break;
            case SEL_SIZE_END: SizeEndStep(g, *block); break;
            case SEL_WRITE_SETUP:
                Forget(g);
                g.fourBitFit = 0;
                block->transferBuffer = nullptr;
                break;
            case SEL_WRITE_BEGIN: WriteBeginStep(globals); break;
            case SEL_WRITE_ROWS: WriteRowsStep(g, *block); break;
            case SEL_WRITE_END: WriteEndStep(globals); break;
            default: break;
        }
    });
    // The format's result is handed back to the host.
    globals->result = g.result;
}

}  // namespace
}  // namespace bmp

// The traits give the size of the plug-in record, a bit for each of the about, options-begin and
// write-begin selectors, and the selector handler.
const PluginTraits kPluginTraits = {
    SInt32(sizeof(PluginRecord<bmp::BmpGlobals>)),
    SelectorBit(SEL_ABOUT) | SelectorBit(SEL_OPTIONS_BEGIN) | SelectorBit(SEL_WRITE_BEGIN),
    nullptr,  // zero is every default
    nullptr,
    bmp::HandleSelector,
};
