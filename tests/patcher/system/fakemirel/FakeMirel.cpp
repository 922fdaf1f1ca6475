// A stand-in installer database library whose answers are chosen by the payload id, for the
// cases the real one never produces. It lacks mirelOpenCacheSession, mirelGetDomainData and
// mirelAddPayload, and its sessions never close cleanly.
#include <string>

#include "platform/mirel/Mirel.h"

struct mireliSession {};

namespace {
// The single session object. Every call to mirelOpenSession hands out its address, so every open
// session is the same pointer.
mireliSession theSession;
const mirelCollectionID kCollection = 77;
const std::string kLongVersion(300, '7');
}  // namespace

extern "C" {

// Counts calls to mirelOpenSession. It has C linkage so tests can read it, and nothing here resets
// it.
int fakeMirelOpenCount = 0;

mirelStatus mirelOpenSession(mireliSession** session) {
    ++fakeMirelOpenCount;
    *session = &theSession;
    return kMirelNoError;
}

mirelStatus mirelCloseSession(mireliSession*) {
    // Closing always reports kMirelInternalError, whatever session is passed.
    return kMirelInternalError;
}

mirelStatus mirelGetPayload(mireliSession*, const char* payloadID, mirelPayloadRecord* payload) {
    const std::string id = payloadID;
    if (id == "missing") return kMirelRecordNotFoundError;
    // The version is chosen by id: "long" gives a 300-character string of '7's, "null-version"
    // gives nullptr, and any other id gives "1.2.3". The long string lives in a namespace-scope
    // object, so its pointer stays valid after the call.
    payload->version = id == "long" ? kLongVersion.c_str() : id == "null-version" ? nullptr : "1.2.3";
    return kMirelNoError;
}

mirelStatus mirelGetPayloadCollections(mireliSession*, mirelCollectionKind kind, const char* payloadID,
                                       mirelCollectionList* list) {
    // Only product collections are answered; any other kind gets kMirelParameterError.
    if (kind != kMirelProductCollection) return kMirelParameterError;
    const bool none = std::string(payloadID) == "no-collections";
    list->count = none ? 0 : 1;
    // For "no-collections" the list is empty with null ids. Any other id gets one entry pointing
    // at kCollection (77).
    list->ids = none ? nullptr : &kCollection;
    return kMirelNoError;
}

mirelStatus mirelGetCollection(mireliSession*, mirelCollectionID id, mirelCollectionRecord* record) {
    if (id != kCollection) return kMirelRecordNotFoundError;
    *record = mirelCollectionRecord{id, kMirelProductCollection, 11, 22};
    return kMirelNoError;
}

mirelStatus mirelGetPayloadData(mireliSession*, const char* payloadID, mirelDomain domain, const char* key,
                                const char** value) {
    const std::string id = payloadID;
    if (id == "missing") return kMirelRecordNotFoundError;
    if (id == "null-value") {
        *value = nullptr;
        return kMirelNoError;
    }
    // The returned pointer aims into this static string, so it stays valid only until the next
    // call overwrites it. For example, domain 4 and key "K" yield "4:K".
    static std::string answer;
    answer = std::to_string(domain) + ":" + key;
    *value = answer.c_str();
    return kMirelNoError;
}

}  // extern "C"
