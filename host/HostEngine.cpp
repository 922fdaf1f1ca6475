/*
 * Drives a plug-in through its selector sequences for reading, writing, options, size estimates
 * and single property queries, using one reused parameter block. prepareBlock clears the block,
 * installs the callbacks and copies in the document's per-plug-in record, its developer data and,
 * except when reading, the image. call makes this engine current, installs its event source, logs
 * the selector and runs the plug-in, then adopts the image or exchanges rows. keepDocumentState
 * writes the results back into the Document.
 */
#include "host/HostEngine.h"

#include <cstring>

#include "host/HostCallbacks.h"
#include "host/HostEngineRecords.h"
#include "host/Interrupt.h"
#include "platform/carbon/Files.h"
#include "platform/carbon/MacMemory.h"

namespace host {

namespace {

// The file the host opens for a read or write sequence, closed when the sequence ends.
class OpenedFile {
public:
    OpenedFile(const std::string& path, bool writing) {
        if (writing) error_ = FSCreateDataFork(path.c_str());
        // When writing, the data fork is created first and opened only if creation succeeded;
        // either error is kept, and the file is then never closed.
        if (error_ == noErr) error_ = FSOpenDataFork(path.c_str(), writing ? fsRdWrPerm : fsRdPerm, &refNum_);
    }
    ~OpenedFile() {
        if (error_ == noErr) FSClose(refNum_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    OSErr error() const { return error_; }
    SInt16 refNum() const { return refNum_; }

private:
    OSErr error_ = noErr;
    SInt16 refNum_ = 0;
};

}  // namespace

Document::~Document() {
    // The Document owns every record handle the plug-ins left in it.
    for (auto& [name, record] : records)
        if (record) DisposeHandle(record);
}

HostEngine::HostEngine(HostKnobs knobs) : knobs_(knobs), block_(std::make_unique<HostParamBlock>()) {
    // An empty script gives every engine an event source that reports no events.
    setDialogScript({});
}

HostEngine::~HostEngine() {
    SetEventSource({});
    if (scriptParams_.descriptor) DisposeHandle(scriptParams_.descriptor);
}

void HostEngine::setDialogScript(std::vector<ScriptStep> steps) {
    auto feed = std::make_shared<DialogEventFeed>(std::move(steps));
    // The shared_ptr keeps the feed alive for as long as any copy of the lambda exists.
    setDialogInput([feed](EventRecord* event) { return feed->next(event); });
}

void HostEngine::setDialogInput(EventSource source) {
    dialogInput_ = std::move(source);
    installEventSource();
}

// The toolbox has one event source; each engine puts its own in place before it runs a step.
void HostEngine::installEventSource() {
    SetEventSource(dialogInput_);
}

OSErr HostEngine::about(Plugin& plugin) {
    ActiveEngine active(this);
    installEventSource();
    AboutRecord record{0, HostSuiteProcs()};
    log_.selectors.push_back(SEL_ABOUT);
    return plugin.call(SEL_ABOUT, &record);
}

// A failed read opens no document, so a record the plug-in made on the way is dropped.
OSErr HostEngine::read(Plugin& plugin, const std::string& path, Document& document) {
    // count is checked first, so operator[] runs only on an entry that already exists and the
    // check inserts nothing.
    bool hadRecord = document.records.count(plugin.name()) && document.records[plugin.name()];
    OSErr err = withFile(path, false, Purpose::Reading, plugin, document, SEL_READ_SETUP);
    Handle& record = document.records[plugin.name()];
    // A record that existed before the read is kept even when the read fails. One the plug-in
    // created during the failed read is disposed and its entry set to null.
    if (err != noErr && !hadRecord && record) {
        DisposeHandle(record);
        record = nullptr;
    }
    return err;
}

OSErr HostEngine::readDescription(Plugin& plugin, const std::string& path, Document& document) {
    OpenedFile file(path, false);
    if (file.error() != noErr) return file.error();
    prepareBlock(Purpose::Reading, plugin, document);
    block_->fileRef = file.refNum();
    OSErr err = call(plugin, document, SEL_READ_SETUP);
    // Runs setup, begin and end, stopping at the first error, so end is skipped when begin fails,
    // unlike in runSequence.
    if (err == noErr) err = call(plugin, document, SEL_READ_BEGIN);
    if (err == noErr) err = call(plugin, document, SEL_READ_END);
    keepDocumentState(plugin, document);
    releaseBlockHandles();
    return err;
}

OSErr HostEngine::options(Plugin& plugin, Document& document) {
    prepareBlock(Purpose::Options, plugin, document);
    return runSequence(plugin, document, SEL_OPTIONS_SETUP);
}

OSErr HostEngine::estimate(Plugin& plugin, Document& document, SInt32* minimum, SInt32* maximum) {
    prepareBlock(Purpose::Estimate, plugin, document);
    OSErr err = runSequence(plugin, document, SEL_SIZE_SETUP);
    *minimum = block_->minSizeEstimate;
    *maximum = block_->maxSizeEstimate;
    return err;
}

OSErr HostEngine::write(Plugin& plugin, Document& document, const std::string& path) {
    return withFile(path, true, Purpose::Writing, plugin, document, SEL_WRITE_SETUP);
}

OSErr HostEngine::property(Plugin& plugin, Document& document, OSType key, SInt32* value) {
    prepareBlock(Purpose::Options, plugin, document);
    block_->propertyKey = SInt32(key);
    OSErr err = call(plugin, document, SEL_PROPERTY);
    *value = block_->propertyValue;
    keepDocumentState(plugin, document);
    return err;
}

OSErr HostEngine::withFile(const std::string& path, bool writing, Purpose purpose, Plugin& plugin, Document& document,
                           SInt16 firstSelector) {
    OpenedFile file(path, writing);
    if (file.error() != noErr) return file.error();
    // A test knob makes file I/O on this reference number fail at the given point.
    if (knobs_.failFileIOAt) carbon_testing::FailFileIOAt(file.refNum(), *knobs_.failFileIOAt);
    prepareBlock(purpose, plugin, document);
    block_->fileRef = file.refNum();
    return runSequence(plugin, document, firstSelector);
}

// Setup, begin, more, end; end runs whenever begin succeeded, so the plug-in can clean up.
OSErr HostEngine::runSequence(Plugin& plugin, Document& document, SInt16 first) {
    OSErr err = noErr;
    for (SInt16 selector = first; selector < first + 3 && err == noErr; ++selector)
        err = call(plugin, document, selector);
    // End (first+3) runs when all three selectors succeeded or when the last one called was more,
    // that is, when begin succeeded and more failed. The first error is kept over end's; for first
    // = s, a failing s+2 still calls s+3 and returns s+2's error.
    if (err == noErr || log_.selectors.back() == first + 2) {
        OSErr endErr = call(plugin, document, SInt16(first + 3));
        err = err != noErr ? err : endErr;
    }
    keepDocumentState(plugin, document);
    releaseBlockHandles();
    return err;
}

OSErr HostEngine::call(Plugin& plugin, Document& document, SInt16 selector) {
    ActiveEngine active(this);
    // Installed again on every call, because another engine may have replaced the single toolbox
    // event source in the meantime.
    installEventSource();
    document_ = &document;
    log_.selectors.push_back(selector);
    OSErr err = plugin.call(selector, block_.get());
    // After read-begin the plug-in has described the image, so the host builds it then;
    // imageAdopted_ makes a second adoption do nothing.
    if (err == noErr && purpose_ == Purpose::Reading && selector == SEL_READ_BEGIN) err = adoptImageFromPlugin();
    // A transfer buffer left set after any selector triggers one row exchange straight away.
    if (err == noErr && block_->transferBuffer) err = exchangeRows();
    return err;
}

void HostEngine::prepareBlock(Purpose purpose, Plugin& plugin, Document& document) {
    purpose_ = purpose;
    document_ = &document;
    imageAdopted_ = false;
    *block_ = HostParamBlock{};
    HostParamBlock& b = *block_;
    InstallCallbacks(b);
    b.acceptedModes = knobs_.acceptedModes;
    b.scriptParams = knobs_.noScriptParams ? nullptr : &scriptParams_;
    b.transparentIndex = 256;
    b.iccProfilesAccepted = knobs_.iccProfilesAccepted;
    b.suppressNotices = knobs_.suppressNotices;
    b.wideGeometry = knobs_.wideGeometry;
    b.hResolution = b.vResolution = 72 << 16;
    for (UInt16 k = 0; k < 4; ++k) b.planeOrder[k] = k;
    auto record = document.records.find(plugin.name());
    // The block borrows the document's record handle, and keepDocumentState stores whatever handle
    // the plug-in leaves there.
    b.documentRecord = record == document.records.end() ? nullptr : record->second;
    if (auto data = document.developerData.find(plugin.name()); data != document.developerData.end()) {
        // The copy lives in a new handle that releaseBlockHandles frees; if allocation fails the
        // plug-in gets no developer data.
        b.developerData = NewHandle(SInt32(data->second.size()));
        if (b.developerData) {
            std::memcpy(*b.developerData, data->second.data(), data->second.size());
            b.developerDataSize = UInt32(data->second.size());
        }
    }
    // When reading, it is the plug-in that describes the image.
    if (purpose != Purpose::Reading) describeImageToPlugin(document);
}

void HostEngine::describeImageToPlugin(Document& document) {
    const Image& image = document.image;
    HostParamBlock& b = *block_;
    b.imageMode = image.mode;
    // The 16-bit fields are clamped, so 40000 rows show as 32767, while the 32-bit fields carry
    // the true size.
    b.imageRows = SInt16(std::min<SInt32>(image.rows, 32767));
    b.imageColumns = SInt16(std::min<SInt32>(image.columns, 32767));
    b.imageRows32 = image.rows;
    b.imageColumns32 = image.columns;
    b.channelDepth = image.depth;
    b.planeCount = image.planeCount;
    b.hResolution = image.hResolution;
    b.vResolution = image.vResolution;
    std::memcpy(b.lutRed, image.lutRed.data(), 256);
    std::memcpy(b.lutGreen, image.lutGreen.data(), 256);
    std::memcpy(b.lutBlue, image.lutBlue.data(), 256);
    b.alphaPlane = image.alphaPlane;
    b.transparentIndex = image.transparentIndex;
    if (!image.iccProfile.empty() && (b.iccProfileData = NewHandle(SInt32(image.iccProfile.size())))) {
        std::memcpy(*b.iccProfileData, image.iccProfile.data(), image.iccProfile.size());
        b.iccProfileSize = UInt32(image.iccProfile.size());
    }
}

OSErr HostEngine::adoptImageFromPlugin() {
    if (imageAdopted_) return noErr;
    const HostParamBlock& b = *block_;
    Image& image = document_->image;
    image = Image{};
    // The 32-bit geometry is used only when the host offered it and the plug-in reported using it.
    bool wide = b.wideGeometry && b.wideGeometryUsed;
    image.mode = b.imageMode;
    image.rows = wide ? b.imageRows32 : b.imageRows;
    image.columns = wide ? b.imageColumns32 : b.imageColumns;
    image.depth = b.channelDepth;
    image.planeCount = b.planeCount;
    image.hResolution = b.hResolution;
    image.vResolution = b.vResolution;
    std::memcpy(image.lutRed.data(), b.lutRed, 256);
    std::memcpy(image.lutGreen.data(), b.lutGreen, 256);
    std::memcpy(image.lutBlue.data(), b.lutBlue, 256);
    image.alphaPlane = b.alphaPlane;
    image.transparentIndex = b.transparentIndex;
    // On rejection or failed allocation imageAdopted_ stays false, so a later row exchange tries
    // to adopt the image again.
    if (!ImageGeometryAcceptable(image)) return paramErr;
    if (!image.allocate()) return memFullErr;
    imageAdopted_ = true;
    return noErr;
}

// The document record and developer data stay with the document; a colour profile the
// plug-in handed over is copied into the image. Handles the plug-in created for the host are
// the host's to free.
void HostEngine::keepDocumentState(Plugin& plugin, Document& document) {
    HostParamBlock& b = *block_;
    document.records[plugin.name()] = b.documentRecord;
    if (b.developerData) {
        // Copies the smaller of the declared size and the handle's real size, so the copy never
        // reads past the handle's end.
        auto size = std::min<std::size_t>(b.developerDataSize, std::size_t(GetHandleSize(b.developerData)));
        document.developerData[plugin.name()] = std::string(*b.developerData, size);
    }
    // A profile comes back into the image only when reading; for other purposes the handle is the
    // host's own copy.
    if (purpose_ == Purpose::Reading && b.iccProfileData) {
        auto size = std::min<std::size_t>(b.iccProfileSize, std::size_t(GetHandleSize(b.iccProfileData)));
        document.image.iccProfile.assign(*b.iccProfileData, size);
    }
}

void HostEngine::releaseBlockHandles() {
    HostParamBlock& b = *block_;
    if (b.developerData) DisposeHandle(b.developerData);
    if (b.iccProfileData) DisposeHandle(b.iccProfileData);
    b.developerData = nullptr;
    b.iccProfileData = nullptr;
    // Buffers and descriptor tokens last for one operation; afterwards the plug-in's old tokens
    // are unknown.
    buffers_.clear();
    bufferBytes_ = 0;
    readTokens_.clear();
    writeTokens_.clear();
}

OSErr HostEngine::exchangeRows() {
    ++log_.exchanges;
    if (!block_->transferBuffer) return noErr;
    if (purpose_ == Purpose::Reading) {
        if (OSErr err = adoptImageFromPlugin(); err != noErr) return err;
    } else if (!document_->image.allocated()) {
        return paramErr;
    }
    Direction direction = purpose_ == Purpose::Reading ? Direction::FromBuffer : Direction::IntoBuffer;
    return Exchange(document_->image, TransferFromBlock(*block_), block_->transferBuffer,
                    knownBufferSize(block_->transferBuffer), direction);
}

SInt16 HostEngine::abortCheck() {
    ++log_.abortChecks;
    if (Interrupted()) return 1;
    // An interrupt aborts at once; otherwise the knob aborts once the count passes it, so with 3
    // the fourth check returns 1.
    return knobs_.abortAfterRows && log_.abortChecks > *knobs_.abortAfterRows ? 1 : 0;
}

void HostEngine::progressReport(SInt32 done, SInt32 total) {
    log_.progress.emplace_back(done, total);
    if (progressObserver_) progressObserver_(done, total);
}

}  // namespace host
