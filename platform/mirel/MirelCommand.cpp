// mirel: registers, lists and removes installed products in the installer database, so that an
// installation can be set up by hand (tests, demos, a repaired machine).
//
//   mirel register ID --name NAME --version VERSION --dir FOLDER [--language LANG]
//                     [--korra-path PATH] [--installed SECONDS] [--modified SECONDS]
//   mirel set ID DOMAIN KEY VALUE
//   mirel unregister ID
//   mirel list
//
// Exit status: 0 done, 1 the database refused (the message says why), 2 wrong usage.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mirel/MirelDatabase.h"

namespace {

constexpr int kUsageError = 2;

using Arguments = std::vector<std::string>;

int Usage() {
    std::fputs("usage: mirel register ID --name NAME --version VERSION --dir FOLDER [--language LANG]\n"
               "                         [--korra-path PATH] [--installed SECONDS] [--modified SECONDS]\n"
               "       mirel set ID DOMAIN KEY VALUE\n"
               "       mirel unregister ID\n"
               "       mirel list\n",
               stderr);
    return kUsageError;
}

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

template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "--option value" pairs after the positional arguments; none when one is malformed or repeated.
std::optional<std::map<std::string, std::string>> ParseOptions(const Arguments& args, size_t from) {
    std::map<std::string, std::string> options;
    for (size_t i = from; i < args.size(); i += 2) {
        if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) return std::nullopt;
        if (!options.emplace(args[i].substr(2), args[i + 1]).second) return std::nullopt;
    }
    return options;
}

std::optional<mirel::ProductRegistration> ParseRegistration(const Arguments& args) {
    if (args.size() < 2) return std::nullopt;
    auto options = ParseOptions(args, 2);
    if (!options) return std::nullopt;
    auto take = [&](const char* name) -> std::optional<std::string> {
        auto found = options->extract(name);
        if (found.empty()) return std::nullopt;
        return std::move(found.mapped());
    };
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    mirel::ProductRegistration product;
    product.payload.id = args[1];
    auto name = take("name"), version = take("version"), dir = take("dir");
    auto installed = take("installed"), modified = take("modified");
    product.payload.language = take("language");
    product.korraConfigPath = take("korra-path");
    if (!name || !version || !dir || !options->empty()) return std::nullopt;
    product.payload.name = *name;
    product.payload.version = *version;
    product.installDir = *dir;
    const auto timeInstalled = installed ? ParseNumber<std::int32_t>(*installed) : now;
    const auto timeModified = modified ? ParseNumber<std::int32_t>(*modified) : timeInstalled;
    if (!timeInstalled || !timeModified) return std::nullopt;
    product.timeInstalled = *timeInstalled;
    product.timeModified = *timeModified;
    return product;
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

int Register(const Arguments& args) {
    const auto product = ParseRegistration(args);
    if (!product) return Usage();
    if (!CreateDatabaseFolder()) return 1;
    std::unique_ptr<mirel::Database> database;
    mirelStatus status = OpenDatabase(mirel::Database::Access::Create, database);
    if (status == kMirelNoError) status = database->registerProduct(*product);
    if (status == kMirelNoError) status = database->commit();
    return Report("register " + product->payload.id, status);
}

int Set(const Arguments& args) {
    if (args.size() != 5) return Usage();
    const auto domain = ParseNumber<mirelDomain>(args[2]);
    if (!domain) return Usage();
    std::unique_ptr<mirel::Database> database;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadWrite, database);
    if (status == kMirelNoError) status = database->setDomainValue(args[1], *domain, args[3], args[4]);
    if (status == kMirelNoError) status = database->commit();
    return Report("set " + args[1], status);
}

int Unregister(const Arguments& args) {
    if (args.size() != 2) return Usage();
    std::unique_ptr<mirel::Database> database;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadWrite, database);
    if (status == kMirelNoError) status = database->unregisterProduct(args[1]);
    if (status == kMirelNoError) status = database->commit();
    return Report("unregister " + args[1], status);
}

// One line per product: id, version, name and installation folder, separated by tabs.
int List(const Arguments& args) {
    if (args.size() != 1) return Usage();
    std::unique_ptr<mirel::Database> database;
    std::vector<mirel::Payload> payloads;
    mirelStatus status = OpenDatabase(mirel::Database::Access::ReadOnly, database);
    if (status == kMirelNoError) status = database->payloads(payloads);
    for (const mirel::Payload& payload : payloads) {
        std::string dir;
        database->domainValue(payload.id, kMirelPayloadDomain, "INSTALLDIR", dir);
        std::printf("%s\t%s\t%s\t%s\n", payload.id.c_str(), payload.version.c_str(), payload.name.c_str(),
                    dir.c_str());
    }
    return Report("list", status);
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    if (command == "register") return Register(args);
    if (command == "set") return Set(args);
    if (command == "unregister") return Unregister(args);
    if (command == "list") return List(args);
    return Usage();
}
