// The host's side of the plug-in interface: fills the parameter block, runs the selector
// sequences, and answers the plug-in's callbacks (row exchange, buffers, handles, document
// records, scripting descriptors, the dialog suite, events, properties).
//
// The engine is split by concern: HostEngine.cpp runs the sequences and the row exchange,
// HostCallbacks.cpp holds the C procedures the block carries, HostMemory.cpp the buffers and
// document handles, HostDescriptors.cpp the scripting record, HostSuites.cpp the dialog suite,
// events and properties.
//
// One engine runs one plug-in call at a time on the calling thread; the callbacks find it
// through a per-thread pointer that is set only while a plug-in runs. Test knobs (HostKnobs)
// make the host short of buffer space, stop at a row, refuse the dialog suite, or fail a
// buffer allocation or the file I/O at a byte.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/DialogScript.h"
#include "host/Image.h"
#include "host/Plugin.h"
#include "host/ScriptDescriptor.h"
#include "host/Transfer.h"

namespace host {

struct HostKnobs {
    SInt32 bufferSpace = 64 << 20;       // bytes the buffer procedures may hand out
    std::optional<int> abortAfterRows;   // abortCheck asks to stop once this many rows went by
    int failBufferAllocation = 0;        // the n-th newBuffer fails with memFullErr (0: never)
    std::optional<SInt32> failFileIOAt;  // file requests fail from this byte on
    bool refuseSuite = false;
    bool wideGeometry = false;
    bool failDescriptorOpen = false;
    bool noScriptParams = false;  // the block carries no scripting record
    UInt16 acceptedModes = 0xFFFF;
    bool iccProfilesAccepted = true;
    bool suppressNotices = false;
};

// A property a plug-in set on the document.
struct DocumentProperty {
    SInt32 simpleValue = 0;
    std::string complexValue;
};

// What the host keeps with one open image: the image, and per plug-in its document record
// and developer data.
class Document {
public:
    Document() = default;
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Image image;
    std::map<std::string, Handle> records;
    std::map<std::string, std::string> developerData;
    std::map<std::tuple<OSType, OSType, SInt32>, DocumentProperty> properties;
};

// What the host saw during the calls, for tests and diagnostics.
struct CallLog {
    int suiteAcquires = 0;
    int suiteReleases = 0;
    int eventProcCalls = 0;
    int abortChecks = 0;
    int exchanges = 0;
    int buffersAllocated = 0;
    std::vector<std::pair<SInt32, SInt32>> progress;
    std::vector<SInt16> selectors;
};

enum class Purpose { Reading, Options, Estimate, Writing };

class HostEngine {
public:
    explicit HostEngine(HostKnobs knobs = {});
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    HostKnobs& knobs() { return knobs_; }
    const CallLog& log() const { return log_; }
    HostParamBlock& block() { return *block_; }

    // Scripted user input for the dialogs of the following calls.
    void setDialogScript(std::vector<ScriptStep> steps);
    // Any source of user input for the dialogs of the following calls (a person at a window
    // or a terminal).
    void setDialogInput(EventSource source);
    // The scripting record of the following calls: recorded parameters (none: null
    // descriptor) and the play mode.
    void setScriptParams(std::optional<Descriptor> recorded, SInt16 playMode);
    // The descriptor left in the scripting record (what the plug-in recorded); none when null.
    std::optional<Descriptor> recordedParams() const;
    // Called with each progress report of the plug-ins (done, total).
    void setProgressObserver(std::function<void(SInt32, SInt32)> observer) { progressObserver_ = std::move(observer); }

    OSErr about(Plugin& plugin);
    OSErr read(Plugin& plugin, const std::string& path, Document& document);
    // The file's description (mode, depth, planes, alpha plane) without its rows: setup and
    // begin, then end.
    OSErr readDescription(Plugin& plugin, const std::string& path, Document& document);
    OSErr options(Plugin& plugin, Document& document);
    OSErr estimate(Plugin& plugin, Document& document, SInt32* minimum, SInt32* maximum);
    OSErr write(Plugin& plugin, Document& document, const std::string& path);
    OSErr property(Plugin& plugin, Document& document, OSType key, SInt32* value);

    // Fresh parameter block for one sequence on the document (no file).
    void prepareBlock(Purpose purpose, Plugin& plugin, Document& document);
    // Runs one selector with the current block, then the transfer it asks for.
    OSErr call(Plugin& plugin, Document& document, SInt16 selector);

    // Callback bodies (reached through the per-thread engine pointer).
    OSErr exchangeRows();
    SInt16 abortCheck();
    void progressReport(SInt32 done, SInt32 total);
    OSErr newBuffer(SInt32 size, BufferID* buffer);
    Ptr lockBuffer(BufferID buffer);
    void disposeBuffer(BufferID buffer);
    SInt32 bufferSpace() const;
    Handle newDocumentHandle(SInt32 size);
    void disposeDocumentHandle(Handle handle);
    SInt32 acquireSuite(const char* name, SInt32 version, const void** suite);
    SInt32 releaseSuite(const char* name, SInt32 version);
    void eventProc(EventRecord* event);
    OSErr setProperty(OSType creator, OSType key, SInt32 index, SInt32 simpleValue, Handle complexValue);
    OSErr getProperty(OSType creator, OSType key, SInt32 index, SInt32* simpleValue, Handle* complexValue);
    ReadDescriptorToken openReadDescriptor(Handle descriptor);
    OSErr closeReadDescriptor(ReadDescriptorToken token);
    bool getKey(ReadDescriptorToken token, DescType* key, DescType* type, SInt32* flags);
    OSErr getValue(ReadDescriptorToken token, ValueKind kind, SInt32* value);
    WriteDescriptorToken openWriteDescriptor();
    OSErr closeWriteDescriptor(WriteDescriptorToken token, Handle* descriptor);
    OSErr put(WriteDescriptorToken token, DescriptorEntry entry);

private:
    struct HostBuffer;
    struct ReadToken;
    struct WriteToken;

    OSErr runSequence(Plugin& plugin, Document& document, SInt16 first);
    OSErr withFile(const std::string& path, bool writing, Purpose purpose, Plugin& plugin, Document& document,
                   SInt16 firstSelector);
    void describeImageToPlugin(Document& document);
    void installEventSource();
    OSErr adoptImageFromPlugin();
    void keepDocumentState(Plugin& plugin, Document& document);
    void releaseBlockHandles();
    std::optional<std::size_t> knownBufferSize(Ptr address) const;

    HostKnobs knobs_;
    CallLog log_;
    std::unique_ptr<HostParamBlock> block_;
    Purpose purpose_ = Purpose::Reading;
    Document* document_ = nullptr;
    ScriptParams scriptParams_{};
    EventSource dialogInput_;
    std::map<HostBuffer*, std::unique_ptr<HostBuffer>> buffers_;
    SInt32 bufferBytes_ = 0;
    std::map<ReadToken*, std::unique_ptr<ReadToken>> readTokens_;
    std::map<WriteToken*, std::unique_ptr<WriteToken>> writeTokens_;
    bool imageAdopted_ = false;
    std::function<void(SInt32, SInt32)> progressObserver_;
};

}  // namespace host
