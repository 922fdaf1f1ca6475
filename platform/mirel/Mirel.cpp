// The installer database library's exported functions: sessions over mirel::Database that keep
// every string and array they hand out until they are closed.
#include "platform/mirel/Mirel.h"

#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/mirel/MirelDatabase.h"

// Owns the database and every string and array handed out from it; it is created by Open and
// deleted by mirelCloseSession.
struct mireliSession {
    std::unique_ptr<mirel::Database> database;
    // Interned so that repeated queries do not grow the session; node-based, so the addresses
    // handed out stay valid.
    std::unordered_set<std::string> strings;
    // Equal lists from repeated queries are stored once, and a set's elements never move, so a
    // list's data() pointer stays valid.
    std::set<std::vector<mirelCollectionID>> idLists;

    // When the text is already held, insert returns the existing node, so two lookups of "1.0"
    // hand out the same pointer.
    const char* keep(std::string text) { return strings.insert(std::move(text)).first->c_str(); }
};

namespace {

mirelStatus Open(mirel::Database::Access access, mireliSession** session) {
    if (!session) return kMirelParameterError;
    *session = nullptr;
    auto opened = std::make_unique<mireliSession>();
    // Should opening fail, the unique_ptr frees the half-made session and *session stays null.
    const mirelStatus status = mirel::Database::open(kMirelDatabasePath, access, opened->database);
    if (status == kMirelNoError) *session = opened.release();
    return status;
}

// The time is cast to 32 bits, the width of the record's time fields.
std::int32_t Now() {
    return static_cast<std::int32_t>(std::time(nullptr));
}

// Runs `body` with the exceptions of the standard library turned into statuses: none may leave
// a C function.
template <typename Body>
mirelStatus Guarded(Body body) {
    try {
        // The body's own status passes through unchanged; only exceptions are mapped.
        return body();
    } catch (const std::bad_alloc&) {
        return kMirelMemoryError;
    } catch (...) {
        return kMirelInternalError;
    }
}

}  // namespace

extern "C" {

mirelStatus mirelOpenSession(mireliSession** session) {
    return Guarded([&]() -> mirelStatus { return Open(mirel::Database::Access::ReadWrite, session); });
}

// This differs from mirelOpenSession only in the read-only access mode.
mirelStatus mirelOpenCacheSession(mireliSession** session) {
    return Guarded([&]() -> mirelStatus { return Open(mirel::Database::Access::ReadOnly, session); });
}

mirelStatus mirelCloseSession(mireliSession* session) {
    if (!session) return kMirelInvalidSessionError;
    // Taking ownership first frees the session whatever commit returns; a failed commit is
    // reported as kMirelDeinitializationError, not as commit's own status.
    std::unique_ptr<mireliSession> closing(session);
    return closing->database->commit() == kMirelNoError ? kMirelNoError : kMirelDeinitializationError;
}

mirelStatus mirelSessionCommit(mireliSession* session) {
    if (!session) return kMirelInvalidSessionError;
    return session->database->commit();
}

mirelStatus mirelGetPayload(mireliSession* session, const char* payloadID, mirelPayloadRecord* record) {
    if (!session) return kMirelInvalidSessionError;
    if (!payloadID || !record) return kMirelParameterError;
    return Guarded([&]() -> mirelStatus {
        mirel::Payload payload;
        const mirelStatus status = session->database->payload(payloadID, payload);
        if (status != kMirelNoError) return status;
        // Each string is copied into the session, so the record's pointers outlive the local
        // payload.
        record->payloadID = session->keep(payload.id);
        record->name = session->keep(payload.name);
        // A payload without a language gives a null pointer, not an empty string.
        record->language = payload.language ? session->keep(*payload.language) : nullptr;
        record->version = session->keep(payload.version);
        record->attributes = payload.attributes;
        return kMirelNoError;
    });
}

mirelStatus mirelGetPayloadCollections(mireliSession* session, mirelCollectionKind kind, const char* payloadID,
                                       mirelCollectionList* collections) {
    if (!session) return kMirelInvalidSessionError;
    if (!payloadID || !collections) return kMirelParameterError;
    return Guarded([&]() -> mirelStatus {
        std::vector<mirelCollectionID> ids;
        const mirelStatus status = session->database->collectionsOf(payloadID, kind, ids);
        if (status != kMirelNoError) return status;
        // The list is moved into the session; an identical list found there is handed out instead.
        const auto& kept = *session->idLists.insert(std::move(ids)).first;
        collections->count = static_cast<int32_t>(kept.size());
        // The ids point into the session's stored vector and stay valid until the session is
        // closed.
        collections->ids = kept.data();
        return kMirelNoError;
    });
}

mirelStatus mirelGetCollection(mireliSession* session, mirelCollectionID id, mirelCollectionRecord* record) {
    if (!session) return kMirelInvalidSessionError;
    if (!record) return kMirelParameterError;
    return Guarded([&]() -> mirelStatus {
        mirel::Collection collection;
        const mirelStatus status = session->database->collection(id, collection);
        if (status != kMirelNoError) return status;
        *record =
            mirelCollectionRecord{collection.id, collection.kind, collection.timeInstalled, collection.timeModified};
        return kMirelNoError;
    });
}

mirelStatus mirelAddPayload(mireliSession* session, mirelCollectionID collection, const char* payloadID,
                            const char* name, const char* version, const char* language, int32_t attributes) {
    if (!session) return kMirelInvalidSessionError;
    if (!payloadID || !name || !version) return kMirelParameterError;
    return Guarded([&]() -> mirelStatus {
        // The language starts absent and is set only when non-null, because a std::string cannot
        // be built from a null pointer.
        mirel::Payload payload{payloadID, name, version, std::nullopt, attributes};
        if (language) payload.language = language;
        // The current time is passed along with the payload.
        return session->database->addPayload(collection, payload, Now());
    });
}

mirelStatus mirelGetDomainData(mireliSession* session, mirelDomain domain, const char* payloadID, const char* key,
                               const char** value) {
    if (!session) return kMirelInvalidSessionError;
    if (!payloadID || !key || !value) return kMirelParameterError;
    return Guarded([&]() -> mirelStatus {
        std::string found;
        const mirelStatus status = session->database->domainValue(payloadID, domain, key, found);
        // On failure *value is left as the caller set it.
        if (status == kMirelNoError) *value = session->keep(std::move(found));
        return status;
    });
}

mirelStatus mirelGetPayloadData(mireliSession* session, const char* payloadID, mirelDomain domain, const char* key,
                                const char** value) {
    // Only the order of the domain and payloadID arguments differs; the call is forwarded in
    // mirelGetDomainData's order.
    return mirelGetDomainData(session, domain, payloadID, key, value);
}

}  // extern "C"
