// The plug-in SDK's sample: a format of 8-bit grey images, read and written one row at a time.
//
// | offset | size          | field                                  |
// |--------|---------------|----------------------------------------|
// | 0      | 4             | "ZGRY"                                 |
// | 4      | 2             | width in pixels, big-endian, not 0     |
// | 6      | 2             | height in pixels, big-endian, not 0    |
// | 8      | width*height  | grey samples (0 black), top row first  |
#include <cstdint>
#include <cstring>

#include "plugins/framework/BlockGlue.h"
#include "plugins/framework/FastFile.h"
#include "plugins/framework/FastFileStream.h"
#include "plugins/framework/FirstError.h"
#include "plugins/framework/HostBuffers.h"
#include "plugins/framework/PluginEntry.h"
#include "plugins/framework/SelectorOrder.h"
#include "plugins/framework/StreamIo.h"

namespace {

constexpr char kMagic[4] = {'Z', 'G', 'R', 'Y'};
constexpr int32_t kHeaderSize = 8;
// Resolution in 16.16 fixed point: 72 << 16 is 4,718,592.
constexpr uint32_t kResolution72 = 72u << 16;

// Zero-filled by the framework before the first selector; kept between selectors.
struct GreyGlobals {
    plugin::SelectorOrder order;
    // Holds the first error of the sequence. Fail only goes through KeepFirstError, and every step
    // checks this value before going on.
    int16_t result;
    FastFile* file;  // open from a begin to its end
    void* rowId;     // one row, held through the host
    // Points to `columns` bytes obtained through the host under the handle in rowId.
    uint8_t* row;
    // Rows transferred so far. It is also the index of the row that DescribeRow puts in the
    // buffer.
    int32_t rowsDone;
};

GreyGlobals& Globals(PluginGlobals* globals) {
    return FormatGlobalsOf<GreyGlobals>(globals);
}

void Fail(GreyGlobals& g, int16_t code) {
    plugin::KeepFirstError(g.result, code);
}

bool Open(GreyGlobals& g, HostParamBlock& block, bool writing) {
    // Mode 1 opens for writing and 0 for reading. A null file is recorded as errFormatDamaged.
    g.file = FastOpen(block.fileRef, writing ? 1 : 0);
    if (!g.file) Fail(g, errFormatDamaged);
    return g.file != nullptr;
}

bool AllocateRow(GreyGlobals& g, HostParamBlock& block, int32_t columns) {
    // Asks the host for one buffer of `columns` bytes. The handle goes to rowId and the pointer to
    // row.
    const OSErr err = plugin::AllocateBuffers(block.bufferProcs, {{&g.rowId, &g.row, columns}});
    Fail(g, err);
    return err == noErr;
}

// Ends a sequence, or a begin that failed: nothing stays open or held.
void Finish(GreyGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    // The file is closed only when open, and the pointer is cleared, so a second Finish finds
    // nothing to close.
    if (g.file) FastClose(g.file);
    g.file = nullptr;
    plugin::ReleaseBuffers(block.bufferProcs, {{&g.rowId, &g.row, 0}});
}

// One row of one grey plane, in the row buffer.
void DescribeRow(const GreyGlobals& g, plugin::ImageDescription& image) {
    // Describes rows rowsDone to rowsDone + 1 across all columns of plane 0. A column step of 1
    // and a row step of `columns` match the tightly packed row buffer.
    image.transferBuffer = g.row;
    image.transferTop = g.rowsDone;
    image.transferBottom = g.rowsDone + 1;
    image.transferLeft = 0;
    image.transferRight = image.columns;
    image.firstPlane = image.lastPlane = 0;
    image.columnStride = 1;
    image.planeStride = 1;
    image.rowStride = image.columns;
}

void ReadBegin(GreyGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    // A failed open leaves nothing held, so no Finish is needed.
    if (!Open(g, block, false)) return;
    plugin::FastFileStream stream(g.file);
    // Read failures land in g.result as errFormatDamaged, so the header reads need no checks of
    // their own. The tests below look at g.result.
    plugin::StreamIo io(stream, g.result, plugin::ByteOrder::kBig, errFormatDamaged);
    char magic[4];
    io.readBytes(4, magic);
    const int32_t columns = io.readU16();
    const int32_t rows = io.readU16();
    plugin::ImageDescription image = plugin::ImageFromBlock(block);
    // The samples must fit after the header. For example, 100 × 50 needs a file of at least 5008
    // bytes. The 64-bit product cannot overflow even at 65535 × 65535.
    if (g.result == 0 && (std::memcmp(magic, kMagic, 4) != 0 || columns == 0 || rows == 0 ||
                          int64_t(columns) * rows > int64_t(io.length()) - kHeaderSize)) {
        Fail(g, errFormatDamaged);
    }
    // acceptedModes is a bit set indexed by mode, and grey must be among the modes the host
    // accepts.
    if (g.result == 0 && !((image.acceptedModes >> kModeGrayscale) & 1)) Fail(g, errFormatUnsupported);
    // Any failure so far releases the file and row before returning.
    if (g.result != 0 || !AllocateRow(g, block, columns)) return Finish(g, block);
    image.imageMode = kModeGrayscale;
    image.columns = columns;
    image.rows = rows;
    image.channelDepth = 8;
    image.planeCount = 1;
    image.hResolution = image.vResolution = kResolution72;
    // The begin hands the host no buffer. Rows arrive only through ReadRows.
    image.transferBuffer = nullptr;
    plugin::DescribeToBlock(image, block);
    g.rowsDone = 0;
}

void ReadRows(GreyGlobals& g, HostParamBlock& block) {
    plugin::FastFileStream stream(g.file);
    plugin::StreamIo io(stream, g.result, plugin::ByteOrder::kBig, errFormatDamaged);
    plugin::ImageDescription image = plugin::ImageFromBlock(block);
    plugin::BlockHostCalls host(&block);
    // Each pass reads one row into the buffer and hands it to the host. The loop stops at the last
    // row, at the first error, or on abort with userCanceledErr.
    for (; g.rowsDone < image.rows && g.result == 0; ++g.rowsDone) {
        if (host.abortRequested()) return Fail(g, userCanceledErr);
        io.readBytes(image.columns, g.row);
        DescribeRow(g, image);
        // The row goes to the host only if it was read without error.
        if (g.result == 0) Fail(g, host.exchangeRows(image));
        host.reportProgress(g.rowsDone + 1, image.rows);
    }
    // Clears the transfer, so the host stops using the row buffer once the selector returns.
    block.transferBuffer = nullptr;
}

bool Savable(const plugin::ImageDescription& image) {
    // The limits match the header's 16-bit fields, so 65535 is the largest width or height that
    // can be saved.
    return image.imageMode == kModeGrayscale && image.channelDepth == 8 && image.columns > 0 &&
           image.columns <= 0xFFFF && image.rows > 0 && image.rows <= 0xFFFF;
}

// The first row comes from the host once the begin returns with the transfer set.
void WriteBegin(GreyGlobals& g, HostParamBlock& block) {
    block.transferBuffer = nullptr;
    plugin::ImageDescription image = plugin::ImageFromBlock(block);
    // Nothing is open yet, so there is nothing to Finish.
    if (!Savable(image)) return Fail(g, errFormatUnsupported);
    if (!Open(g, block, true) || !AllocateRow(g, block, image.columns)) return Finish(g, block);
    plugin::FastFileStream stream(g.file);
    plugin::StreamIo io(stream, g.result, plugin::ByteOrder::kBig);
    io.writeBytes(4, kMagic);
    io.writeU16(uint16_t(image.columns));
    io.writeU16(uint16_t(image.rows));
    // A failed header write closes the file and releases the row.
    if (g.result != 0) return Finish(g, block);
    g.rowsDone = 0;
    DescribeRow(g, image);
    // Sets the transfer to row 0, so the host fills the buffer before WriteRows runs.
    plugin::TransferToBlock(image, block);
}

void WriteRows(GreyGlobals& g, HostParamBlock& block) {
    plugin::FastFileStream stream(g.file);
    plugin::StreamIo io(stream, g.result, plugin::ByteOrder::kBig);
    plugin::ImageDescription image = plugin::ImageFromBlock(block);
    plugin::BlockHostCalls host(&block);
    // Each pass writes the row the host already filled, then requests the next one. With 3 rows it
    // writes row 0, gets row 1, writes it, gets row 2, writes it, and stops at rowsDone 3 without
    // a further exchange.
    while (g.result == 0) {
        io.writeBytes(image.columns, g.row);
        host.reportProgress(++g.rowsDone, image.rows);
        if (g.rowsDone == image.rows) break;
        if (host.abortRequested()) return Fail(g, userCanceledErr);
        DescribeRow(g, image);
        Fail(g, host.exchangeRows(image));
    }
    // Clears the transfer, so the host stops using the row buffer once the selector returns.
    block.transferBuffer = nullptr;
}

// Buffered writes report a failure only once they reach the file.
void WriteEnd(GreyGlobals& g, HostParamBlock& block) {
    if (g.file) {
        FastFlush(g.file);
        // The flush's error is taken from the file and kept only if no earlier error was recorded.
        Fail(g, g.file->error);
    }
    Finish(g, block);
}

void HandleSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals) {
    GreyGlobals& g = Globals(globals);
    // Each selector runs through RunInOrder with the order and result kept in the globals between
    // calls.
    plugin::RunInOrder(g.order, g.result, selector, *block, [&] {
        switch (selector) {
            case SEL_READ_BEGIN: ReadBegin(g, *block); break;
            case SEL_READ_ROWS: ReadRows(g, *block); break;
            case SEL_READ_END: Finish(g, *block); break;
            case SEL_OPTIONS_BEGIN:
                // The options step only checks that the image could be saved. It opens nothing.
                if (!Savable(plugin::ImageFromBlock(*block))) Fail(g, errFormatUnsupported);
                break;
            case SEL_WRITE_BEGIN: WriteBegin(g, *block); break;
            case SEL_WRITE_ROWS: WriteRows(g, *block); break;
            case SEL_WRITE_END: WriteEnd(g, *block); break;
            // Any other selector only clears the transfer buffer.
            default: block->transferBuffer = nullptr; break;
        }
    });
    // Copies the first error back to the host after every selector.
    globals->result = g.result;
}

}  // namespace

const PluginTraits kPluginTraits = {
    SInt32(sizeof(PluginRecord<GreyGlobals>)),
    SelectorBit(SEL_ABOUT),
    nullptr,  // zero is every default
    nullptr,
    HandleSelector,
};
