// The plug-in's steps: what the host's selectors do with the Targa core.
#include <algorithm>
#include <cstring>

#include "platform/carbon/MacMemory.h"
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
#include "plugins/targa-format/TgaOptions.h"
#include "plugins/targa-format/TgaReader.h"
#include "plugins/targa-format/TgaWriter.h"

namespace tga {
namespace {

using plugin::BlockHostCalls;
using plugin::DescribeToBlock;
using plugin::FastFileStream;
using plugin::ImageFromBlock;
using plugin::TransferToBlock;

// The document record, locked for the length of a step.
using LockedRecord = LockedHandle<TgaDocumentRecord>;

TgaGlobals& Globals(PluginGlobals* globals) {
    return FormatGlobalsOf<TgaGlobals>(globals);
}

// The document record; a new one holds 24 bits, no compression. False when out of memory.
bool EnsureRecord(TgaGlobals& g, HostParamBlock& block) {
    return plugin::EnsureDocumentRecord<TgaDocumentRecord>(block, g.result,
                                                           [](TgaDocumentRecord& r) { r.depthChoice = 24; });
}

// Drops every file, buffer and document data reference without releasing it, so a new read or
// write sequence starts with nothing for ReleaseSequence to free.
void Forget(TgaGlobals& g) {
    g.file = nullptr;
    g.chunkBuffer = g.ioBuffer = g.scratch = g.tagData = nullptr;
    g.chunkBufferHandle = g.ioBufferHandle = g.scratchHandle = g.tagDataHandle = nullptr;
}

// The document data handle is not among them: it comes from the document procedures and is
// released by ReleaseTagData.
void ReleaseBuffers(TgaGlobals& g, HostParamBlock& block) {
    plugin::ReleaseBuffers(block.bufferProcs, {{&g.chunkBufferHandle, &g.chunkBuffer, 0},
                                               {&g.ioBufferHandle, &g.ioBuffer, 0},
                                               {&g.scratchHandle, &g.scratch, 0}});
}

// Document data read from the file but never handed to the host.
void ReleaseTagData(TgaGlobals& g, HostParamBlock& block) {
    // Without the host's dispose procedure the handle is only forgotten; either way both
    // references are cleared.
    if (g.tagDataHandle && block.disposeDocumentHandle)
        block.disposeDocumentHandle(static_cast<Handle>(g.tagDataHandle));
    g.tagDataHandle = nullptr;
    g.tagData = nullptr;
}

// The chunk, I/O and scratch buffers from the host, locked; on failure none is kept.
bool AllocateBuffers(TgaGlobals& g, HostParamBlock& block, const BufferPlan& plan) {
    // rowsPerChunk is set from the plan before the allocation, whatever its outcome.
    g.rowsPerChunk = plan.rowsPerChunk;
    const OSErr err =
        plugin::AllocateBuffers(block.bufferProcs, {{&g.chunkBufferHandle, &g.chunkBuffer, plan.chunkBytes},
                                                    {&g.ioBufferHandle, &g.ioBuffer, plan.ioBytes},
                                                    {&g.scratchHandle, &g.scratch, plan.scratchBytes}});
    plugin::Fail(g, err);
    return err == noErr;
}

bool AllocateTagData(TgaGlobals& g, HostParamBlock& block) {
    // A file without document data needs no handle and counts as success.
    if (g.tagDataSize == 0) return true;
    g.tagDataHandle = block.newDocumentHandle(SInt32(g.tagDataSize));
    if (!g.tagDataHandle) plugin::Fail(g, memFullErr);
    return g.tagDataHandle != nullptr;
}

// Reads the document data and hands it to the host, which owns the handle from then on.
void StartReading(TgaGlobals& g, TgaDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image,
                  HostParamBlock& block) {
    {
        // The handle is locked only while StartReadingRows copies the document data into it, so
        // g.tagData is cleared before the lock ends.
        LockedHandle<uint8_t> data(static_cast<Handle>(g.tagDataHandle));
        g.tagData = data.get();
        StartReadingRows(g, record, io, image);
        g.tagData = nullptr;
    }
    // On failure the handle stays in g.tagDataHandle, where ReleaseSequence disposes of it.
    if (g.result != 0) return;
    block.developerData = static_cast<Handle>(g.tagDataHandle);
    block.developerDataSize = g.tagDataSize;
    // Clearing the handle here hands it to the host, so ReleaseTagData will not dispose of it.
    g.tagDataHandle = nullptr;
}

// What a read or write holds: no transfer, the file, the buffers and the document data not
// handed over. A begin that fails releases it at once, since the host ends a sequence only
// after a successful begin.
void ReleaseSequence(TgaGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    plugin::CloseHostFile(g.file, g.result);
    ReleaseBuffers(g, block);
    ReleaseTagData(g, block);
}

void ReadBeginStep(TgaGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    // Without a record or an open file the step returns at once, with the failure in g.result.
    if (!EnsureRecord(g, block) || !plugin::OpenHostFile(g.file, block, false, g.result)) return;
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder, errFormatDamaged);
    LockedRecord record(block.documentRecord);
    plugin::ImageDescription image = ImageFromBlock(block);
    ReadHeaders(g, *record, io, image);
    // Buffers are sized from the rows and the row stride DescribeImage chose, and document data is
    // only read once the buffers and its handle exist.
    if (g.result == 0 && AllocateBuffers(g, block, PlanBuffers(g, image.rows, g.rowStride)) &&
        AllocateTagData(g, block)) {
        StartReading(g, *record, io, image, block);
    }
    // The image description reaches the block only on success.
    if (g.result == 0) DescribeToBlock(image, block);
    if (g.result != 0) ReleaseSequence(g, block);
}

// The developer data stays in the block: this host takes it when the sequence ends.
void ReadRowsStep(TgaGlobals& g, HostParamBlock& block) {
    // Each step wraps the file opened at begin in a fresh stream and takes the image description
    // anew from the block.
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder, errFormatDamaged);
    plugin::ImageDescription image = ImageFromBlock(block);
    BlockHostCalls host(&block);
    ReadRows(g, io, image, host);
    TransferToBlock(image, block);
    // An error leaves no transfer buffer in the block, as at the end of the image.
    if (g.result != 0) block.transferBuffer = nullptr;
}

void ReadEndStep(TgaGlobals& g, HostParamBlock& block) {
    ReleaseSequence(g, block);
}

TgaDocumentRecord& RecordOf(PluginGlobals* globals) {
    // The record handle is dereferenced without locking here: the callbacks run while OptionsStep
    // or WriteEndStep holds a LockedRecord.
    return *reinterpret_cast<TgaDocumentRecord*>(*globals->block->documentRecord);
}

bool ReadParamsCallback(PluginGlobals* globals, ScriptParams* params, ReadDescriptorToken token, OSErr* error) {
    plugin::DescriptorReader reader(params->readProcs, token);
    *error = ReadOptionParams(Globals(globals), RecordOf(globals), params->playMode, reader);
    return *error == noErr;
}

bool WriteParamsCallback(PluginGlobals* globals, ScriptParams* params, WriteDescriptorToken token, OSErr* error) {
    params->writeFlags = 0;
    plugin::DescriptorWriter writer(params->writeProcs, token);
    *error = WriteOptionParams(RecordOf(globals), writer);
    return *error == noErr;
}

bool SavableMode(UInt16 mode) {
    return mode == kModeGrayscale || mode == kModeIndexed || mode == kModeRGB;
}

void OptionsStep(PluginGlobals* globals) {
    TgaGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    // Modes other than grey, indexed and RGB fail before any record is made.
    if (!SavableMode(block.imageMode)) return plugin::Fail(g, errFormatUnsupported);
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // The lambdas defer reading the script parameters and opening the dialog until RunOptionsStep
    // decides it needs them; grey and indexed images never open it.
    const auto readParams = [&] {
        OSErr err = noErr;
        ReadScriptParams(globals, block.handleProcs, block.scriptParams, ReadParamsCallback, &err);
        return int16_t(err);
    };
    const auto openPage = [&] { return std::make_unique<plugin::DialogPage>(kOptionsDialogId, block.eventProc); };
    // The step's error, including a cancel, becomes the plug-in's result.
    plugin::Fail(g, RunOptionsStep(g, *record, ImageFromBlock(block), readParams, openPage));
}

// The host's document data, no more than its handle holds; 0 when there is none.
uint32_t DeveloperDataSize(const HostParamBlock& block) {
    if (!block.developerData || !block.handleProcs) return 0;
    const SInt32 held = block.handleProcs->getHandleSize(block.developerData);
    // The size is the smaller of the declared size and the handle's actual size: 500 declared in a
    // 300-byte handle gives 300, and a negative handle size counts as 0.
    return std::min<uint32_t>(block.developerDataSize, uint32_t(std::max<SInt32>(held, 0)));
}

void LayOutStep(TgaGlobals& g, HostParamBlock& block, TgaDocumentRecord& record) {
    plugin::ImageDescription image = ImageFromBlock(block);
    // The layout sees the document data's size and the host's transparent index; the description
    // it changes goes back to the block.
    plugin::Fail(g, LayOut(g, record, image, DeveloperDataSize(block), block.transparentIndex));
    TransferToBlock(image, block);
}

void SizeBeginStep(TgaGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    // The size step only lays the file out; the end step reports the result.
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    LayOutStep(g, block, *record);
}

void SizeEndStep(TgaGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // Both estimates are the record's fileSize, an exact size rather than a range.
    block.minSizeEstimate = block.maxSizeEstimate = SInt32((*record).fileSize);
}

void WriteBeginStep(TgaGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // A host that saves without the size step still gets a file laid out for this image.
    if (!g.laidOut) LayOutStep(g, block, *record);
    // The file is opened only after a successful layout.
    if (g.result != 0 || !plugin::OpenHostFile(g.file, block, true, g.result)) return;
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    plugin::ImageDescription image = ImageFromBlock(block);
    // The transfer description is set before the buffers, whose plan uses image.rowStride; headers
    // are written only when all three buffers exist.
    DescribeWriteTransfer(g, image);
    if (AllocateBuffers(g, block, PlanBuffers(g, image.rows, image.rowStride))) WriteHeaders(g, *record, io, image);
    TransferToBlock(image, block);
    // As with reading, a failed begin releases everything itself.
    if (g.result != 0) ReleaseSequence(g, block);
}

void WriteRowsStep(TgaGlobals& g, HostParamBlock& block) {
    // When the begin failed and released the file there is nothing to write.
    if (!g.file) return;
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    LockedRecord record(block.documentRecord);
    // The developer data is locked for the step so WriteRows can take its bytes, limited by
    // DeveloperDataSize.
    LockedHandle<uint8_t> developerData(block.developerData);
    plugin::ImageDescription image = ImageFromBlock(block);
    BlockHostCalls host(&block);
    WriteRows(g, *record, io, image, host, developerData.get(), DeveloperDataSize(block));
    TransferToBlock(image, block);
    if (g.result != 0) block.transferBuffer = nullptr;
}

void WriteEndStep(PluginGlobals* globals) {
    TgaGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    // Release comes first so the file and buffers are freed even when the record or the scripting
    // fails below.
    ReleaseSequence(g, block);
    // A later write begin without a size step lays the file out anew.
    g.laidOut = 0;
    if (!EnsureRecord(g, block)) return;
    // The record stays locked while WriteScriptParams runs, since WriteParamsCallback reaches it
    // through RecordOf.
    LockedRecord record(block.documentRecord);
    OSErr err = noErr;
    WriteScriptParams(globals, block.handleProcs, block.scriptParams, WriteParamsCallback, &err);
    plugin::Fail(g, err);
}

void HandleSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals) {
    TgaGlobals& g = Globals(globals);
    // Every step runs through RunInOrder with the selector; each step reports failure only through
    // g.result.
    plugin::RunInOrder(g.order, g.result, selector, *block, [&] {
        switch (selector) {
            case SEL_READ_SETUP: Forget(g); break;
            case SEL_READ_BEGIN: ReadBeginStep(g, *block); break;
            case SEL_READ_ROWS: ReadRowsStep(g, *block); break;
            case SEL_READ_END: ReadEndStep(g, *block); break;
            case SEL_OPTIONS_BEGIN: OptionsStep(globals); break;
            case SEL_SIZE_SETUP:
            // The size setup and more selectors need nothing but a cleared transfer buffer.
            case SEL_SIZE_MORE: block->transferBuffer = nullptr; break;
            case SEL_SIZE_BEGIN: SizeBeginStep(g, *block); break;
            case SEL_SIZE_END: SizeEndStep(g, *block); break;
            case SEL_WRITE_SETUP:
                Forget(g);
                block->transferBuffer = nullptr;
                break;
            case SEL_WRITE_BEGIN: WriteBeginStep(g, *block); break;
            case SEL_WRITE_ROWS: WriteRowsStep(g, *block); break;
            case SEL_WRITE_END: WriteEndStep(globals); break;
            default: break;
        }
    });
    // The host sees the step's outcome through the common globals' result.
    globals->result = g.result;
}

}  // namespace
}  // namespace tga

const PluginTraits kPluginTraits = {
    SInt32(sizeof(PluginRecord<tga::TgaGlobals>)),
    SelectorBit(SEL_ABOUT) | SelectorBit(SEL_OPTIONS_BEGIN),
    nullptr,  // zero is every default
    nullptr,
    tga::HandleSelector,
};
