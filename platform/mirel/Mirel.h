/* The installer database's C interface: sessions on the database that records every installed
 * product, the product's payload record, the collections (installations) it belongs to and its
 * per-domain key/value data.
 *
 * Every function returns a mirelStatus (kMirelNoError on success) and never throws. Strings and
 * arrays handed out through out parameters belong to the session: they stay valid until the
 * session is closed and must not be freed. Records (mirelPayloadRecord, mirelCollectionRecord,
 * mirelCollectionList) are filled in caller-provided storage.
 *
 * The database is one SQLite file at kMirelDatabasePath. A normal session may change it; changes
 * are kept in one transaction that mirelSessionCommit (or closing the session) commits. A cache
 * session is read-only. */
#ifndef ZELVAN_PLATFORM_MIREL_MIREL_H
#define ZELVAN_PLATFORM_MIREL_MIREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kMirelDatabasePath "/Library/Application Support/Zelvan/Mirel/Mirel.db"

typedef int32_t mirelStatus;
enum {
    kMirelNoError = 0,
    kMirelInitializationError = 1,
    kMirelDeinitializationError = 2,
    kMirelMemoryError = 3,
    kMirelDiskError = 4,
    kMirelResourceError = 5, /* the database is missing or damaged */
    kMirelRecordExistsError = 7,
    kMirelRecordNotFoundError = 8,
    kMirelInvalidSessionError = 9,
    kMirelParameterError = 10,
    kMirelAuthorizationError = 11, /* no right to change the database (or a cache session) */
    kMirelInternalError = 12,
    kMirelIncompatibleSchemaError = 13,
    kMirelLockTimeoutError = 14,
    kMirelThreadError = 15
};

typedef uint32_t mirelDomain;
enum {
    kMirelPayloadDomain = 0, /* the payload's own data: "INSTALLDIR", "installLanguage", ... */
    kMirelKorraDomain = 4    /* data of the Korra domain: "KorraConfigPath" */
};

typedef int32_t mirelCollectionID;
typedef int32_t mirelCollectionKind;
enum {
    kMirelProductCollection = 2 /* one installation of a product */
};

typedef struct mireliSession mireliSession;

/* Every field is 32 bits wide on the 32-bit layout; offsets are from the record's start. */
typedef struct mirelPayloadRecord {
    const char* payloadID; /* 0 */
    const char* name;      /* 4: display name */
    const char* language;  /* 8: language of the payload's texts */
    const char* version;   /* 12 */
    int32_t attributes;    /* 16: installer flags, handed back unchanged to mirelAddPayload */
} mirelPayloadRecord;

typedef struct mirelCollectionList {
    int32_t count;                /* 0: number of identifiers, at least 1 on success */
    const mirelCollectionID* ids; /* 4 */
} mirelCollectionList;

typedef struct mirelCollectionRecord {
    mirelCollectionID collectionID; /* 0 */
    mirelCollectionKind kind;       /* 4 */
    int32_t timeInstalled;          /* 8: seconds since 1970 */
    int32_t timeModified;           /* 12: seconds since 1970 */
} mirelCollectionRecord;

mirelStatus mirelOpenSession(mireliSession** session);
mirelStatus mirelOpenCacheSession(mireliSession** session);
mirelStatus mirelCloseSession(mireliSession* session);
mirelStatus mirelSessionCommit(mireliSession* session);

mirelStatus mirelGetPayload(mireliSession* session, const char* payloadID, mirelPayloadRecord* payload);
/* The collections of `kind` that hold the payload, oldest first. */
mirelStatus mirelGetPayloadCollections(mireliSession* session, mirelCollectionKind kind, const char* payloadID,
                                       mirelCollectionList* collections);
mirelStatus mirelGetCollection(mireliSession* session, mirelCollectionID collection, mirelCollectionRecord* record);
/* Adds the payload to the collection, or replaces its name, version and language there, and
 * marks the collection modified now. */
mirelStatus mirelAddPayload(mireliSession* session, mirelCollectionID collection, const char* payloadID,
                            const char* name, const char* version, const char* language, int32_t attributes);

/* The two differ only in the order of their arguments. */
mirelStatus mirelGetDomainData(mireliSession* session, mirelDomain domain, const char* payloadID, const char* key,
                               const char** value);
mirelStatus mirelGetPayloadData(mireliSession* session, const char* payloadID, mirelDomain domain, const char* key,
                                const char** value);

#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(__builtin_offsetof(mirelPayloadRecord, version) == 12);
static_assert(__builtin_offsetof(mirelPayloadRecord, attributes) == 16);
static_assert(__builtin_offsetof(mirelCollectionList, ids) == 4);
static_assert(__builtin_offsetof(mirelCollectionRecord, timeInstalled) == 8);
static_assert(__builtin_offsetof(mirelCollectionRecord, timeModified) == 12);
#endif

#ifdef __cplusplus
}
#endif

#endif
