// The installer database's storage: one SQLite file with the installed products (payloads),
// their installations (collections) and their per-domain key/value data. Shared by the
// zelvan_mirel library and the mirel admin command.
//
// Every value reaches SQLite as a bound parameter. Every operation answers a mirelStatus: a file
// that is missing or not a database is kMirelResourceError, a database of another schema version
// kMirelIncompatibleSchemaError, a database locked by another writer for more than two seconds
// kMirelLockTimeoutError. A change is made inside one transaction that commit() ends; a database
// closed without commit() keeps nothing of it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mirel/Mirel.h"

namespace mirel {

struct Payload {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> language;
    std::int32_t attributes = 0;
};

struct Collection {
    mirelCollectionID id = 0;
    mirelCollectionKind kind = 0;
    std::int32_t timeInstalled = 0;
    std::int32_t timeModified = 0;
};

// What the installer records when it installs a product.
struct ProductRegistration {
    Payload payload;
    std::string installDir;
    std::optional<std::string> korraConfigPath;  // recorded in both the payload and the Korra domain
    std::int32_t timeInstalled = 0;
    std::int32_t timeModified = 0;
};

class Database {
public:
    enum class Access { ReadOnly, ReadWrite, Create };

    // Opens the database at `path`; Create also makes a new, empty one when there is none.
    static mirelStatus open(const std::string& path, Access access, std::unique_ptr<Database>& database);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    mirelStatus payload(const std::string& id, Payload& payload);
    mirelStatus payloads(std::vector<Payload>& payloads);
    // The collections of `kind` holding the payload, oldest first; kMirelRecordNotFoundError when none.
    mirelStatus collectionsOf(const std::string& payloadID, mirelCollectionKind kind,
                              std::vector<mirelCollectionID>& ids);
    mirelStatus collection(mirelCollectionID id, Collection& collection);
    mirelStatus domainValue(const std::string& payloadID, mirelDomain domain, const std::string& key,
                            std::string& value);

    // Adds the payload to an existing collection (replacing its record) and marks the
    // collection modified at `now`.
    mirelStatus addPayload(mirelCollectionID collection, const Payload& payload, std::int32_t now);
    mirelStatus setDomainValue(const std::string& payloadID, mirelDomain domain, const std::string& key,
                               const std::string& value);
    // A new product in a new product collection; kMirelRecordExistsError when the id is taken.
    mirelStatus registerProduct(const ProductRegistration& product);
    // Removes the product, its data, and the collections left empty.
    mirelStatus unregisterProduct(const std::string& id);

    mirelStatus commit();

private:
    explicit Database(sqlite3* db, bool readOnly) : db_(db), readOnly_(readOnly) {}
    mirelStatus prepare(bool create);
    mirelStatus beginChange();
    mirelStatus execute(const char* sql);

    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
    bool readOnly_;
    bool inTransaction_ = false;
};

// The status for an SQLite result code.
mirelStatus StatusFromSqlite(int code);

}  // namespace mirel
