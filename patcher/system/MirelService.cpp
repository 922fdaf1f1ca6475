/*
 * Wraps the installer database library in one shared MirelService. Each query resolves its library
 * function by name through the shared loader, opens the session on first use through Session(),
 * and answers kMirelUnavailable when the function is missing. The free functions at the end reach
 * the shared instance through Ask, so they answer kMirelUnavailable before InstantiateMirelService
 * and after ReleaseMirelService. The useCacheSession flag, fixed at creation, chooses both the
 * kind of session opened and the lookup function GetDomainData calls. GetTimeStamps and
 * UpdateVersion both find the product's installation through FirstProductCollection.
 */
#include "patcher/system/MirelService.h"

#include <cstdio>
#include <cstring>
#include <utility>

std::unique_ptr<MirelService> MirelService::sInstance;

MirelService::MirelService(std::string libraryPath, bool useCacheSession)
    : useCacheSession_(useCacheSession), libraryPath_(std::move(libraryPath)) {
    // Only registers the path; the library is opened by the first Resolve.
    loader_->AddLibraryName(libraryPath_);
}

MirelService::~MirelService() {
    // With no session there is nothing to close, and the library is not loaded just to close one.
    if (!session_) return;
    const mirelStatus status = CloseSession(session_);
    if (status != kMirelNoError) std::fprintf(stderr, "Couldn't close Mirel session, error = %d\n", status);
}

MirelService* MirelService::CreateInstance(const std::string& libraryPath, bool useCacheSession) {
    // A second call keeps the first instance and ignores its arguments, so a different path or
    // session kind takes effect only after ReleaseInstance.
    if (!sInstance) sInstance.reset(new MirelService(libraryPath, useCacheSession));
    return sInstance.get();
}

MirelService* MirelService::GetInstance(bool) {
    // Never creates an instance; null before CreateInstance or after ReleaseInstance.
    return sInstance.get();
}

void MirelService::ReleaseInstance() {
    // Resetting runs the destructor, which closes the session.
    sInstance.reset();
}

const char* MirelService::ErrorString(mirelStatus code) {
    // Maps each known status to fixed text; any other code, kMirelUnavailable (-1) included, gets
    // the unknown-error text.
    switch (code) {
        case kMirelNoError: return "No Error";
        case kMirelInitializationError: return "Mirel initialization error";
        case kMirelDeinitializationError: return "Mirel de-initialization error";
        case kMirelMemoryError: return "Mirel memory error";
        case kMirelDiskError: return "Mirel disk error";
        case kMirelResourceError: return "Mirel resource missing or damaged error";
        case kMirelRecordExistsError: return "Mirel record already exists error";
        case kMirelRecordNotFoundError: return "Mirel record not found error";
        case kMirelInvalidSessionError: return "Mirel invalid session error";
        case kMirelParameterError: return "Mirel parameter error";
        case kMirelAuthorizationError: return "Mirel authorization error";
        case kMirelInternalError: return "Mirel internal error";
        case kMirelIncompatibleSchemaError: return "Mirel incompatible schema error";
        case kMirelLockTimeoutError: return "Mirel lock timeout error";
        case kMirelThreadError: return "Mirel thread error";
        default: return "Mirel unknown error";
    }
}

template <typename Function>
Function* MirelService::Resolve(const char* name) {
    // The void* from the loader is cast to the declared function type, so the declaration in
    // Mirel.h must match the library's real signature.
    return reinterpret_cast<Function*>(loader_->FunctionPointerForName(libraryPath_, name));
}

// The open function's status is not examined: a session that did not open stays null, and the
// library answers every query on it with kMirelInvalidSessionError.
void MirelService::Initialize() {
    // Returns early once a session exists, so it opens at most once; while opening keeps failing,
    // each later call tries again.
    if (session_) return;
    if (useCacheSession_)
        OpenCacheSession(&session_);
    else
        OpenSession(&session_);
}

mireliSession* MirelService::Session() {
    // Every query gets its session here, so the first query is what opens it.
    Initialize();
    return session_;
}

mirelStatus MirelService::OpenSession(mireliSession** session) {
    // Resolves again on each call; the loader keeps the library open, so only the symbol lookup
    // repeats.
    auto* open = Resolve<decltype(mirelOpenSession)>("mirelOpenSession");
    return open ? open(session) : kMirelUnavailable;
}

mirelStatus MirelService::OpenCacheSession(mireliSession** session) {
    auto* open = Resolve<decltype(mirelOpenCacheSession)>("mirelOpenCacheSession");
    return open ? open(session) : kMirelUnavailable;
}

mirelStatus MirelService::CloseSession(mireliSession* session) {
    auto* close = Resolve<decltype(mirelCloseSession)>("mirelCloseSession");
    if (!close) return kMirelUnavailable;
    // The member is cleared before closing so the destructor never closes the same session twice;
    // any other session is closed without touching the member.
    if (session == session_) session_ = nullptr;
    return close(session);
}

mirelStatus MirelService::SessionCommit(mireliSession* session) {
    auto* commit = Resolve<decltype(mirelSessionCommit)>("mirelSessionCommit");
    return commit ? commit(session) : kMirelUnavailable;
}

mirelStatus MirelService::GetDomainData(mirelDomain domain, const char* payloadID, const char* key,
                                        const char** value) {
    const char* found = nullptr;
    mirelStatus status;
    // The two lookup functions take the domain and the payload id in opposite order.
    if (useCacheSession_) {
        auto* get = Resolve<decltype(mirelGetDomainData)>("mirelGetDomainData");
        if (!get) return kMirelUnavailable;
        status = get(Session(), domain, payloadID, key, &found);
    } else {
        auto* get = Resolve<decltype(mirelGetPayloadData)>("mirelGetPayloadData");
        if (!get) return kMirelUnavailable;
        status = get(Session(), payloadID, domain, key, &found);
    }
    // A success without a string becomes not-found, so *value is non-null whenever kMirelNoError
    // is returned.
    if (status == kMirelNoError && !found) return kMirelRecordNotFoundError;
    if (status == kMirelNoError) *value = found;
    return status;
}

mirelStatus MirelService::ReadDomainDataKey(const char* payloadID, const char* key, const char** value) {
    return GetDomainData(kMirelPayloadDomain, payloadID, key, value);
}

mirelStatus MirelService::ReadKorraDomainDataKey(const char* payloadID, const char* key, const char** value) {
    return GetDomainData(kMirelKorraDomain, payloadID, key, value);
}

mirelStatus MirelService::GetVersionUsingPayloadID(const char* payloadID, char (&version)[kMirelVersionBufferSize]) {
    // The session is opened before the function is resolved, so it opens even when mirelGetPayload
    // turns out to be missing.
    mireliSession* session = Session();
    auto* getPayload = Resolve<decltype(mirelGetPayload)>("mirelGetPayload");
    if (!getPayload) return kMirelUnavailable;
    mirelPayloadRecord payload{};
    const mirelStatus status = getPayload(session, payloadID, &payload);
    if (status != kMirelNoError) return status;
    const char* text = payload.version ? payload.version : "";
    // strnlen caps the copy at 127 bytes to leave room for the terminator: a 200-byte version
    // yields its first 127 bytes and '\0'; a null version yields an empty string.
    const std::size_t length = strnlen(text, kMirelVersionBufferSize - 1);
    std::memcpy(version, text, length);
    version[length] = '\0';
    return kMirelNoError;
}

// The payload record is read first because adding the payload again hands its attributes back.
// An answer without any collection is taken as "not found" rather than read past.
mirelStatus MirelService::FirstProductCollection(const char* payloadID, mirelPayloadRecord& payload,
                                                 mirelCollectionID& collection) {
    mireliSession* session = Session();
    auto* getPayload = Resolve<decltype(mirelGetPayload)>("mirelGetPayload");
    auto* getCollections = Resolve<decltype(mirelGetPayloadCollections)>("mirelGetPayloadCollections");
    if (!getPayload || !getCollections) return kMirelUnavailable;
    // Its status is ignored: on failure the record stays zero-filled, and only the collection
    // lookup decides the result.
    getPayload(session, payloadID, &payload);
    mirelCollectionList list{};
    const mirelStatus status = getCollections(session, kMirelProductCollection, payloadID, &list);
    if (status != kMirelNoError) return status;
    if (list.count < 1 || !list.ids) return kMirelRecordNotFoundError;
    collection = list.ids[0];
    return kMirelNoError;
}

mirelStatus MirelService::GetTimeStamps(const char* payloadID, std::int32_t* installed, std::int32_t* modified) {
    // Resolved first, so a missing function fails before any database work is done.
    auto* getCollection = Resolve<decltype(mirelGetCollection)>("mirelGetCollection");
    if (!getCollection) return kMirelUnavailable;
    mirelPayloadRecord payload{};
    mirelCollectionID collectionID = 0;
    mirelStatus status = FirstProductCollection(payloadID, payload, collectionID);
    if (status != kMirelNoError) return status;
    mirelCollectionRecord collection{};
    // Session() hands back the session FirstProductCollection already opened.
    status = getCollection(Session(), collectionID, &collection);
    if (status != kMirelNoError) return status;
    *installed = collection.timeInstalled;
    *modified = collection.timeModified;
    return kMirelNoError;
}

mirelStatus MirelService::UpdateVersion(const char* payloadID, const char* name, const char* version,
                                        const char* language) {
    auto* addPayload = Resolve<decltype(mirelAddPayload)>("mirelAddPayload");
    if (!addPayload) return kMirelUnavailable;
    mirelPayloadRecord payload{};
    mirelCollectionID collectionID = 0;
    const mirelStatus status = FirstProductCollection(payloadID, payload, collectionID);
    if (status != kMirelNoError) return status;
    // The attributes from the payload record are passed back as read, with the caller's name,
    // version and language.
    return addPayload(Session(), collectionID, payloadID, name, version, language, payload.attributes);
}

mirelStatus InstantiateMirelService(const std::string& libraryPath) {
    // The library is not opened here; a missing library shows up only as kMirelUnavailable on the
    // first query.
    MirelService::CreateInstance(libraryPath, false);
    return kMirelNoError;
}

void ReleaseMirelService() {
    MirelService::ReleaseInstance();
}

namespace {

// The shared instance's answer, or -1 when there is no instance.
template <typename Query>
mirelStatus Ask(Query query) {
    MirelService* service = MirelService::GetInstance();
    return service ? query(*service) : kMirelUnavailable;
}

}  // namespace

mirelStatus GetInstallDirFromMirel(const char* payloadID, const char** installDir) {
    // Each wrapper reads one fixed key with the lambda's captured arguments; the wrappers differ
    // only in key and domain.
    return Ask([&](MirelService& s) { return s.ReadDomainDataKey(payloadID, "INSTALLDIR", installDir); });
}

mirelStatus GetInstallLanguageFromMirel(const char* payloadID, const char** language) {
    return Ask([&](MirelService& s) { return s.ReadDomainDataKey(payloadID, "installLanguage", language); });
}

mirelStatus GetKorraFilePathFromMirel(const char* payloadID, const char** path) {
    return Ask([&](MirelService& s) { return s.ReadDomainDataKey(payloadID, "KorraConfigPath", path); });
}

mirelStatus GetKorraFilePathFromMirelForKorraDomain(const char* payloadID, const char** path) {
    // Same key as GetKorraFilePathFromMirel, looked up in the Korra domain instead of the payload
    // domain.
    return Ask([&](MirelService& s) { return s.ReadKorraDomainDataKey(payloadID, "KorraConfigPath", path); });
}

mirelStatus GetVersionFromMirel(const char* payloadID, char (&version)[kMirelVersionBufferSize]) {
    return Ask([&](MirelService& s) { return s.GetVersionUsingPayloadID(payloadID, version); });
}

mirelStatus GetInstalledAndModifiedTimeStime(const char* payloadID, std::int32_t* installed, std::int32_t* modified) {
    return Ask([&](MirelService& s) { return s.GetTimeStamps(payloadID, installed, modified); });
}

mirelStatus UpdateVersionInMirel(const char* payloadID, const char* name, const char* version, const char* language) {
    return Ask([&](MirelService& s) { return s.UpdateVersion(payloadID, name, version, language); });
}
