/*
 * Stores the installer's records in one SQLite file and answers every call with a mirelStatus
 * mapped from SQLite's result codes. Database::open makes the connection, then prepare() sets the
 * busy timeout and foreign keys, checks user_version and writes the schema into a new file. Each
 * query builds a scoped Statement that binds its values in placeholder order and keeps the first
 * error, so a failed bind surfaces at step(). Every change first calls beginChange(), which opens
 * one BEGIN IMMEDIATE transaction that nested changes join. Only commit() ends it, and the
 * destructor rolls back whatever was not committed.
 */
#include "platform/mirel/MirelDatabase.h"

#include <utility>

namespace mirel {
namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 2000;

constexpr const char* kSchema = R"sql(
CREATE TABLE payloads(
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    version TEXT NOT NULL,
    language TEXT,
    attributes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE collections(
    id INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,
    installed INTEGER NOT NULL,
    modified INTEGER NOT NULL);
CREATE TABLE collection_payloads(
    collection INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    payload TEXT NOT NULL REFERENCES payloads(id) ON DELETE CASCADE,
    PRIMARY KEY(collection, payload));
CREATE TABLE domain_data(
    payload TEXT NOT NULL REFERENCES payloads(id) ON DELETE CASCADE,
    domain INTEGER NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY(payload, domain, key));
PRAGMA user_version = 1;
)sql";

// One prepared statement with its values bound in order; finalized when it goes out of scope.
class Statement {
public:
    // A failed preparation leaves stmt_ null and is kept in status_, so step() returns it without
    // touching SQLite; finalizing a null statement is a no-op.
    Statement(sqlite3* db, const char* sql) { status_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(const std::string& text) {
        // index_ is incremented before use because SQLite numbers parameters from 1.
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before step().
        return check(sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    Statement& bind(const std::optional<std::string>& text) {
        // An empty optional binds SQL NULL, which optionalText later reads back as nullopt.
        return text ? bind(*text) : check(sqlite3_bind_null(stmt_, ++index_));
    }
    Statement& bind(std::int64_t number) { return check(sqlite3_bind_int64(stmt_, ++index_, number)); }

    // SQLITE_ROW, SQLITE_DONE or the error of the preparation, a binding or the step.
    int step() { return status_ == SQLITE_OK ? sqlite3_step(stmt_) : status_; }
    // Runs a statement that returns no rows.
    mirelStatus run() {
        // A preparation or binding error kept in status_ comes back here without the statement
        // ever being stepped.
        const int code = step();
        return code == SQLITE_DONE ? kMirelNoError : StatusFromSqlite(code);
    }

    std::string text(int column) const {
        // sqlite3_column_bytes is called after sqlite3_column_text so the length is that of the
        // text form. The length, not a terminator, bounds the copy.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        // A NULL column reads as an empty string; optionalText is the variant that tells the two
        // apart.
        return bytes ? std::string(bytes, sqlite3_column_bytes(stmt_, column)) : std::string();
    }
    std::optional<std::string> optionalText(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return text(column);
    }
    std::int32_t int32(int column) const { return sqlite3_column_int(stmt_, column); }

private:
    Statement& check(int code) {
        // Only the first failure is kept: in bind(a).bind(b) with a failing, b's result cannot
        // hide a's code.
        if (status_ == SQLITE_OK) status_ = code;
        return *this;
    }

    sqlite3_stmt* stmt_ = nullptr;
    int status_;
    int index_ = 0;
};

// The status of a lookup that expects one row.
mirelStatus RowStatus(int code) {
    if (code == SQLITE_ROW) return kMirelNoError;
    // For lookups by key, a row means found and SQLITE_DONE means nothing matched; for example,
    // payload() with an unknown id gives kMirelRecordNotFoundError.
    return code == SQLITE_DONE ? kMirelRecordNotFoundError : StatusFromSqlite(code);
}

Payload PayloadFromRow(const Statement& row) {
    // Column order must match the SELECT lists in payload() and payloads(): id, name, version,
    // language, attributes.
    return Payload{row.text(0), row.text(1), row.text(2), row.optionalText(3), row.int32(4)};
}

int OpenFlags(Database::Access access) {
    switch (access) {
        case Database::Access::ReadOnly: return SQLITE_OPEN_READONLY;
        case Database::Access::ReadWrite: return SQLITE_OPEN_READWRITE;
        case Database::Access::Create: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    // Reached only for a value outside the three enumerators, and falls back to the most
    // restrictive mode.
    return SQLITE_OPEN_READONLY;
}

}  // namespace

mirelStatus StatusFromSqlite(int code) {
    // The low byte of an extended result code is its primary code, so SQLITE_CONSTRAINT_PRIMARYKEY
    // reduces to SQLITE_CONSTRAINT and becomes kMirelRecordExistsError.
    switch (code & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return kMirelNoError;
        case SQLITE_NOMEM: return kMirelMemoryError;
        case SQLITE_IOERR:
        case SQLITE_FULL: return kMirelDiskError;
        case SQLITE_CANTOPEN:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return kMirelResourceError;
        case SQLITE_CONSTRAINT: return kMirelRecordExistsError;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return kMirelAuthorizationError;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return kMirelLockTimeoutError;
        case SQLITE_SCHEMA: return kMirelIncompatibleSchemaError;
        case SQLITE_MISUSE:
        case SQLITE_RANGE: return kMirelParameterError;
        default: return kMirelInternalError;
    }
}

mirelStatus Database::open(const std::string& path, Access access, std::unique_ptr<Database>& database) {
    // Cleared first so every failure path leaves the output empty.
    database.reset();
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX opens the connection without its own mutex, so one Database must not be
    // used from two threads at once.
    const int code = sqlite3_open_v2(path.c_str(), &db, OpenFlags(access) | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite hands out a connection even when opening fails; it must be closed all the same.
    std::unique_ptr<Database> opened(new Database(db, access == Access::ReadOnly));
    // Returning here destroys opened, and its Closer closes the half-opened handle.
    if (code != SQLITE_OK) return StatusFromSqlite(code);
    // A failure in prepare() discards the connection the same way. Only a database whose schema
    // matched or was just written reaches the caller.
    if (const mirelStatus status = opened->prepare(access == Access::Create); status != kMirelNoError) return status;
    database = std::move(opened);
    return kMirelNoError;
}

Database::~Database() {
    // A change begun and never committed, including one whose COMMIT failed, is rolled back before
    // the connection closes.
    if (inTransaction_) execute("ROLLBACK");
}

// Checks (or, for a new database, writes) the schema; reading it is also the first read of the
// file, where SQLite finds out whether it is a database at all.
mirelStatus Database::prepare(bool create) {
    // A writer that holds the lock longer than this makes the waiting call fail with SQLITE_BUSY,
    // which becomes kMirelLockTimeoutError.
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_.get(), 0);
    // SQLite leaves foreign key enforcement off by default and sets it per connection, so every
    // open repeats it.
    if (const mirelStatus status = execute("PRAGMA foreign_keys = ON"); status != kMirelNoError) return status;
    Statement version(db_.get(), "PRAGMA user_version");
    // An error here, such as SQLITE_NOTADB, is the first sign that the file is not a database.
    if (const mirelStatus status = RowStatus(version.step()); status != kMirelNoError) return status;
    const int found = version.int32(0);
    if (found == kSchemaVersion) return kMirelNoError;
    // A new, empty file reads 0. The value 1 opens as is, and 0 with Create writes the schema. A 0
    // without Create, or any other number such as 2, is refused.
    if (found != 0 || !create) return kMirelIncompatibleSchemaError;
    if (const mirelStatus status = beginChange(); status != kMirelNoError) return status;
    if (const mirelStatus status = execute(kSchema); status != kMirelNoError) return status;
    // Commits at once, so the schema is on disk before any change the caller makes.
    return commit();
}

mirelStatus Database::execute(const char* sql) {
    // sqlite3_exec runs each statement in sql in turn, which is how kSchema's several statements
    // execute in one call.
    return StatusFromSqlite(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr));
}

mirelStatus Database::beginChange() {
    // A read-only connection refuses before any SQL is run, so every change on it reports
    // kMirelAuthorizationError.
    if (readOnly_) return kMirelAuthorizationError;
    // Nested changes join the open transaction, so registerProduct's calls to addPayload and
    // setDomainValue commit or roll back together.
    if (inTransaction_) return kMirelNoError;
    // IMMEDIATE takes the write lock at once, so a competing writer is met and waited for at the
    // start of a change, not partway through it.
    const mirelStatus status = execute("BEGIN IMMEDIATE");
    // Set only when BEGIN succeeded, so after a failed BEGIN the next change tries again.
    inTransaction_ = status == kMirelNoError;
    return status;
}

mirelStatus Database::commit() {
    if (!inTransaction_) return kMirelNoError;
    const mirelStatus status = execute("COMMIT");
    // After a failed COMMIT the transaction stays marked open, so the destructor still rolls it
    // back.
    if (status == kMirelNoError) inTransaction_ = false;
    return status;
}

mirelStatus Database::payload(const std::string& id, Payload& payload) {
    Statement row(db_.get(), "SELECT id, name, version, language, attributes FROM payloads WHERE id = ?");
    const mirelStatus status = RowStatus(row.bind(id).step());
    // Written only on success, so on any error the caller's Payload keeps its old contents.
    if (status == kMirelNoError) payload = PayloadFromRow(row);
    return status;
}

mirelStatus Database::payloads(std::vector<Payload>& payloads) {
    payloads.clear();
    Statement rows(db_.get(), "SELECT id, name, version, language, attributes FROM payloads ORDER BY id");
    int code;
    while ((code = rows.step()) == SQLITE_ROW) payloads.push_back(PayloadFromRow(rows));
    return StatusFromSqlite(code);
}

mirelStatus Database::collectionsOf(const std::string& payloadID, mirelCollectionKind kind,
                                    std::vector<mirelCollectionID>& ids) {
    ids.clear();
    Statement rows(db_.get(),
                   "SELECT c.id FROM collections c JOIN collection_payloads p ON p.collection = c.id "
                   "WHERE p.payload = ? AND c.kind = ? ORDER BY c.id");
    rows.bind(payloadID).bind(kind);
    int code;
    while ((code = rows.step()) == SQLITE_ROW) ids.push_back(rows.int32(0));
    if (code != SQLITE_DONE) return StatusFromSqlite(code);
    // Unlike payloads(), an empty result counts as not found.
    return ids.empty() ? kMirelRecordNotFoundError : kMirelNoError;
}

mirelStatus Database::collection(mirelCollectionID id, Collection& collection) {
    Statement row(db_.get(), "SELECT id, kind, installed, modified FROM collections WHERE id = ?");
    const mirelStatus status = RowStatus(row.bind(id).step());
    if (status == kMirelNoError) collection = Collection{row.int32(0), row.int32(1), row.int32(2), row.int32(3)};
    return status;
}

mirelStatus Database::domainValue(const std::string& payloadID, mirelDomain domain, const std::string& key,
                                  std::string& value) {
    Statement row(db_.get(), "SELECT value FROM domain_data WHERE payload = ? AND domain = ? AND key = ?");
    // The three values together form domain_data's primary key, so at most one row can match.
    const mirelStatus status = RowStatus(row.bind(payloadID).bind(std::int64_t{domain}).bind(key).step());
    if (status == kMirelNoError) value = row.text(0);
    return status;
}

mirelStatus Database::addPayload(mirelCollectionID collectionID, const Payload& payload, std::int32_t now) {
    // The transaction is begun before the check, so the lookup and the writes happen under the
    // same write lock.
    if (mirelStatus status = beginChange(); status != kMirelNoError) return status;
    Collection existing;
    // A missing collection ends here as kMirelRecordNotFoundError, not as a foreign-key failure,
    // which would map to kMirelRecordExistsError.
    if (mirelStatus status = collection(collectionID, existing); status != kMirelNoError) return status;
    // An existing payload is updated in place, keeping its id and row.
    Statement upsert(db_.get(),
                     "INSERT INTO payloads(id, name, version, language, attributes) VALUES(?, ?, ?, ?, ?) "
                     "ON CONFLICT(id) DO UPDATE SET name = excluded.name, version = excluded.version, "
                     "language = excluded.language, attributes = excluded.attributes");
    upsert.bind(payload.id).bind(payload.name).bind(payload.version).bind(payload.language).bind(payload.attributes);
    if (mirelStatus status = upsert.run(); status != kMirelNoError) return status;
    // OR IGNORE makes a payload already in the collection a no-op for the link, while its record
    // and the modified time are still updated.
    Statement link(db_.get(), "INSERT OR IGNORE INTO collection_payloads(collection, payload) VALUES(?, ?)");
    if (mirelStatus status = link.bind(collectionID).bind(payload.id).run(); status != kMirelNoError) return status;
    Statement touch(db_.get(), "UPDATE collections SET modified = ? WHERE id = ?");
    // Error paths return with the transaction still open; nothing is kept unless commit() follows.
    return touch.bind(now).bind(collectionID).run();
}

mirelStatus Database::setDomainValue(const std::string& payloadID, mirelDomain domain, const std::string& key,
                                     const std::string& value) {
    if (mirelStatus status = beginChange(); status != kMirelNoError) return status;
    Payload existing;
    // A missing payload ends as kMirelRecordNotFoundError rather than as a constraint failure.
    if (mirelStatus status = payload(payloadID, existing); status != kMirelNoError) return status;
    // Replacing on the (payload, domain, key) key overwrites the value; setting INSTALLDIR twice
    // leaves one row with the second value.
    Statement upsert(db_.get(), "INSERT OR REPLACE INTO domain_data(payload, domain, key, value) VALUES(?, ?, ?, ?)");
    return upsert.bind(payloadID).bind(std::int64_t{domain}).bind(key).bind(value).run();
}

mirelStatus Database::registerProduct(const ProductRegistration& product) {
    if (mirelStatus status = beginChange(); status != kMirelNoError) return status;
    Payload existing;
    // An existing payload with this id stops the registration before anything is written.
    if (payload(product.payload.id, existing) == kMirelNoError) return kMirelRecordExistsError;
    Statement collection(db_.get(), "INSERT INTO collections(kind, installed, modified) VALUES(?, ?, ?)");
    collection.bind(kMirelProductCollection).bind(product.timeInstalled).bind(product.timeModified);
    if (mirelStatus status = collection.run(); status != kMirelNoError) return status;
    // collections.id is an INTEGER PRIMARY KEY, so it is the rowid, and the last inserted rowid is
    // the new collection's id.
    const auto collectionID = static_cast<mirelCollectionID>(sqlite3_last_insert_rowid(db_.get()));
    if (mirelStatus status = addPayload(collectionID, product.payload, product.timeModified); status != kMirelNoError)
        return status;
    const std::string& id = product.payload.id;
    // INSTALLDIR is always written, and the language and config path only when present. Each step
    // runs only after the one before it succeeded, and the first failure is returned.
    mirelStatus status = setDomainValue(id, kMirelPayloadDomain, "INSTALLDIR", product.installDir);
    if (status == kMirelNoError && product.payload.language)
        status = setDomainValue(id, kMirelPayloadDomain, "installLanguage", *product.payload.language);
    if (status == kMirelNoError && product.korraConfigPath)
        status = setDomainValue(id, kMirelPayloadDomain, "KorraConfigPath", *product.korraConfigPath);
    if (status == kMirelNoError && product.korraConfigPath)
        status = setDomainValue(id, kMirelKorraDomain, "KorraConfigPath", *product.korraConfigPath);
    return status;
}

mirelStatus Database::unregisterProduct(const std::string& id) {
    if (mirelStatus status = beginChange(); status != kMirelNoError) return status;
    Statement remove(db_.get(), "DELETE FROM payloads WHERE id = ?");
    // Deleting the payload cascades to its collection_payloads links and its domain_data rows.
    if (mirelStatus status = remove.bind(id).run(); status != kMirelNoError) return status;
    // sqlite3_changes counts rows this DELETE removed directly, so 0 means no payload had the id.
    if (sqlite3_changes(db_.get()) == 0) return kMirelRecordNotFoundError;
    // Collections that lost their last payload are removed; one still holding another payload
    // stays.
    return execute("DELETE FROM collections WHERE id NOT IN (SELECT collection FROM collection_payloads)");
}

}  // namespace mirel
