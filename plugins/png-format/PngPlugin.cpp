// The plug-in's steps: what the host's selectors do with the PNG core.
#include <cstring>

#include "plugins/framework/DescriptorAdapters.h"
#include "plugins/framework/DialogPage.h"
#include "plugins/framework/FastFileStream.h"
#include "plugins/framework/HostBuffers.h"
#include "plugins/framework/LockedHandle.h"
#include "plugins/framework/PluginEntry.h"
#include "plugins/framework/ScriptParams.h"
#include "plugins/framework/SelectorOrder.h"
#include "plugins/png-format/PngBlock.h"
#include "plugins/png-format/PngNotice.h"
#include "plugins/png-format/PngOptions.h"
#include "plugins/png-format/PngReader.h"
#include "plugins/png-format/PngWriter.h"

namespace png {
namespace {

using plugin::FastFileStream;

// The document record, locked for the length of a step.
using LockedRecord = LockedHandle<PngDocumentRecord>;

PngGlobals& Globals(PluginGlobals* globals) {
    return FormatGlobalsOf<PngGlobals>(globals);
}

FastFile* FileOf(const PngGlobals& g) {
    return static_cast<FastFile*>(g.file);
}

// Creates the document record when the host has none: no interlace, adaptive filtering.
bool EnsureRecord(PngGlobals& g, HostParamBlock& block) {
    bool created = false;
    if (!plugin::EnsureDocumentRecord(block, int32_t(sizeof(PngDocumentRecord)), &created)) {
        Fail(g.result, memFullErr);
        return false;
    }
    if (created) (*LockedRecord(block.documentRecord)).filterChoice = kFilterAdaptive;
    return true;
}

bool OpenFile(PngGlobals& g, HostParamBlock& block, bool writing) {
    g.file = FastOpen(block.fileRef, writing ? 1 : 0);
    if (!g.file) Fail(g.result, errFormatDamaged);
    return g.file != nullptr;
}

// Closes the file; a write that did not reach it fails the step.
void CloseFile(PngGlobals& g) {
    if (!g.file) return;
    FastFlush(FileOf(g));
    if (FileOf(g)->writing && FileOf(g)->error != noErr) Fail(g.result, FileOf(g)->error);
    FastClose(FileOf(g));
    g.file = nullptr;
}

void Forget(PngGlobals& g) {
    g.file = nullptr;
    g.noticeText = nullptr;
    g.inflating = g.deflating = 0;
    for (int slot = 0; slot < kBufferSlots; ++slot) {
        g.buffers[slot] = nullptr;
        g.bufferIds[slot] = nullptr;
    }
}

void ReadBeginStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    if (!OpenFile(g, block, false)) return;
    LockedRecord record(block.documentRecord);
    FastFileStream stream(FileOf(g));
    ReadBegin(g, *record, block, stream, ConfirmNotice);
    // The host ends a sequence only after a successful begin.
    if (g.result != noErr) CloseFile(g);
}

void ReadRowsStep(PngGlobals& g, HostParamBlock& block) {
    LockedRecord record(block.documentRecord);
    FastFileStream stream(FileOf(g));
    ReadRows(g, *record, block, stream);
}

void ReadEndStep(PngGlobals& g, HostParamBlock& block) {
    ReadEnd(g, block);
    CloseFile(g);
}

bool ReadParamsCallback(PluginGlobals* globals, ScriptParams* params, ReadDescriptorToken token, OSErr* error) {
    PngDocumentRecord& record = *reinterpret_cast<PngDocumentRecord*>(*globals->block->documentRecord);
    plugin::DescriptorReader reader(params->readProcs, token);
    int16_t err = noErr;
    ReadOptionParams(record, params->playMode, reader, Globals(globals).showDialog, err);
    *error = err;
    return err == noErr;
}

bool WriteParamsCallback(PluginGlobals* globals, ScriptParams* params, WriteDescriptorToken token, OSErr* error) {
    params->writeFlags = 0;
    const PngDocumentRecord& record = *reinterpret_cast<PngDocumentRecord*>(*globals->block->documentRecord);
    plugin::DescriptorWriter writer(params->writeProcs, token);
    *error = WriteOptionParams(record, writer);
    // The framework reports the closing of the descriptor; the puts' error is kept here.
    Fail(Globals(globals).result, *error);
    return *error == noErr;
}

void OptionsStep(PluginGlobals* globals) {
    PngGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    if (!ModeWritable(block.imageMode)) {
        Fail(g.result, errFormatUnsupported);
        return;
    }
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    const int16_t playMode = block.scriptParams ? block.scriptParams->playMode : 0;
    const int16_t err = RunOptionsStep(
        *record, block.imageMode, playMode, g.showDialog,
        [&] {
            OSErr readError = noErr;
            ReadScriptParams(globals, block.handleProcs, block.scriptParams, ReadParamsCallback, &readError);
            return readError;
        },
        [&](PngDocumentRecord& options) {
            plugin::DialogPage dialog(kOptionsDialogId, block.eventProc);
            return RunOptionsDialog(options, dialog);
        });
    Fail(g.result, err);
}

void SizeBeginStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    block.minSizeEstimate = block.maxSizeEstimate = EstimateSize(g, *record, block);
}

void WriteBeginStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    if (!OpenFile(g, block, true)) return;
    FastFileStream stream(FileOf(g));
    WriteBegin(g, *record, block, stream);
    if (g.result != noErr) CloseFile(g);
}

void WriteRowsStep(PngGlobals& g, HostParamBlock& block) {
    LockedRecord record(block.documentRecord);
    FastFileStream stream(FileOf(g));
    WriteRows(g, *record, block, stream);
}

void WriteEndStep(PluginGlobals* globals) {
    PngGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    if (g.file) {
        FastFileStream stream(FileOf(g));
        WriteEnd(g, block, &stream);
    } else {
        WriteEnd(g, block, nullptr);
    }
    CloseFile(g);
    if (g.result != noErr) return;
    LockedRecord record(block.documentRecord);
    OSErr err = noErr;
    WriteScriptParams(globals, block.handleProcs, block.scriptParams, WriteParamsCallback, &err);
    Fail(g.result, err);
}

void BeforeDispatch(HostParamBlock* block, PluginGlobals*) {
    if (block->wideGeometry) block->wideGeometryUsed = 1;
}

void HandleSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals) {
    PngGlobals& g = Globals(globals);
    plugin::RunInOrder(g.order, g.result, selector, *block, [&] {
        switch (selector) {
            case SEL_READ_SETUP: Forget(g); break;
            case SEL_READ_BEGIN: ReadBeginStep(g, *block); break;
            case SEL_READ_ROWS: ReadRowsStep(g, *block); break;
            case SEL_READ_END: ReadEndStep(g, *block); break;
            case SEL_OPTIONS_BEGIN: OptionsStep(globals); break;
            case SEL_SIZE_SETUP: block->transferBuffer = nullptr; break;
            case SEL_SIZE_BEGIN: SizeBeginStep(g, *block); break;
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
    globals->result = g.result;
}

}  // namespace
}  // namespace png

const PluginTraits kPluginTraits = {
    SInt32(sizeof(PluginRecord<png::PngGlobals>)),
    SelectorBit(SEL_ABOUT) | SelectorBit(SEL_READ_BEGIN) | SelectorBit(SEL_OPTIONS_BEGIN),
    nullptr,  // zero is every default
    png::BeforeDispatch,
    png::HandleSelector,
};
