// The plug-in's steps: what the host's selectors do with the PNG core.
#include <cstring>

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
#include "plugins/png-format/PngNotice.h"
#include "plugins/png-format/PngOptions.h"
#include "plugins/png-format/PngReader.h"
#include "plugins/png-format/PngWriter.h"

namespace png {
namespace {

using plugin::FastFileStream;

constexpr OSType kPropertyCreator = FourCC("QRZ7");
constexpr OSType kPropertyCaption = FourCC("capt");
constexpr OSType kPropertyCopyrighted = FourCC("cpyr");

// The document record, locked for the length of a step.
using LockedRecord = LockedHandle<PngDocumentRecord>;

// The PNG part of the host's globals, reached through the framework accessor.
PngGlobals& Globals(PluginGlobals* globals) {
    return FormatGlobalsOf<PngGlobals>(globals);
}

// The host's 32-bit sizes are taken whenever it offers them.
bool Wide(const HostParamBlock& block) {
    return block.wideGeometry != 0;
}

// Each step reads geometry at the width Wide picks, so every step sees the same sizes.
plugin::ImageDescription ImageOf(const HostParamBlock& block) {
    return plugin::ImageFromBlock(block, Wide(block));
}

// Gathers into one value what the PNG core may use from the block; ExtrasToBlock sends the read's
// changes back.
PngHostExtras ExtrasOf(const HostParamBlock& block) {
    return PngHostExtras{
        block.bufferProcs,
        block.handleProcs,
        Wide(block),
        block.iccProfilesAccepted != 0,
        block.suppressNotices != 0,
        block.transparentIndex,
        block.iccProfileData,
        block.iccProfileSize,
        {block.chromaWhiteX, block.chromaWhiteY, block.chromaRedX, block.chromaRedY, block.chromaGreenX,
         block.chromaGreenY, block.chromaBlueX, block.chromaBlueY},
    };
}

// What a read sets beside the image description: the transparent entry and the profile.
void ExtrasToBlock(const PngHostExtras& extras, HostParamBlock& block) {
    block.transparentIndex = extras.transparentIndex;
    block.iccProfileData = extras.profile;
    block.iccProfileSize = extras.profileSize;
}

// A Copyright text read from the file becomes the host's caption.
void PublishNotice(const PngGlobals& g, HostParamBlock& block) {
    // Nothing is published after a failed read, without notice text, or when the host offers no
    // property setter.
    if (g.result != noErr || !g.noticeText || !block.propertyProcs || !block.propertyProcs->setProperty) return;
    block.propertyProcs->setProperty(kPropertyCreator, kPropertyCaption, 0, 0, g.noticeText);
    block.propertyProcs->setProperty(kPropertyCreator, kPropertyCopyrighted, 0, 1, nullptr);
}

// The document record; a new one has no interlace and adaptive filtering. False when out of
// memory.
bool EnsureRecord(PngGlobals& g, HostParamBlock& block) {
    // An allocation failure is left in g.result; the lambda initialises the record
    // EnsureDocumentRecord makes.
    return plugin::EnsureDocumentRecord<PngDocumentRecord>(
        block, g.result, [](PngDocumentRecord& r) { r.filterChoice = kFilterAdaptive; });
}

void Forget(PngGlobals& g) {
    // Drops every reference kept from an earlier sequence; nothing is disposed here.
    g.file = nullptr;
    g.noticeText = nullptr;
    g.inflating = g.deflating = 0;
    g.whole = g.plain = nullptr;
    for (int slot = 0; slot < kBufferSlots; ++slot) {
        g.buffers[slot] = nullptr;
        g.bufferIds[slot] = nullptr;
    }
}

void ReadBeginStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    // Progress starts at zero of 1024 before any file work.
    plugin::BlockHostCalls(&block, Wide(block)).reportProgress(0, 1024);
    if (!EnsureRecord(g, block)) return;
    if (!plugin::OpenHostFile(g.file, block, false, g.result)) return;
    // The record stays locked while ReadBegin fills it through the reference.
    LockedRecord record(block.documentRecord);
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::ImageDescription image = ImageOf(block);
    PngHostExtras extras = ExtrasOf(block);
    // ConfirmNotice is handed to the reader for the mkTS chunk.
    ReadBegin(g, *record, image, extras, stream, ConfirmNotice);
    // Copied back even after a failure, so a profile or transparent index already read still
    // reaches the block.
    ExtrasToBlock(extras, block);
    // The image description goes to the block only after a successful begin.
    if (g.result == noErr) plugin::DescribeToBlock(image, block, Wide(block));
    block.transferBuffer = nullptr;
    // The host ends a sequence only after a successful begin.
    if (g.result != noErr) plugin::CloseHostFile(g.file, g.result);
}

void ReadRowsStep(PngGlobals& g, HostParamBlock& block) {
    // Uses the file that ReadBeginStep left open in g.file.
    LockedRecord record(block.documentRecord);
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::ImageDescription image = ImageOf(block);
    plugin::BlockHostCalls host(&block, Wide(block));
    ReadRows(g, *record, image, host, stream);
    block.transferBuffer = nullptr;
}

void ReadEndStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    // Must run before ReadEnd, which disposes the notice handle that is handed to the host here.
    PublishNotice(g, block);
    ReadEnd(g, ExtrasOf(block));
    plugin::CloseHostFile(g.file, g.result);
}

bool ReadParamsCallback(PluginGlobals* globals, ScriptParams* params, ReadDescriptorToken token, OSErr* error) {
    // Passed to ReadScriptParams inside OptionsStep, where LockedRecord keeps the handle locked,
    // so the handle is dereferenced directly.
    PngDocumentRecord& record = *reinterpret_cast<PngDocumentRecord*>(*globals->block->documentRecord);
    plugin::DescriptorReader reader(params->readProcs, token);
    int16_t err = noErr;
    // This is the same g.showDialog that RunOptionsStep reads, because OptionsStep passes it by
    // reference.
    ReadOptionParams(record, params->playMode, reader, Globals(globals).showDialog, err);
    *error = err;
    return err == noErr;
}

bool WriteParamsCallback(PluginGlobals* globals, ScriptParams* params, WriteDescriptorToken token, OSErr* error) {
    // The write flags are cleared before anything is recorded.
    params->writeFlags = 0;
    // Reached from WriteEndStep, which locks the record before calling WriteScriptParams.
    const PngDocumentRecord& record = *reinterpret_cast<PngDocumentRecord*>(*globals->block->documentRecord);
    plugin::DescriptorWriter writer(params->writeProcs, token);
    *error = WriteOptionParams(record, writer);
    // The framework reports the closing of the descriptor; the puts' error is kept here.
    plugin::Fail(Globals(globals), *error);
    return *error == noErr;
}

void OptionsStep(PluginGlobals* globals) {
    PngGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    // Refused before any record is made; RunOptionsStep repeats the same check.
    if (!ModeWritable(block.imageMode)) {
        plugin::Fail(g, errFormatUnsupported);
        return;
    }
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // Without script parameters the play mode is 0.
    const int16_t playMode = block.scriptParams ? block.scriptParams->playMode : 0;
    const int16_t err = RunOptionsStep(
        *record, block.imageMode, playMode, g.showDialog,
        [&] {
            OSErr readError = noErr;
            // The callback writes into the record and g.showDialog; its error comes back through
            // readError.
            ReadScriptParams(globals, block.handleProcs, block.scriptParams, ReadParamsCallback, &readError);
            return readError;
        },
        [&](PngDocumentRecord& options) {
            // The dialog page is built only when RunOptionsStep decides to show it.
            plugin::DialogPage dialog(kOptionsDialogId, block.eventProc);
            return RunOptionsDialog(options, dialog);
        });
    // A cancel reaches g.result as userCanceledErr.
    plugin::Fail(g, err);
}

void SizeBeginStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // One estimate serves as both the minimum and the maximum.
    block.minSizeEstimate = block.maxSizeEstimate = EstimateSize(g, *record, ImageOf(block), ExtrasOf(block));
}

void WriteBeginStep(PngGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    if (!EnsureRecord(g, block)) return;
    LockedRecord record(block.documentRecord);
    // The file is opened for writing only after the record is locked; on failure the error is in
    // g.result.
    if (!plugin::OpenHostFile(g.file, block, true, g.result)) return;
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::ImageDescription image = ImageOf(block);
    WriteBegin(g, *record, image, ExtrasOf(block), stream);
    // The transfer layout is copied even on failure; the buffer is then cleared and the file
    // closed.
    plugin::TransferToBlock(image, block, Wide(block));
    if (g.result != noErr) {
        block.transferBuffer = nullptr;
        plugin::CloseHostFile(g.file, g.result);
    }
}

void WriteRowsStep(PngGlobals& g, HostParamBlock& block) {
    LockedRecord record(block.documentRecord);
    FastFileStream stream(plugin::FileOf(g.file));
    plugin::ImageDescription image = ImageOf(block);
    plugin::BlockHostCalls host(&block, Wide(block));
    WriteRows(g, *record, image, host, stream);
    block.transferBuffer = nullptr;
}

void WriteEndStep(PluginGlobals* globals) {
    PngGlobals& g = Globals(globals);
    HostParamBlock& block = *globals->block;
    block.transferBuffer = nullptr;
    // WriteEnd gets no stream when no file is open.
    if (g.file) {
        FastFileStream stream(plugin::FileOf(g.file));
        WriteEnd(g, ExtrasOf(block), &stream);
    } else {
        WriteEnd(g, ExtrasOf(block), nullptr);
    }
    plugin::CloseHostFile(g.file, g.result);
    // Parameters are recorded only after the write and the close both succeed.
    if (g.result != noErr) return;
    // Keeps the record locked while WriteParamsCallback reads it.
    LockedRecord record(block.documentRecord);
    OSErr err = noErr;
    WriteScriptParams(globals, block.handleProcs, block.scriptParams, WriteParamsCallback, &err);
    plugin::Fail(g, err);
}

void BeforeDispatch(HostParamBlock* block, PluginGlobals*) {
    // Runs before every selector and marks the 32-bit geometry as used whenever the host offers
    // it.
    if (block->wideGeometry) block->wideGeometryUsed = 1;
}

void HandleSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals) {
    PngGlobals& g = Globals(globals);
    // Each selector's step runs inside RunInOrder together with the call-order state g.order and
    // the first error g.result.
    plugin::RunInOrder(g.order, g.result, selector, *block, [&] {
        switch (selector) {
            // Each setup selector starts its sequence from cleared references.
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
    // The host sees the first error the PNG globals kept.
    globals->result = g.result;
}

}  // namespace
}  // namespace png

// Globals size, a selector set built with SelectorBit, a null defaults entry, then the
// pre-dispatch hook and the handler.
const PluginTraits kPluginTraits = {
    SInt32(sizeof(PluginRecord<png::PngGlobals>)),
    SelectorBit(SEL_ABOUT) | SelectorBit(SEL_READ_BEGIN) | SelectorBit(SEL_OPTIONS_BEGIN),
    nullptr,  // zero is every default
    png::BeforeDispatch,
    png::HandleSelector,
};
