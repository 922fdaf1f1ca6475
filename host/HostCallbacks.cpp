/*
 * Supplies the C procedures and procedure tables a plug-in is given, most of which forward to the
 * HostEngine current on this thread. ActiveEngine sets the thread-local gEngine for the length of
 * a scope and restores the previous value when it ends, so nested engine calls leave the outer
 * engine current afterwards. InstallCallbacks puts the procedures and tables into a parameter
 * block; the descriptor, suite and dialog tables are reached through accessor functions. The
 * handle procedures, dialog creation and string loading call the toolbox directly and need no
 * engine.
 */
#include "host/HostCallbacks.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/Dialogs.h"
#include "platform/carbon/MacMemory.h"

namespace host {

namespace {

// Each forwarding procedure reads this pointer, so they may only be called while an ActiveEngine
// on this thread has set it.
thread_local HostEngine* gEngine = nullptr;

// The C procedures the plug-in calls; each forwards to the engine of the running call.
SInt16 AbortCheckProc() {
    return gEngine->abortCheck();
}
void ProgressProc(SInt32 done, SInt32 total) {
    gEngine->progressReport(done, total);
}
OSErr ExchangeRowsProc() {
    return gEngine->exchangeRows();
}
Handle NewDocumentHandleProc(SInt32 size) {
    return gEngine->newDocumentHandle(size);
}
void DisposeDocumentHandleProc(Handle handle) {
    gEngine->disposeDocumentHandle(handle);
}
void EventProc(EventRecord* event) {
    gEngine->eventProc(event);
}

OSErr NewBufferProc(SInt32 size, BufferID* buffer) {
    return gEngine->newBuffer(size, buffer);
}
// The lock flag is dropped and unlocking does nothing; the pointer is whatever the engine's
// lockBuffer returns.
Ptr LockBufferProc(BufferID buffer, Boolean) {
    return gEngine->lockBuffer(buffer);
}
void UnlockBufferProc(BufferID) {}
void DisposeBufferProc(BufferID buffer) {
    gEngine->disposeBuffer(buffer);
}
SInt32 BufferSpaceProc() {
    return gEngine->bufferSpace();
}

// Positional initialisation: the procedures must stay in the field order of BufferProcs.
BufferProcs gBufferProcs = {1, 5, NewBufferProc, LockBufferProc, UnlockBufferProc, DisposeBufferProc, BufferSpaceProc};

Handle NewHandleProc(SInt32 size) {
    return NewHandle(size);
}
void DisposeHandleProc(Handle handle) {
    DisposeHandle(handle);
}
SInt32 GetHandleSizeProc(Handle handle) {
    return GetHandleSize(handle);
}
OSErr SetHandleSizeProc(Handle handle, SInt32 size) {
    // SetHandleSize returns no status, so MemError carries the outcome of the resize back to the
    // plug-in.
    SetHandleSize(handle, size);
    return MemError();
}
Ptr LockHandleProc(Handle handle, Boolean moveHigh) {
    if (!handle) return nullptr;
    // Locks high or in place as the plug-in asks, then reads the master pointer, so the address
    // stays fixed until UnlockHandleProc.
    moveHigh ? HLockHi(handle) : HLock(handle);
    return *handle;
}
void UnlockHandleProc(Handle handle) {
    HUnlock(handle);
}

HandleProcs gHandleProcs = {
    1, 6, NewHandleProc, DisposeHandleProc, GetHandleSizeProc, SetHandleSizeProc, LockHandleProc, UnlockHandleProc};

OSErr GetPropertyProc(OSType creator, OSType key, SInt32 index, SInt32* simple, Handle* complex) {
    return gEngine->getProperty(creator, key, index, simple, complex);
}
OSErr SetPropertyProc(OSType creator, OSType key, SInt32 index, SInt32 simple, Handle complex) {
    return gEngine->setProperty(creator, key, index, simple, complex);
}

PropertyProcs gPropertyProcs = {1, 2, GetPropertyProc, SetPropertyProc};

ReadDescriptorToken OpenReadProc(Handle descriptor, const DescType*) {
    return gEngine->openReadDescriptor(descriptor);
}
OSErr CloseReadProc(ReadDescriptorToken token) {
    return gEngine->closeReadDescriptor(token);
}
Boolean GetKeyProc(ReadDescriptorToken token, DescType* key, DescType* type, SInt32* flags) {
    return gEngine->getKey(token, key, type, flags);
}
OSErr GetIntegerProc(ReadDescriptorToken token, SInt32* value) {
    return gEngine->getValue(token, ValueKind::Integer, value);
}
OSErr GetBooleanProc(ReadDescriptorToken token, Boolean* value) {
    // The engine stores every value as SInt32; the Boolean is narrowed only on success, so *value
    // is left untouched on error.
    SInt32 wide = 0;
    OSErr err = gEngine->getValue(token, ValueKind::Boolean, &wide);
    if (err == noErr) *value = wide != 0;
    return err;
}
OSErr GetEnumProc(ReadDescriptorToken token, DescType* value) {
    SInt32 wide = 0;
    OSErr err = gEngine->getValue(token, ValueKind::Enumeration, &wide);
    if (err == noErr) *value = DescType(wide);
    return err;
}

// The slots left null mean the plug-in gets readers for integer, boolean and enumeration values
// only.
ReadDescriptorProcs gReadProcs = {1,       11,      OpenReadProc,   CloseReadProc, GetKeyProc, GetIntegerProc,
                                  nullptr, nullptr, GetBooleanProc, nullptr,       nullptr,    GetEnumProc};

WriteDescriptorToken OpenWriteProc() {
    return gEngine->openWriteDescriptor();
}
OSErr CloseWriteProc(WriteDescriptorToken token, Handle* descriptor) {
    return gEngine->closeWriteDescriptor(token, descriptor);
}
OSErr PutIntegerProc(WriteDescriptorToken token, DescType key, SInt32 value) {
    // Each put records the key, the descriptor type and a ValueKind, which getValue later checks
    // against the kind being read.
    return gEngine->put(token, {key, typeInteger, ValueKind::Integer, value});
}
OSErr PutBooleanProc(WriteDescriptorToken token, DescType key, Boolean value) {
    return gEngine->put(token, {key, typeBoolean, ValueKind::Boolean, value ? 1 : 0});
}
OSErr PutEnumProc(WriteDescriptorToken token, DescType key, DescType type, DescType value) {
    return gEngine->put(token, {key, type, ValueKind::Enumeration, SInt32(value)});
}

WriteDescriptorProcs gWriteProcs = {1,          10,      OpenWriteProc,  CloseWriteProc, PutIntegerProc,
                                    nullptr,    nullptr, PutBooleanProc, nullptr,        nullptr,
                                    PutEnumProc};

DialogRef CreateDialogProc(Handle description) {
    if (!description) return nullptr;
    // The dialog is built from the handle's bytes, with the length taken from GetHandleSize.
    return NewDialogFromDescription(*description, std::size_t(GetHandleSize(description)));
}

// Keys read "$$$/Zone/Name=Default text"; this host has no translations, so the default shows.
void LoadStringProc(const char* key, unsigned char* text) {
    // With a null key or no '=' the text is empty. Example: "$$$/Zone/Name=Cancel" gives "Cancel".
    const char* equals = key ? std::strchr(key, '=') : nullptr;
    std::string value = equals ? equals + 1 : "";
    // The result is a Pascal string, a length byte followed by at most 255 bytes, so longer
    // defaults are cut and `text` must hold 256 bytes.
    std::size_t length = std::min<std::size_t>(value.size(), 255);
    text[0] = UInt8(length);
    std::memcpy(text + 1, value.data(), length);
}

const DialogSuite gDialogSuite = {{}, CreateDialogProc, LoadStringProc};

SInt32 AcquireSuiteProc(const char* name, SInt32 version, const void** suite) {
    return gEngine->acquireSuite(name, version, suite);
}
SInt32 ReleaseSuiteProc(const char* name, SInt32 version) {
    return gEngine->releaseSuite(name, version);
}

SuiteHostProcs gSuiteHost = {AcquireSuiteProc, ReleaseSuiteProc};

}  // namespace

// Saves the engine that was current so the destructor can put it back.
ActiveEngine::ActiveEngine(HostEngine* engine) : saved_(gEngine) {
    gEngine = engine;
}
ActiveEngine::~ActiveEngine() {
    gEngine = saved_;
}

void InstallCallbacks(HostParamBlock& b) {
    b.abortCheck = AbortCheckProc;
    b.progressReport = ProgressProc;
    b.newDocumentHandle = NewDocumentHandleProc;
    b.disposeDocumentHandle = DisposeDocumentHandleProc;
    b.bufferProcs = &gBufferProcs;
    b.eventProc = EventProc;
    b.handleProcs = &gHandleProcs;
    b.exchangeRows = ExchangeRowsProc;
    b.propertyProcs = &gPropertyProcs;
    b.suiteHost = &gSuiteHost;
}

ReadDescriptorProcs* HostReadProcs() {
    return &gReadProcs;
}
WriteDescriptorProcs* HostWriteProcs() {
    return &gWriteProcs;
}
SuiteHostProcs* HostSuiteProcs() {
    return &gSuiteHost;
}
const DialogSuite* HostDialogSuite() {
    return &gDialogSuite;
}

}  // namespace host
