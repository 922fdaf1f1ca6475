// The engine's answers about the dialog suite, events and document properties.
#include <cstring>

#include "host/HostCallbacks.h"
#include "platform/carbon/MacMemory.h"

namespace host {

// Only the dialog suite of the exact name and version is handed out, and only while refuseSuite is
// off; only these successful acquires are counted.
SInt32 HostEngine::acquireSuite(const char* name, SInt32 version, const void** suite) {
    if (knobs_.refuseSuite || !name || std::strcmp(name, kDialogSuiteName) != 0 || version != kDialogSuiteVersion)
        return kSuiteNotFound;
    ++log_.suiteAcquires;
    *suite = HostDialogSuite();
    return 0;
}

// Counts every release, whatever name or version it carries.
SInt32 HostEngine::releaseSuite(const char*, SInt32) {
    ++log_.suiteReleases;
    return 0;
}

void HostEngine::eventProc(EventRecord*) {
    ++log_.eventProcCalls;
}

// Keyed by creator, key and index, so setting the same triple again replaces the earlier value;
// the complex value is copied from the handle's bytes.
OSErr HostEngine::setProperty(OSType creator, OSType key, SInt32 index, SInt32 simpleValue, Handle complexValue) {
    DocumentProperty property{simpleValue, {}};
    if (complexValue) property.complexValue.assign(*complexValue, std::size_t(GetHandleSize(complexValue)));
    document_->properties[{creator, key, index}] = property;
    return noErr;
}

// An unset property is paramErr; the complex value comes back in a new handle on each call, and
// null out-parameters are skipped.
OSErr HostEngine::getProperty(OSType creator, OSType key, SInt32 index, SInt32* simpleValue, Handle* complexValue) {
    auto it = document_->properties.find({creator, key, index});
    if (it == document_->properties.end()) return paramErr;
    if (simpleValue) *simpleValue = it->second.simpleValue;
    if (complexValue) {
        *complexValue = NewHandle(SInt32(it->second.complexValue.size()));
        if (!*complexValue) return memFullErr;
        std::memcpy(**complexValue, it->second.complexValue.data(), it->second.complexValue.size());
    }
    return noErr;
}

}  // namespace host
