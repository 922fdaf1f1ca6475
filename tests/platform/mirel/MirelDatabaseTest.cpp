/*
 * Tests mirel::Database against a database file in a folder of its own. Most tests first write
 * products through Register, which opens with Create access, registers and commits. They then
 * reopen the file in a chosen access mode and check the status each read or write returns. The
 * fixture builds dir_ and path_ fresh for every test, so a test sees only the records it wrote.
 * The cases cover bad files, a foreign schema number, lookups per domain, duplicate and missing
 * records, and which changes last.
 */
#include "platform/mirel/MirelDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using mirel::Database;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The tests read these fields back: version "1.0.2", language "de_DE", attributes 7, installed at
// 1700000000 and modified at 1700000500.
mirel::ProductRegistration Product(const std::string& id) {
    mirel::ProductRegistration product;
    product.payload = mirel::Payload{id, "Editor", "1.0.2", "de_DE", 7};
    product.installDir = "/Applications/Editor";
    product.korraConfigPath = "/Applications/Editor/Editor.app/Contents/Resources/korra.xml";
    product.timeInstalled = 1700000000;
    product.timeModified = 1700000500;
    return product;
}

class MirelDatabaseTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, so a failed open is recorded and the caller gets back a null
    // pointer instead of the test returning here.
    std::unique_ptr<Database> Open(Database::Access access = Database::Access::ReadWrite) {
        std::unique_ptr<Database> database;
        EXPECT_EQ(Database::open(path_, access, database), kMirelNoError);
        return database;
    }
    // Create access lets the first registration make the file. The ASSERTs return only from this
    // helper, and the connection's unique_ptr is destroyed on return, before the test opens its
    // own.
    void Register(const mirel::ProductRegistration& product) {
        auto database = Open(Database::Access::Create);
        ASSERT_EQ(database->registerProduct(product), kMirelNoError);
        ASSERT_EQ(database->commit(), kMirelNoError);
    }

    testsupport::TempDir dir_;
    // Initialised from dir_, which works only because dir_ is declared first and so is built
    // first.
    std::string path_ = dir_ / "Mirel.db";
};

TEST_F(MirelDatabaseTest, OpeningABadFileFailsWithItsStatusAndLeavesTheFileAlone) {
    struct Case {
        const char* name;
        std::string content;  // empty: no file
        Database::Access access;
        mirelStatus expected;
    };
    // Even Create access must not take over a file that is not a database, and a file holding only
    // the readable start of an SQLite header is refused too.
    const Case cases[] = {
        {"missing", "", Database::Access::ReadWrite, kMirelResourceError},
        {"missing read-only", "", Database::Access::ReadOnly, kMirelResourceError},
        {"not a database", std::string(4096, 'x'), Database::Access::Create, kMirelResourceError},
        {"truncated header", "SQLite format 3", Database::Access::ReadWrite, kMirelResourceError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the file a previous case wrote, so the "missing" cases really find no file.
        std::filesystem::remove(path_);
        if (!c.content.empty()) WriteFile(path_, c.content);
        std::unique_ptr<Database> database;
        EXPECT_EQ(Database::open(path_, c.access, database), c.expected);
        // A failed open leaves the out pointer null.
        EXPECT_EQ(database, nullptr);
        if (!c.content.empty()) {
            // The refused file is still there, byte for byte as written.
            EXPECT_EQ(ReadFile(path_), c.content);
        }
    }
}

TEST_F(MirelDatabaseTest, ADatabaseOfAnotherSchemaIsRefused) {
    // Makes a database of the current schema and releases it at once, so that raw SQLite can then
    // rewrite its user_version field.
    Open(Database::Access::Create).reset();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "PRAGMA user_version = 9", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    // Neither read-only nor Create access accepts the file, so Create does not rewrite a file of
    // another schema.
    for (auto access : {Database::Access::ReadOnly, Database::Access::Create}) {
        std::unique_ptr<Database> database;
        EXPECT_EQ(Database::open(path_, access, database), kMirelIncompatibleSchemaError);
    }
}

TEST_F(MirelDatabaseTest, ARegisteredProductReadsBackInEveryDomain) {
    // Quotes and SQL text in the id must come back as part of the key: every read below uses this
    // exact string.
    const std::string hostileId = "Editor'); DROP TABLE payloads; --";
    Register(Product(hostileId));
    auto database = Open(Database::Access::ReadOnly);

    mirel::Payload payload;
    ASSERT_EQ(database->payload(hostileId, payload), kMirelNoError);
    EXPECT_EQ(payload.version, "1.0.2");
    EXPECT_EQ(payload.language, "de_DE");
    EXPECT_EQ(payload.attributes, 7);

    std::vector<mirelCollectionID> ids;
    ASSERT_EQ(database->collectionsOf(hostileId, kMirelProductCollection, ids), kMirelNoError);
    ASSERT_EQ(ids.size(), 1u);
    // An id with no collection of the kind asked for gives RecordNotFound.
    EXPECT_EQ(database->collectionsOf(hostileId, 3, ids), kMirelRecordNotFoundError);
    mirel::Collection collection;
    ASSERT_EQ(database->collection(ids.empty() ? 1 : ids[0], collection), kMirelNoError);
    EXPECT_EQ(collection.timeInstalled, 1700000000);
    EXPECT_EQ(collection.timeModified, 1700000500);

    struct Lookup {
        mirelDomain domain;
        const char* key;
        mirelStatus status;
        const char* value;
    };
    // Keys are looked up by exact case and within one domain. On a miss, value is left as the
    // empty string it started as.
    const Lookup lookups[] = {
        {kMirelPayloadDomain, "INSTALLDIR", kMirelNoError, "/Applications/Editor"},
        {kMirelPayloadDomain, "installLanguage", kMirelNoError, "de_DE"},
        {kMirelKorraDomain, "KorraConfigPath", kMirelNoError,
         "/Applications/Editor/Editor.app/Contents/Resources/korra.xml"},
        {kMirelKorraDomain, "INSTALLDIR", kMirelRecordNotFoundError, ""},
        {kMirelPayloadDomain, "installdir", kMirelRecordNotFoundError, ""},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.key);
        std::string value;
        EXPECT_EQ(database->domainValue(hostileId, l.domain, l.key, value), l.status);
        EXPECT_EQ(value, l.value);
    }
    // The product's name is not a key; only its id finds the payload.
    EXPECT_EQ(database->payload("Editor", payload), kMirelRecordNotFoundError);
}

TEST_F(MirelDatabaseTest, RegisteringTwiceAndRemovingAnUnknownProductFail) {
    Register(Product("P1"));
    auto database = Open();
    // The duplicate is refused, and the first registration stays in place for the unregister
    // below.
    EXPECT_EQ(database->registerProduct(Product("P1")), kMirelRecordExistsError);
    EXPECT_EQ(database->unregisterProduct("P2"), kMirelRecordNotFoundError);
    ASSERT_EQ(database->unregisterProduct("P1"), kMirelNoError);
    ASSERT_EQ(database->commit(), kMirelNoError);

    mirel::Payload payload;
    std::string value;
    mirel::Collection collection;
    EXPECT_EQ(database->payload("P1", payload), kMirelRecordNotFoundError);
    EXPECT_EQ(database->domainValue("P1", kMirelPayloadDomain, "INSTALLDIR", value), kMirelRecordNotFoundError);
    // Unregistering also removed collection 1, the one that registering P1 made.
    EXPECT_EQ(database->collection(1, collection), kMirelRecordNotFoundError);
}

TEST_F(MirelDatabaseTest, ChangesLastOnlyOnceCommitted) {
    Register(Product("P1"));
    {
        // The connection is destroyed at the end of this block without a commit, so both changes
        // below must be lost.
        auto database = Open();
        ASSERT_EQ(database->setDomainValue("P1", kMirelPayloadDomain, "INSTALLDIR", "/elsewhere"), kMirelNoError);
        ASSERT_EQ(database->addPayload(1, mirel::Payload{"P1", "Editor", "2.0", std::nullopt, 7}, 1800000000),
                  kMirelNoError);
    }
    auto database = Open();
    std::string dir;
    mirel::Payload payload;
    ASSERT_EQ(database->domainValue("P1", kMirelPayloadDomain, "INSTALLDIR", dir), kMirelNoError);
    EXPECT_EQ(dir, "/Applications/Editor");
    ASSERT_EQ(database->payload("P1", payload), kMirelNoError);
    EXPECT_EQ(payload.version, "1.0.2");

    ASSERT_EQ(database->addPayload(1, mirel::Payload{"P1", "Editor", "2.0", std::nullopt, 7}, 1800000000),
              kMirelNoError);
    // addPayload names an existing collection; 42 does not exist here, so the call fails while the
    // change to collection 1 stands.
    EXPECT_EQ(database->addPayload(42, mirel::Payload{"P1", "Editor", "3.0", std::nullopt, 7}, 1800000000),
              kMirelRecordNotFoundError);
    ASSERT_EQ(database->commit(), kMirelNoError);
    database = Open(Database::Access::ReadOnly);
    mirel::Collection collection;
    ASSERT_EQ(database->payload("P1", payload), kMirelNoError);
    EXPECT_EQ(payload.version, "2.0");
    ASSERT_EQ(database->collection(1, collection), kMirelNoError);
    // Adding a payload keeps the installation time and sets timeModified to the time passed,
    // 1800000000.
    EXPECT_EQ(collection.timeInstalled, 1700000000);
    EXPECT_EQ(collection.timeModified, 1800000000);
    // A read-only connection refuses writes with AuthorizationError.
    EXPECT_EQ(database->setDomainValue("P1", kMirelPayloadDomain, "INSTALLDIR", "/x"), kMirelAuthorizationError);
}

}  // namespace
