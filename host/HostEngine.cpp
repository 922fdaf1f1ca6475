#include "host/HostEngine.h"

#include <cstring>

#include "host/Interrupt.h"
#include "platform/carbon/Dialogs.h"
#include "platform/carbon/Files.h"
#include "platform/carbon/MacMemory.h"

namespace host {

struct HostEngine::HostBuffer {
    std::unique_ptr<char[]> data;
    SInt32 size;
};

struct HostEngine::ReadToken {
    Descriptor entries;
    std::size_t next = 0;
    std::optional<DescriptorEntry> current;
};

struct HostEngine::WriteToken {
    Descriptor entries;
};

namespace {

thread_local HostEngine* gEngine = nullptr;

// Makes the engine reachable from the plug-in's callbacks while it runs.
class ActiveEngine {
public:
    explicit ActiveEngine(HostEngine* engine) : saved_(gEngine) { gEngine = engine; }
    ~ActiveEngine() { gEngine = saved_; }
    ActiveEngine(const ActiveEngine&) = delete;
    ActiveEngine& operator=(const ActiveEngine&) = delete;

private:
    HostEngine* saved_;
};

// The file the host opens for a read or write sequence, closed when the sequence ends.
class OpenedFile {
public:
    OpenedFile(const std::string& path, bool writing)
    {
        if (writing)
            error_ = FSCreateDataFork(path.c_str());
        if (error_ == noErr)
            error_ = FSOpenDataFork(path.c_str(), writing ? fsRdWrPerm : fsRdPerm, &refNum_);
    }
    ~OpenedFile()
    {
        if (error_ == noErr)
            FSClose(refNum_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    OSErr error() const { return error_; }
    SInt16 refNum() const { return refNum_; }

private:
    OSErr error_ = noErr;
    SInt16 refNum_ = 0;
};

// The C procedures the plug-in calls; each forwards to the engine of the running call.
SInt16 AbortCheckProc() { return gEngine->abortCheck(); }
void ProgressProc(SInt32 done, SInt32 total) { gEngine->progressReport(done, total); }
OSErr ExchangeRowsProc() { return gEngine->exchangeRows(); }
Handle NewDocumentHandleProc(SInt32 size) { return gEngine->newDocumentHandle(size); }
void DisposeDocumentHandleProc(Handle handle) { gEngine->disposeDocumentHandle(handle); }
void EventProc(EventRecord* event) { gEngine->eventProc(event); }

OSErr NewBufferProc(SInt32 size, BufferID* buffer) { return gEngine->newBuffer(size, buffer); }
Ptr LockBufferProc(BufferID buffer, Boolean) { return gEngine->lockBuffer(buffer); }
void UnlockBufferProc(BufferID) {}
void DisposeBufferProc(BufferID buffer) { gEngine->disposeBuffer(buffer); }
SInt32 BufferSpaceProc() { return gEngine->bufferSpace(); }

BufferProcs gBufferProcs = {1, 5, NewBufferProc, LockBufferProc, UnlockBufferProc, DisposeBufferProc, BufferSpaceProc};

Handle NewHandleProc(SInt32 size) { return NewHandle(size); }
void DisposeHandleProc(Handle handle) { DisposeHandle(handle); }
SInt32 GetHandleSizeProc(Handle handle) { return GetHandleSize(handle); }
OSErr SetHandleSizeProc(Handle handle, SInt32 size)
{
    SetHandleSize(handle, size);
    return MemError();
}
Ptr LockHandleProc(Handle handle, Boolean moveHigh)
{
    if (!handle)
        return nullptr;
    moveHigh ? HLockHi(handle) : HLock(handle);
    return *handle;
}
void UnlockHandleProc(Handle handle) { HUnlock(handle); }

HandleProcs gHandleProcs = {1, 6, NewHandleProc, DisposeHandleProc, GetHandleSizeProc, SetHandleSizeProc,
                            LockHandleProc, UnlockHandleProc};

OSErr GetPropertyProc(OSType creator, OSType key, SInt32 index, SInt32* simple, Handle* complex)
{
    return gEngine->getProperty(creator, key, index, simple, complex);
}
OSErr SetPropertyProc(OSType creator, OSType key, SInt32 index, SInt32 simple, Handle complex)
{
    return gEngine->setProperty(creator, key, index, simple, complex);
}

PropertyProcs gPropertyProcs = {1, 2, GetPropertyProc, SetPropertyProc};

ReadDescriptorToken OpenReadProc(Handle descriptor, const DescType*) { return gEngine->openReadDescriptor(descriptor); }
OSErr CloseReadProc(ReadDescriptorToken token) { return gEngine->closeReadDescriptor(token); }
Boolean GetKeyProc(ReadDescriptorToken token, DescType* key, DescType* type, SInt32* flags)
{
    return gEngine->getKey(token, key, type, flags);
}
OSErr GetIntegerProc(ReadDescriptorToken token, SInt32* value) { return gEngine->getValue(token, ValueKind::Integer, value); }
OSErr GetBooleanProc(ReadDescriptorToken token, Boolean* value)
{
    SInt32 wide = 0;
    OSErr err = gEngine->getValue(token, ValueKind::Boolean, &wide);
    if (err == noErr)
        *value = wide != 0;
    return err;
}
OSErr GetEnumProc(ReadDescriptorToken token, DescType* value)
{
    SInt32 wide = 0;
    OSErr err = gEngine->getValue(token, ValueKind::Enumeration, &wide);
    if (err == noErr)
        *value = DescType(wide);
    return err;
}

ReadDescriptorProcs gReadProcs = {1,       11,      OpenReadProc,    CloseReadProc, GetKeyProc, GetIntegerProc,
                                  nullptr, nullptr, GetBooleanProc, nullptr,       nullptr,    GetEnumProc};

WriteDescriptorToken OpenWriteProc() { return gEngine->openWriteDescriptor(); }
OSErr CloseWriteProc(WriteDescriptorToken token, Handle* descriptor) { return gEngine->closeWriteDescriptor(token, descriptor); }
OSErr PutIntegerProc(WriteDescriptorToken token, DescType key, SInt32 value)
{
    return gEngine->put(token, {key, typeInteger, ValueKind::Integer, value});
}
OSErr PutBooleanProc(WriteDescriptorToken token, DescType key, Boolean value)
{
    return gEngine->put(token, {key, typeBoolean, ValueKind::Boolean, value ? 1 : 0});
}
OSErr PutEnumProc(WriteDescriptorToken token, DescType key, DescType type, DescType value)
{
    return gEngine->put(token, {key, type, ValueKind::Enumeration, SInt32(value)});
}

WriteDescriptorProcs gWriteProcs = {1,       10,      OpenWriteProc,  CloseWriteProc, PutIntegerProc, nullptr,
                                    nullptr, PutBooleanProc, nullptr, nullptr,        PutEnumProc};

DialogRef CreateDialogProc(Handle description)
{
    if (!description)
        return nullptr;
    return NewDialogFromDescription(*description, std::size_t(GetHandleSize(description)));
}

// Keys read "$$$/Zone/Name=Default text"; this host has no translations, so the default shows.
void LoadStringProc(const char* key, unsigned char* text)
{
    const char* equals = key ? std::strchr(key, '=') : nullptr;
    std::string value = equals ? equals + 1 : "";
    std::size_t length = std::min<std::size_t>(value.size(), 255);
    text[0] = UInt8(length);
    std::memcpy(text + 1, value.data(), length);
}

const DialogSuite gDialogSuite = {{}, CreateDialogProc, LoadStringProc};

SInt32 AcquireSuiteProc(const char* name, SInt32 version, const void** suite)
{
    return gEngine->acquireSuite(name, version, suite);
}
SInt32 ReleaseSuiteProc(const char* name, SInt32 version) { return gEngine->releaseSuite(name, version); }

SuiteHostProcs gSuiteHost = {AcquireSuiteProc, ReleaseSuiteProc};

constexpr SInt32 kSuiteNotFound = 1;

}  // namespace

Document::~Document()
{
    for (auto& [name, record] : records)
        if (record)
            DisposeHandle(record);
}

HostEngine::HostEngine(HostKnobs knobs) : knobs_(knobs), block_(std::make_unique<HostParamBlock>())
{
    setDialogScript({});
}

HostEngine::~HostEngine()
{
    SetEventSource({});
    if (scriptParams_.descriptor)
        DisposeHandle(scriptParams_.descriptor);
}

void HostEngine::setDialogScript(std::vector<ScriptStep> steps)
{
    feed_ = std::make_unique<DialogEventFeed>(std::move(steps));
    installEventSource();
}

// The toolbox has one event source; each engine puts its own in place before it runs a step.
void HostEngine::installEventSource()
{
    SetEventSource([feed = feed_.get()](EventRecord* event) { return feed->next(event); });
}

void HostEngine::setScriptParams(std::optional<Descriptor> recorded, SInt16 playMode)
{
    if (scriptParams_.descriptor)
        DisposeHandle(scriptParams_.descriptor);
    scriptParams_ = ScriptParams{};
    scriptParams_.playMode = playMode;
    scriptParams_.descriptor = recorded ? DescriptorToHandle(*recorded) : nullptr;
    scriptParams_.readProcs = &gReadProcs;
    scriptParams_.writeProcs = &gWriteProcs;
}

std::optional<Descriptor> HostEngine::recordedParams() const
{
    if (!scriptParams_.descriptor)
        return std::nullopt;
    return DescriptorFromHandle(scriptParams_.descriptor);
}

OSErr HostEngine::about(Plugin& plugin)
{
    ActiveEngine active(this);
    installEventSource();
    AboutRecord record{0, &gSuiteHost};
    log_.selectors.push_back(SEL_ABOUT);
    return plugin.call(SEL_ABOUT, &record);
}

// A failed read opens no document, so a record the plug-in made on the way is dropped.
OSErr HostEngine::read(Plugin& plugin, const std::string& path, Document& document)
{
    bool hadRecord = document.records.count(plugin.name()) && document.records[plugin.name()];
    OSErr err = withFile(path, false, Purpose::Reading, plugin, document, SEL_READ_SETUP);
    Handle& record = document.records[plugin.name()];
    if (err != noErr && !hadRecord && record) {
        DisposeHandle(record);
        record = nullptr;
    }
    return err;
}

OSErr HostEngine::options(Plugin& plugin, Document& document)
{
    prepareBlock(Purpose::Options, plugin, document);
    return runSequence(plugin, document, SEL_OPTIONS_SETUP);
}

OSErr HostEngine::estimate(Plugin& plugin, Document& document, SInt32* minimum, SInt32* maximum)
{
    prepareBlock(Purpose::Estimate, plugin, document);
    OSErr err = runSequence(plugin, document, SEL_SIZE_SETUP);
    *minimum = block_->minSizeEstimate;
    *maximum = block_->maxSizeEstimate;
    return err;
}

OSErr HostEngine::write(Plugin& plugin, Document& document, const std::string& path)
{
    return withFile(path, true, Purpose::Writing, plugin, document, SEL_WRITE_SETUP);
}

OSErr HostEngine::property(Plugin& plugin, Document& document, OSType key, SInt32* value)
{
    prepareBlock(Purpose::Options, plugin, document);
    block_->propertyKey = SInt32(key);
    OSErr err = call(plugin, document, SEL_PROPERTY);
    *value = block_->propertyValue;
    keepDocumentState(plugin, document);
    return err;
}

OSErr HostEngine::withFile(const std::string& path, bool writing, Purpose purpose, Plugin& plugin,
                           Document& document, SInt16 firstSelector)
{
    OpenedFile file(path, writing);
    if (file.error() != noErr)
        return file.error();
    if (knobs_.failFileIOAt)
        carbon_testing::FailFileIOAt(file.refNum(), *knobs_.failFileIOAt);
    prepareBlock(purpose, plugin, document);
    block_->fileRef = file.refNum();
    return runSequence(plugin, document, firstSelector);
}

// Setup, begin, more, end; end runs whenever begin succeeded, so the plug-in can clean up.
OSErr HostEngine::runSequence(Plugin& plugin, Document& document, SInt16 first)
{
    OSErr err = noErr;
    for (SInt16 selector = first; selector < first + 3 && err == noErr; ++selector)
        err = call(plugin, document, selector);
    if (err == noErr || log_.selectors.back() == first + 2) {
        OSErr endErr = call(plugin, document, SInt16(first + 3));
        err = err != noErr ? err : endErr;
    }
    keepDocumentState(plugin, document);
    releaseBlockHandles();
    return err;
}

OSErr HostEngine::call(Plugin& plugin, Document& document, SInt16 selector)
{
    ActiveEngine active(this);
    installEventSource();
    document_ = &document;
    log_.selectors.push_back(selector);
    OSErr err = plugin.call(selector, block_.get());
    if (err == noErr && purpose_ == Purpose::Reading && selector == SEL_READ_BEGIN)
        err = adoptImageFromPlugin();
    if (err == noErr && block_->transferBuffer)
        err = exchangeRows();
    return err;
}

void HostEngine::prepareBlock(Purpose purpose, Plugin& plugin, Document& document)
{
    purpose_ = purpose;
    document_ = &document;
    imageAdopted_ = false;
    *block_ = HostParamBlock{};
    HostParamBlock& b = *block_;
    b.abortCheck = AbortCheckProc;
    b.progressReport = ProgressProc;
    b.acceptedModes = knobs_.acceptedModes;
    b.newDocumentHandle = NewDocumentHandleProc;
    b.disposeDocumentHandle = DisposeDocumentHandleProc;
    b.bufferProcs = &gBufferProcs;
    b.eventProc = EventProc;
    b.handleProcs = &gHandleProcs;
    b.exchangeRows = ExchangeRowsProc;
    b.propertyProcs = &gPropertyProcs;
    b.scriptParams = knobs_.noScriptParams ? nullptr : &scriptParams_;
    b.suiteHost = &gSuiteHost;
    b.transparentIndex = 256;
    b.iccProfilesAccepted = knobs_.iccProfilesAccepted;
    b.suppressNotices = knobs_.suppressNotices;
    b.wideGeometry = knobs_.wideGeometry;
    b.hResolution = b.vResolution = 72 << 16;
    for (UInt16 k = 0; k < 4; ++k)
        b.planeOrder[k] = k;
    auto record = document.records.find(plugin.name());
    b.documentRecord = record == document.records.end() ? nullptr : record->second;
    if (auto data = document.developerData.find(plugin.name()); data != document.developerData.end()) {
        b.developerData = NewHandle(SInt32(data->second.size()));
        if (b.developerData) {
            std::memcpy(*b.developerData, data->second.data(), data->second.size());
            b.developerDataSize = UInt32(data->second.size());
        }
    }
    if (purpose != Purpose::Reading)
        describeImageToPlugin(document);
}

void HostEngine::describeImageToPlugin(Document& document)
{
    const Image& image = document.image;
    HostParamBlock& b = *block_;
    b.imageMode = image.mode;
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

OSErr HostEngine::adoptImageFromPlugin()
{
    if (imageAdopted_)
        return noErr;
    const HostParamBlock& b = *block_;
    Image& image = document_->image;
    image = Image{};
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
    if (!ImageGeometryAcceptable(image))
        return paramErr;
    if (!image.allocate())
        return memFullErr;
    imageAdopted_ = true;
    return noErr;
}

// The document record and developer data stay with the document; a colour profile the
// plug-in handed over is copied into the image. Handles the plug-in created for the host are
// the host's to free.
void HostEngine::keepDocumentState(Plugin& plugin, Document& document)
{
    HostParamBlock& b = *block_;
    document.records[plugin.name()] = b.documentRecord;
    if (b.developerData) {
        auto size = std::min<std::size_t>(b.developerDataSize, std::size_t(GetHandleSize(b.developerData)));
        document.developerData[plugin.name()] = std::string(*b.developerData, size);
    }
    if (purpose_ == Purpose::Reading && b.iccProfileData) {
        auto size = std::min<std::size_t>(b.iccProfileSize, std::size_t(GetHandleSize(b.iccProfileData)));
        document.image.iccProfile.assign(*b.iccProfileData, size);
    }
}

void HostEngine::releaseBlockHandles()
{
    HostParamBlock& b = *block_;
    if (b.developerData)
        DisposeHandle(b.developerData);
    if (b.iccProfileData)
        DisposeHandle(b.iccProfileData);
    b.developerData = nullptr;
    b.iccProfileData = nullptr;
    buffers_.clear();
    bufferBytes_ = 0;
    readTokens_.clear();
    writeTokens_.clear();
}

OSErr HostEngine::exchangeRows()
{
    ++log_.exchanges;
    if (!block_->transferBuffer)
        return noErr;
    if (purpose_ == Purpose::Reading) {
        if (OSErr err = adoptImageFromPlugin(); err != noErr)
            return err;
    } else if (document_->image.planes.empty()) {
        return paramErr;
    }
    Direction direction = purpose_ == Purpose::Reading ? Direction::FromBuffer : Direction::IntoBuffer;
    return Exchange(document_->image, TransferFromBlock(*block_), block_->transferBuffer,
                    knownBufferSize(block_->transferBuffer), direction);
}

// The bytes left in a host buffer from `address` on; none for memory the host did not give.
std::optional<std::size_t> HostEngine::knownBufferSize(Ptr address) const
{
    for (const auto& [key, buffer] : buffers_) {
        Ptr start = buffer->data.get();
        if (address >= start && address < start + buffer->size)
            return std::size_t(start + buffer->size - address);
    }
    return std::nullopt;
}

SInt16 HostEngine::abortCheck()
{
    ++log_.abortChecks;
    if (Interrupted())
        return 1;
    return knobs_.abortAfterRows && log_.abortChecks > *knobs_.abortAfterRows ? 1 : 0;
}

void HostEngine::progressReport(SInt32 done, SInt32 total)
{
    log_.progress.emplace_back(done, total);
    if (progressObserver_)
        progressObserver_(done, total);
}

OSErr HostEngine::newBuffer(SInt32 size, BufferID* buffer)
{
    *buffer = nullptr;
    ++log_.buffersAllocated;
    if (knobs_.failBufferAllocation == log_.buffersAllocated)
        return memFullErr;
    if (size <= 0 || size > bufferSpace())
        return size <= 0 ? paramErr : memFullErr;
    auto owned = std::make_unique<HostBuffer>();
    owned->data.reset(new (std::nothrow) char[std::size_t(size)]);
    if (!owned->data)
        return memFullErr;
    owned->size = size;
    HostBuffer* raw = owned.get();
    buffers_[raw] = std::move(owned);
    bufferBytes_ += size;
    *buffer = reinterpret_cast<BufferID>(raw);
    return noErr;
}

Ptr HostEngine::lockBuffer(BufferID buffer)
{
    auto it = buffers_.find(reinterpret_cast<HostBuffer*>(buffer));
    return it == buffers_.end() ? nullptr : it->second->data.get();
}

void HostEngine::disposeBuffer(BufferID buffer)
{
    auto it = buffers_.find(reinterpret_cast<HostBuffer*>(buffer));
    if (it == buffers_.end())
        return;
    bufferBytes_ -= it->second->size;
    buffers_.erase(it);
}

SInt32 HostEngine::bufferSpace() const { return std::max<SInt32>(0, knobs_.bufferSpace - bufferBytes_); }

Handle HostEngine::newDocumentHandle(SInt32 size) { return NewHandleClear(size); }

void HostEngine::disposeDocumentHandle(Handle handle)
{
    if (!handle)
        return;
    if (block_->documentRecord == handle)
        block_->documentRecord = nullptr;
    for (auto& [name, record] : document_->records)
        if (record == handle)
            record = nullptr;
    DisposeHandle(handle);
}

SInt32 HostEngine::acquireSuite(const char* name, SInt32 version, const void** suite)
{
    if (knobs_.refuseSuite || !name || std::strcmp(name, kDialogSuiteName) != 0 || version != kDialogSuiteVersion)
        return kSuiteNotFound;
    ++log_.suiteAcquires;
    *suite = &gDialogSuite;
    return 0;
}

SInt32 HostEngine::releaseSuite(const char*, SInt32)
{
    ++log_.suiteReleases;
    return 0;
}

void HostEngine::eventProc(EventRecord*) { ++log_.eventProcCalls; }

OSErr HostEngine::setProperty(OSType creator, OSType key, SInt32 index, SInt32 simpleValue, Handle complexValue)
{
    DocumentProperty property{simpleValue, {}};
    if (complexValue)
        property.complexValue.assign(*complexValue, std::size_t(GetHandleSize(complexValue)));
    document_->properties[{creator, key, index}] = property;
    return noErr;
}

OSErr HostEngine::getProperty(OSType creator, OSType key, SInt32 index, SInt32* simpleValue, Handle* complexValue)
{
    auto it = document_->properties.find({creator, key, index});
    if (it == document_->properties.end())
        return paramErr;
    if (simpleValue)
        *simpleValue = it->second.simpleValue;
    if (complexValue) {
        *complexValue = NewHandle(SInt32(it->second.complexValue.size()));
        if (!*complexValue)
            return memFullErr;
        std::memcpy(**complexValue, it->second.complexValue.data(), it->second.complexValue.size());
    }
    return noErr;
}

ReadDescriptorToken HostEngine::openReadDescriptor(Handle descriptor)
{
    if (knobs_.failDescriptorOpen)
        return nullptr;
    auto token = std::make_unique<ReadToken>();
    token->entries = DescriptorFromHandle(descriptor);
    ReadToken* raw = token.get();
    readTokens_[raw] = std::move(token);
    return reinterpret_cast<ReadDescriptorToken>(raw);
}

OSErr HostEngine::closeReadDescriptor(ReadDescriptorToken token)
{
    return readTokens_.erase(reinterpret_cast<ReadToken*>(token)) ? noErr : paramErr;
}

bool HostEngine::getKey(ReadDescriptorToken token, DescType* key, DescType* type, SInt32* flags)
{
    auto it = readTokens_.find(reinterpret_cast<ReadToken*>(token));
    if (it == readTokens_.end() || it->second->next >= it->second->entries.size())
        return false;
    ReadToken& read = *it->second;
    read.current = read.entries[read.next++];
    *key = read.current->key;
    *type = read.current->type;
    if (flags)
        *flags = 0;
    return true;
}

OSErr HostEngine::getValue(ReadDescriptorToken token, ValueKind kind, SInt32* value)
{
    auto it = readTokens_.find(reinterpret_cast<ReadToken*>(token));
    if (it == readTokens_.end() || !it->second->current || it->second->current->kind != kind)
        return paramErr;
    *value = it->second->current->value;
    return noErr;
}

WriteDescriptorToken HostEngine::openWriteDescriptor()
{
    if (knobs_.failDescriptorOpen)
        return nullptr;
    auto token = std::make_unique<WriteToken>();
    WriteToken* raw = token.get();
    writeTokens_[raw] = std::move(token);
    return reinterpret_cast<WriteDescriptorToken>(raw);
}

OSErr HostEngine::closeWriteDescriptor(WriteDescriptorToken token, Handle* descriptor)
{
    auto it = writeTokens_.find(reinterpret_cast<WriteToken*>(token));
    if (it == writeTokens_.end())
        return paramErr;
    *descriptor = DescriptorToHandle(it->second->entries);
    writeTokens_.erase(it);
    return *descriptor ? noErr : memFullErr;
}

OSErr HostEngine::put(WriteDescriptorToken token, DescriptorEntry entry)
{
    auto it = writeTokens_.find(reinterpret_cast<WriteToken*>(token));
    if (it == writeTokens_.end())
        return paramErr;
    it->second->entries.push_back(entry);
    return noErr;
}

}  // namespace host
