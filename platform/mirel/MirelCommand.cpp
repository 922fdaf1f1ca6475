// mirel: registers, lists and removes installed products in the installer database, so that an
// installation can be set up by hand (tests, demos, a repaired machine).
//
//   mirel register ID --name NAME --version VERSION --dir FOLDER [--language LANG]
//                     [--korra-path PATH] [--installed SECONDS] [--modified SECONDS]
//   mirel set ID DOMAIN KEY VALUE
//   mirel unregister ID
//   mirel list
//
// Exit status: 0 done, 1 the database refused (the message says why), 2 wrong usage. A machine
// without a database lists nothing.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/CommandLine.h"
#include "platform/mirel/MirelDatabase.h"

namespace {

const char* Reason(mirelStatus status) {
    switch (status) {
        case kMirelResourceError: return "the database is missing, unreadable or damaged";
        case kMirelRecordExistsError: return "the product is already registered";
        case kMirelRecordNotFoundError: return "no such product";
        case kMirelAuthorizationError: return "no right to change the database";
        case kMirelIncompatibleSchemaError: return "the database has another schema version";
        case kMirelLockTimeoutError: return "the database is locked by another program";
        default: return "database error";
    }
}

int Report(const std::string& what, mirelStatus status) {
    if (status == kMirelNoError) return 0;
    std::fprintf(stderr, "mirel: %s: %s (status %d)\n", what.c_str(), Reason(status), status);
    return 1;
}

mirelStatus OpenDatabase(mirel::Database::Access access, std::unique_ptr<mirel::Database>& database) {
    return mirel::Database::open(kMirelDatabasePath, access, database);
}

// Makes the database's folder, so that the first registration on a machine succeeds.
bool CreateDatabaseFolder() {
    const std::filesystem::path folder = std::filesystem::path(kMirelDatabasePath).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) std::fprintf(stderr, "mirel: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return !error;
}

// What the command line asked for.
struct Request {
    mirel::ProductRegistration product;
    std::optional<std::int32_t> installed;
    std::optional<std::int32_t> modified;
    std::string id;
    mirelDomain domain = 0;
    std::string key;
    std::string value;
};

int Register(Request& request) {
    mirel::ProductRegistration& product = request.product;
    product.payload.id = request.id;
    product.timeInstalled = request.installed.value_or(static_cast<std::int32_t>(std::time(nullptr)));
    product.timeModified = request.modified.value_or(product.timeInstalled);
    if (!CreateDatabaseFolder()) return 1;
    std::unique_ptr<mirel::Database> database;
    mirelStatus status = OpenDatabase(mirel::Database::Access::Create, database);
    if (status == kMirelNoError) status = database->registerProduct(product);
    if (status == kMirelNoError) status = database->commit();
    return Report("register " + product.payload.id, status);
}

int Set(const Request& request) {
    std::unique_ptr<mirel::Database> database;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadWrite, database);
    if (status == kMirelNoError)
        status = database->setDomainValue(request.id, request.domain, request.key, request.value);
    if (status == kMirelNoError) status = database->commit();
    return Report("set " + request.id, status);
}

int Unregister(const Request& request) {
    std::unique_ptr<mirel::Database> database;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadWrite, database);
    if (status == kMirelNoError) status = database->unregisterProduct(request.id);
    if (status == kMirelNoError) status = database->commit();
    return Report("unregister " + request.id, status);
}

// One line per product: id, version, name and installation folder, separated by tabs. No
// database yet means no products; a database that exists but cannot be read is an error.
int List() {
    std::error_code error;
    if (!std::filesystem::exists(kMirelDatabasePath, error) && !error) return 0;
    std::unique_ptr<mirel::Database> database;
    std::vector<mirel::Payload> payloads;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadOnly, database);
    if (status == kMirelNoError) status = database->payloads(payloads);
    for (const mirel::Payload& payload : payloads) {
        std::string dir;
        database->domainValue(payload.id, kMirelPayloadDomain, "INSTALLDIR", dir);
        std::printf("%s\t%s\t%s\t%s\n", payload.id.c_str(), payload.version.c_str(), payload.name.c_str(), dir.c_str());
    }
    return Report("list", status);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Edits the installer database of this machine.", "mirel");
    foundation::SetUpCommandLine(app);
    Request request;

    CLI::App* registerCommand = app.add_subcommand("register", "Register an installed product");
    registerCommand->add_option("ID", request.id, "Product code")->required();
    registerCommand->add_option("--name", request.product.payload.name, "Product name")->required();
    registerCommand->add_option("--version", request.product.payload.version, "Installed version")->required();
    registerCommand->add_option("--dir", request.product.installDir, "Installation folder")->required();
    registerCommand->add_option("--language", request.product.payload.language, "Installation language");
    registerCommand->add_option("--korra-path", request.product.korraConfigPath, "Path of the service configuration");
    registerCommand->add_option("--installed", request.installed, "Installation time, seconds since 1970 (now)");
    registerCommand->add_option("--modified", request.modified, "Modification time, seconds since 1970 (installed)");

    CLI::App* setCommand = app.add_subcommand("set", "Set one value of a registered product");
    setCommand->add_option("ID", request.id, "Product code")->required();
    setCommand->add_option("DOMAIN", request.domain, "Domain number")->required();
    setCommand->add_option("KEY", request.key, "Key")->required();
    setCommand->add_option("VALUE", request.value, "Value")->required();

    CLI::App* unregisterCommand = app.add_subcommand("unregister", "Remove a registered product");
    unregisterCommand->add_option("ID", request.id, "Product code")->required();

    CLI::App* listCommand = app.add_subcommand("list", "List the registered products");

    if (const std::optional<int> done = foundation::ParseCommandLine(app, argc, argv)) return *done;
    if (registerCommand->parsed()) return Register(request);
    if (setCommand->parsed()) return Set(request);
    if (unregisterCommand->parsed()) return Unregister(request);
    if (listCommand->parsed()) return List();
    return foundation::UsageError(app, "a command is required: register, set, unregister or list");
}
