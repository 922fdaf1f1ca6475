// mkpatch: builds an update package (config.xml, manifest.xml, Payload.cpio.gz) that brings an
// installed application from the old tree to the new one, or a whole launcher bundle carrying
// it; checks a package against an installed tree; lists what a package will do.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/foundation/CommandLine.h"
#include "tools/mkpatch/OptionChecks.h"
#include "tools/mkpatch/PackageCheck.h"
#include "tools/mkpatch/PackageSigning.h"
#include "tools/mkpatch/Publish.h"
#include "tools/mkpatch/UpdatePackage.h"

namespace fs = std::filesystem;

namespace {

// The launcher bundle of the build mkpatch belongs to: build/tools/mkpatch/mkpatch beside
// build/bundles/Velmar.app.
std::string DefaultLauncher() {
    // A failed read leaves `ec` set and `self` empty, so the result is the relative path
    // "../../bundles/Velmar.app", resolved against the current directory.
    std::error_code ec;
    // /proc/self/exe is the kernel's link to the running executable, so the result does not depend
    // on how mkpatch was invoked or on the working directory.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // For /opt/build/tools/mkpatch/mkpatch the parent is /opt/build/tools/mkpatch, and appending
    // "../../bundles/Velmar.app" then normalizing gives /opt/build/bundles/Velmar.app.
    return (self.parent_path() / "../../bundles/Velmar.app").lexically_normal().string();
}

// A one-line bar on the terminal, redrawn in place.
void ShowProgress(std::size_t done, std::size_t total) {
    // Used as progress callback in PackageOptions, called with work done and total.
    constexpr int kWidth = 30;
    // A total of zero draws a full bar and avoids dividing by zero; otherwise integer arithmetic,
    // e.g. done 7 of total 20 gives 7*30/20 = 10 marks.
    const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
    // The leading carriage return moves back to the start of the line so each call overwrites the
    // previous bar; %-*s pads the marks with spaces to the full width.
    std::fprintf(stderr, "\rmaking patches [%-*s] %zu/%zu", kWidth, std::string(filled, '#').c_str(), done, total);
    // The line is ended only on the last call, so the finished bar stays on screen and later
    // output starts on a fresh line.
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void PrintSummary(const std::string& where, const mkpatch::PackageSummary& summary) {
    std::printf("package written to %s\n", where.c_str());
    // Entries come out in the map's key order, i.e. sorted by operation name, one line each with
    // the count right-aligned.
    for (const auto& [operation, count] : summary.entries) std::printf("  %-18s %6d\n", operation.c_str(), count);
    // %ju matches the std::uintmax_t size fields.
    std::printf("  payload %ju bytes, archive %ju bytes, package %ju bytes\n", summary.payloadBytes,
                summary.archiveBytes, summary.packageBytes);
}

// Raw command-line values for a build; options CLI11 cannot bind directly to an optional or a
// struct are held here as strings (empty meaning not given) until Finish and FinishProduct move
// them into `options`.
struct Build {
    mkpatch::PackageOptions options;
    std::string configFile;
    std::string bundle;
    // Computed when Build is constructed, so the --launcher help shows the default derived from
    // the executable's location.
    std::string launcher = DefaultLauncher();
    std::string spaceOnSystem;
    std::string spaceOnTarget;
    std::string releaseNotes;
    std::vector<std::string> services;
    std::optional<std::string> signKey;
    std::vector<std::string> trustKeys;
};

// A CLI11 check from one of OptionChecks.h's: a refused value is a usage error naming the option.
CLI::Validator Checked(std::string (*check)(const std::string&), const char* what) {
    // The check's return is the validator's verdict: CLI11 accepts an empty string and reports any
    // other string as the error for the option.
    return CLI::Validator([check](std::string& value) { return check(value); }, what);
}

// What describes the product and the update, for a package and for a published release alike.
void AddProductOptions(CLI::App& app, Build& build) {
    // Shared by the top-level build and the publish subcommand; each binds to its own Build, so
    // the same option names fill different objects.
    mkpatch::PackageOptions& o = build.options;
    app.add_option("--code", o.productCodes, "product code the application is registered under (repeatable)");
    app.add_option("--app-name", o.appName, "the application's name");
    app.add_option("--bundle-id", o.bundleIdentifier, "the application's bundle identifier");
    app.add_option("--new-version", o.newVersion, "the version the update brings (higher than --old-version)")
        ->check(Checked(mkpatch::CheckVersion, "VERSION"));
    app.add_option("--running-app", o.runningApps,
                   "regular expression for the name of an application that must be quit first (repeatable)")
        ->check(Checked(mkpatch::CheckPattern, "PATTERN"));
    app.add_option("--key-file", o.keyFiles,
                   "file that identifies the installed application, beginning with a folder token such as "
                   "[INSTALLDIR] (repeatable)")
        ->check(Checked(mkpatch::CheckTokenPath, "TOKEN-PATH"));
    app.add_option("--space-system", build.spaceOnSystem, "kilobytes needed on the system volume")
        ->check(Checked(mkpatch::CheckKilobytes, "KILOBYTES"));
    app.add_option("--space-target", build.spaceOnTarget, "kilobytes needed on the application's volume")
        ->check(Checked(mkpatch::CheckKilobytes, "KILOBYTES"));
    app.add_option("--family", o.family, "product family");
    // capture_default_str makes the help text show the default "Update".
    app.add_option("--name", o.productName, "the update's name")->capture_default_str();
    app.add_option("--patcher-id", o.patcherID, "identifier recorded in the patch history");
    app.add_option("--service", build.services,
                   "background service LABEL=DEFINITION-FILE to stop and restart (repeatable)");
    app.add_option("--release-notes", build.releaseNotes,
                   "what is new, Markdown (.md) or plain text, shown with the question whether to update")
        ->check(CLI::ExistingFile);
    // The default "[INSTALLDIR]" comes from PackageOptions and appears in help.
    app.add_option("--token", o.installDirToken, "token that stands for the installed application's folder")
        ->capture_default_str()
        ->check(Checked(mkpatch::CheckToken, "TOKEN"));
}

// Options of the top-level command, which builds a package when no subcommand is given.
void AddBuildOptions(CLI::App& app, Build& build) {
    mkpatch::PackageOptions& o = build.options;
    app.add_option("--old", o.oldTree, "the application tree as installed today")->check(CLI::ExistingDirectory);
    app.add_option("--new", o.newTree, "the application tree after the update")->check(CLI::ExistingDirectory);
    auto* out = app.add_option("--out", o.outputDir, "folder for config.xml, manifest.xml and Payload.cpio.gz");
    auto* bundle =
        app.add_option("--bundle", build.bundle,
                       "write a ready-to-ship launcher bundle (a copy of Velmar.app with the package in place)");
    // Giving both --out and --bundle is a usage error; Finish separately requires one of them.
    out->excludes(bundle);
    app.add_option("--sign-key", build.signKey, "sign the package with this private key (made by keygen)")
        ->check(CLI::ExistingFile);
    app.add_option("--trust-key", build.trustKeys,
                   "public key the bundle's patcher trusts (repeatable; with --bundle): it then applies only "
                   "packages signed by one of them")
        ->check(CLI::ExistingFile)
        ->needs(bundle);
    app.add_option("--launcher", build.launcher, "the launcher bundle that --bundle copies")->capture_default_str();
    app.add_option("--config", build.configFile,
                   "a complete patcher configuration to ship instead of the options below")
        ->check(CLI::ExistingFile);
    app.add_option("--old-version", o.oldVersion, "the version the update applies to")
        ->check(Checked(mkpatch::CheckVersion, "VERSION"));
    AddProductOptions(app, build);
}

// Declared ahead because Finish, defined first, ends by calling it.
std::string FinishProduct(Build& build);

// Completes the options from what CLI11 cannot check alone; an empty string when they are complete.
std::string Finish(Build& build) {
    mkpatch::PackageOptions& o = build.options;
    // These two are not marked required in CLI11 because the subcommands share the same app; the
    // check is made here, only for a build.
    if (o.oldTree.empty() || o.newTree.empty()) return "--old and --new are required";
    if (o.outputDir.empty() && build.bundle.empty()) return "one of --out and --bundle is required";
    if (build.configFile.empty() && o.productCodes.empty()) {
        return "--code is required without --config: the patcher finds the application by its product code";
    }
    // Run after the per-value checks, since it compares the two versions against each other.
    if (const std::string order = mkpatch::CheckVersionOrder(o.oldVersion, o.newVersion); !order.empty()) return order;
    // Set only when given, so the optional stays empty and BuildUpdatePackage makes the
    // configuration from the options.
    if (!build.configFile.empty()) o.configFile = build.configFile;
    return FinishProduct(build);
}

// The product options CLI11 cannot complete alone; an empty string when they are complete.
std::string FinishProduct(Build& build) {
    mkpatch::PackageOptions& o = build.options;
    // An empty string stands for an option not given; only a given value sets the optional in
    // PackageOptions.
    if (!build.spaceOnSystem.empty()) o.spaceOnSystem = build.spaceOnSystem;
    if (!build.spaceOnTarget.empty()) o.spaceOnTarget = build.spaceOnTarget;
    if (!build.releaseNotes.empty()) o.releaseNotes = build.releaseNotes;
    for (const std::string& service : build.services) {
        // The split is at the first '=', so a definition path may itself contain '='.
        const std::size_t equals = service.find('=');
        // Refuses a value with no '=', with nothing before it ("=x") or nothing after it ("a=").
        if (equals == std::string::npos || equals == 0 || equals + 1 == service.size()) {
            return "--service " + service + ": expected LABEL=DEFINITION-FILE";
        }
        const std::string definition = service.substr(equals + 1);
        // Only definitions beginning with '[' are treated as token paths and checked; others are
        // passed on as written.
        if (definition.starts_with('[')) {
            if (const std::string problem = mkpatch::CheckTokenPath(definition); !problem.empty()) {
                return "--service " + service + ": " + problem;
            }
        }
        // E.g. "agent=[INSTALLDIR]/agent.plist" gives label "agent" and definition
        // "[INSTALLDIR]/agent.plist".
        o.services.push_back({service.substr(0, equals), service.substr(equals + 1)});
    }
    return "";
}

int RunBuild(Build& build) {
    if (const std::string problem = Finish(build); !problem.empty()) return foundation::UsageError("mkpatch", problem);
    mkpatch::PackageOptions& options = build.options;
    // A warning is printed but does not stop the build.
    if (const auto warning = mkpatch::VersionKeyWarning(options))
        std::fprintf(stderr, "mkpatch: warning: %s\n", warning->c_str());
    // The bar is only drawn on a terminal, so redirected stderr does not collect carriage-return
    // redraws.
    if (isatty(STDERR_FILENO)) options.progress = ShowProgress;
    std::string error;
    // The options are checked before anything is copied, so a refused build leaves no bundle.
    const std::optional<mkpatch::SigningKeys> keys = mkpatch::LoadSigningKeys(build.signKey, build.trustKeys, error);
    if (!keys) {
        std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    // Like the keys, the given configuration is checked before PrepareBundle copies anything.
    if (options.configFile) {
        if (auto problem = mkpatch::CheckConfig(*options.configFile)) {
            std::fprintf(stderr, "mkpatch: %s\n", problem->c_str());
            return 1;
        }
    }
    // With --bundle the package is written into the copied bundle's patcher resources; `outputDir`
    // is replaced by that folder.
    if (!build.bundle.empty()) {
        auto resources = mkpatch::PrepareBundle(build.launcher, build.bundle, error);
        if (!resources) {
            std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
            return 1;
        }
        options.outputDir = *resources;
    }
    mkpatch::PackageSummary summary;
    // A signature left by an earlier build in the same folder would no longer be the package's.
    std::error_code ec;
    // Errors are ignored here: usually there is no earlier signature to remove.
    fs::remove(fs::path(options.outputDir) / kSignatureFileName, ec);
    // Short-circuit order: build, then sign only when a key was given, then install trusted keys
    // only for a bundle; the first failure sets `error` and skips the remaining steps.
    if (!mkpatch::BuildUpdatePackage(options, error, &summary) ||
        (keys->signKey && !PackageSignature::signPackage(options.outputDir, *keys->signKey, error)) ||
        (!build.bundle.empty() && !mkpatch::InstallTrustedKeys(build.bundle, keys->trusted, error))) {
        // A partly made bundle is removed whole; an --out folder is not removed here.
        if (!build.bundle.empty()) fs::remove_all(build.bundle, ec);
        std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    // Reports the bundle rather than its inner resource folder when one was made.
    PrintSummary(build.bundle.empty() ? options.outputDir : build.bundle, summary);
    if (keys->signKey) std::printf("  signed by %s\n", PackageSignature::shortId(keys->signerId).c_str());
    for (const PackageSignature::TrustedKey& key : keys->trusted)
        std::printf("  trusts %s (%s)\n", PackageSignature::shortId(key.id).c_str(), key.file.c_str());
    return 0;
}

// The nested Build carries the product options shared with the build command; the rest are
// publish-only settings with their defaults.
struct Publish {
    Build build;
    std::string feedDir;
    std::vector<std::string> oldTrees;
    std::string signKey;
    std::string channel = "stable";
    int rolloutDays = 0;
    int expiresDays = 30;
    bool critical = false;
};

CLI::App* AddPublishCommand(CLI::App& app, Publish& publish) {
    CLI::App* command = app.add_subcommand(
        "publish",
        "add a release to a feed folder for machines to pull: a signed package from each --old tree, a full "
        "package, and the signed feed.json");
    // Positional, so the feed folder is given without an option name.
    command->add_option("feed", publish.feedDir, "the feed folder, as a web server will serve it")->required();
    command->add_option("--new", publish.build.options.newTree, "the application tree of the release")
        ->check(CLI::ExistingDirectory)
        ->required();
    command->add_option("--old", publish.oldTrees, "an earlier application tree to make a delta from (repeatable)")
        ->check(CLI::ExistingDirectory);
    command->add_option("--sign-key", publish.signKey, "the private key that signs the packages and the feed")
        ->check(CLI::ExistingFile)
        ->required();
    command->add_option("--channel", publish.channel, "the channel the release is for")->capture_default_str();
    // 0 through 366 days are accepted.
    command
        ->add_option("--rollout-days", publish.rolloutDays,
                     "offer the release over this many days, each machine on its own day")
        ->check(CLI::Range(0, 366))
        ->capture_default_str();
    command->add_flag("--critical", publish.critical, "offer the release to every machine at once");
    command
        ->add_option("--expires-days", publish.expiresDays,
                     "machines refuse the feed this many days from now unless it is published again")
        ->check(CLI::Range(0, 3660))
        ->capture_default_str();
    // Product options are added to the subcommand itself and bind to publish.build, not to the
    // top-level Build.
    AddProductOptions(*command, publish.build);
    return command;
}

int RunPublish(Publish& publish) {
    mkpatch::PackageOptions& o = publish.build.options;
    // Publish takes no --config, so the product code is always required here, unlike a build.
    if (o.productCodes.empty()) {
        return foundation::UsageError("mkpatch", "publish: --code is required: machines find the application by it");
    }
    // Only the product part is finished; there is no --old-version, --out or --bundle to check for
    // publish.
    if (const std::string problem = FinishProduct(publish.build); !problem.empty())
        return foundation::UsageError("mkpatch", problem);
    if (isatty(STDERR_FILENO)) o.progress = ShowProgress;
    mkpatch::PublishOptions options;
    options.feedDir = publish.feedDir;
    // Copied after FinishProduct and after the progress callback is set, so both reach the package
    // options.
    options.package = o;
    options.oldTrees = publish.oldTrees;
    options.signKey = publish.signKey;
    options.channel = publish.channel;
    options.rolloutDays = publish.rolloutDays;
    options.critical = publish.critical;
    options.expiresDays = publish.expiresDays;
    // The current time is taken once here and handed to PublishRelease.
    options.now = std::time(nullptr);
    std::string error;
    const std::optional<mkpatch::Published> published = mkpatch::PublishRelease(options, error);
    if (!published) {
        std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    // feedVersion is cast to std::uintmax_t to match %ju.
    std::printf("published %s (%s) in %s, feed version %ju\n", published->releaseVersion.c_str(),
                publish.channel.c_str(), publish.feedDir.c_str(), static_cast<std::uintmax_t>(published->feedVersion));
    for (const std::string& line : published->lines) std::printf("  %s\n", line.c_str());
    return 0;
}

// Writes the pair, then reads the public key back only to print its short id.
int RunKeygen(const std::string& privateKey, const std::string& publicKey) {
    std::string error;
    if (!PackageSignature::generateKeyPair(privateKey, publicKey, error)) {
        std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    std::string id;
    // If loading the key back fails, the id is printed blank and the exit status is still 0.
    if (auto key = PackageSignature::loadPublicKey(publicKey, error)) id = PackageSignature::shortId(key->id);
    std::printf("key pair written: %s (private, keep it secret), %s (public), key id %s\n", privateKey.c_str(),
                publicKey.c_str(), id.c_str());
    return 0;
}

}  // namespace

// With no subcommand the top-level options describe a build; require_subcommand(0, 1) allows none
// or one subcommand.
int main(int argc, char* argv[]) {
    CLI::App app{"Builds an update package from an old and a new application tree; checks and lists packages.",
                 "mkpatch"};
    foundation::SetUpCommandLine(app);
    Build build;
    AddBuildOptions(app, build);

    // verify and list both bind their positional to `package`; only one subcommand can be parsed,
    // so they do not clash.
    std::string package;
    std::string against;
    std::vector<std::string> verifyKeys;
    CLI::App* verify =
        app.add_subcommand("verify",
                           "check a package without writing anything: its payload against its manifest and, with "
                           "--against, what it would do to an installed tree (exit 0 only when all of it would apply)");
    verify->add_option("package", package, "the package folder, or a bundle made with --bundle")->required();
    verify->add_option("--against", against, "the installed application's folder (what the token stands for)")
        ->check(CLI::ExistingDirectory);
    verify->add_option("--key", verifyKeys, "public key the package must be signed with (repeatable: any of them)")
        ->check(CLI::ExistingFile);
    CLI::App* list = app.add_subcommand("list", "one line per manifest entry: operation, path, sizes; then the signer");
    list->add_option("package", package, "the package folder, or a bundle made with --bundle")->required();
    std::string privateKey;
    std::string publicKey;
    CLI::App* keygen = app.add_subcommand("keygen", "write a new Ed25519 key pair for signing packages");
    keygen->add_option("private", privateKey, "the private key file to write (mode 0600; never overwritten)")
        ->required();
    keygen->add_option("public", publicKey, "the public key file to write (never overwritten)")->required();
    Publish publish;
    CLI::App* publishCommand = AddPublishCommand(app, publish);
    app.require_subcommand(0, 1);

    // When parsing yields a value, such as after help or a usage error, main returns it without
    // running anything.
    if (const std::optional<int> done = foundation::ParseCommandLine(app, argc, argv)) return *done;
    // An empty --against becomes nullopt; the token passed is the literal "[INSTALLDIR]", not the
    // top-level --token value.
    if (verify->parsed())
        return mkpatch::VerifyPackage(package, against.empty() ? std::nullopt : std::optional(against), "[INSTALLDIR]",
                                      verifyKeys);
    if (keygen->parsed()) return RunKeygen(privateKey, publicKey);
    if (publishCommand->parsed()) return RunPublish(publish);
    if (list->parsed()) return mkpatch::ListPackage(package);
    // Reached when no subcommand was given; Finish then reports missing --old, --new or output
    // options as usage errors.
    return RunBuild(build);
}
