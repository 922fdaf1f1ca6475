// mirel: registers, lists and removes installed products in the installer database, so that an
// installation can be set up by hand (tests, demos, a repaired machine).
//
//   mirel register ID --name NAME --version VERSION --dir FOLDER [--language LANG]
//                     [--korra-path PATH] [--installed SECONDS] [--modified SECONDS]
//   mirel set ID DOMAIN KEY VALUE
//   mirel unregister ID
//   mirel list [--json]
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
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/Xml.h"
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

// The version the product's patch history says the installation has now: the new version of
// the history's last patch, when the history belongs to this installation (it names the same
// installation time); none otherwise. The installer's own record is never changed by an update,
// so it alone would still show the version first installed.
std::optional<std::string> PatchedVersion(mirel::Database& database, const std::string& id) {
    std::vector<mirelCollectionID> collections;
    mirel::Collection collection;
    if (database.collectionsOf(id, kMirelProductCollection, collections) != kMirelNoError || collections.empty() ||
        database.collection(collections.front(), collection) != kMirelNoError) {
        return std::nullopt;
    }
    // The manifests the history holds can be large; only the outline is read.
    platform::XmlElementStream stream(std::string(platform::kPatchHistoryFolder) + id + ".patch", {},
                                      {"/*/*/Manifest"});
    while (stream.next()) {
    }
    const platform::XmlDocument* history = stream.remainder();
    if (!history || history->root().attribute("tsInstalled") != std::to_string(collection.timeInstalled))
        return std::nullopt;
    std::optional<std::string> version;
    for (const platform::XmlNode& patch : history->root().childElements()) {
        const platform::XmlNodeList newVersion = patch.evaluate("./NewVersion").nodes;
        if (platform::IsSingleElement(newVersion) && !newVersion.front().stringValue().empty())
            version = newVersion.front().stringValue();
    }
    return version;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One line per product: id, current version, name and installation folder, separated by tabs;
// with `json` one JSON array of objects that also tell the version the installer registered.
// The current version is the patch history's when an update has been applied, else the
// registered one. No database yet means no products; a database that exists but cannot be read
// is an error.
int List(bool json) {
    std::error_code error;
    if (!std::filesystem::exists(kMirelDatabasePath, error) && !error) {
        if (json) std::printf("[]\n");
        return 0;
    }
    std::unique_ptr<mirel::Database> database;
    std::vector<mirel::Payload> payloads;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadOnly, database);
    if (status == kMirelNoError) status = database->payloads(payloads);
    if (json) std::printf("[");
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const mirel::Payload& payload = payloads[i];
        std::string dir;
        database->domainValue(payload.id, kMirelPayloadDomain, "INSTALLDIR", dir);
        const std::string version = PatchedVersion(*database, payload.id).value_or(payload.version);
        if (!json) {
            std::printf("%s\t%s\t%s\t%s\n", payload.id.c_str(), version.c_str(), payload.name.c_str(), dir.c_str());
            continue;
        }
        std::printf("%s{\"id\":%s,\"name\":%s,\"version\":%s,\"registered_version\":%s,\"dir\":%s}", i == 0 ? "" : ",",
                    JsonString(payload.id).c_str(), JsonString(payload.name).c_str(), JsonString(version).c_str(),
                    JsonString(payload.version).c_str(), JsonString(dir).c_str());
    }
    if (json) std::printf("]\n");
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

    CLI::App* listCommand = app.add_subcommand("list", "List the registered products and their current versions");
    bool json = false;
    listCommand->add_flag("--json", json, "One JSON array of objects instead of tab-separated lines");

    if (const std::optional<int> done = foundation::ParseCommandLine(app, argc, argv)) return *done;
    if (registerCommand->parsed()) return Register(request);
    if (setCommand->parsed()) return Set(request);
    if (unregisterCommand->parsed()) return Unregister(request);
    if (listCommand->parsed()) return List(json);
    return foundation::UsageError(app, "a command is required: register, set, unregister or list");
}
