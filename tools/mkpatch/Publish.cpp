/*
 * Publishes a release into a feed folder. It works out the new version, and requires every old
 * tree to be strictly older. It reads any existing feed, then builds one upgrade package per old
 * tree plus a full package, each in a staging folder. Each package is built, signed, packed into a
 * tar with a fixed layout, and moved to packages/<sha256>.pkg. The release then replaces any
 * same-channel release of the same version. Last, the feed version is raised, the expiry is set,
 * and the feed is signed and written signature first.
 */
#include "tools/mkpatch/Publish.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "patcher/core/CommonUtility.h"
#include "patcher/manifest/Feed.h"
#include "patcher/manifest/PackageSignature.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "tools/mkpatch/OptionChecks.h"

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

// Deleter that lets unique_ptr free the libarchive writer on every return path.
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The package folder as one uncompressed tar of its files, in a fixed order and with fixed
// times and owners, so the same package always makes the same bytes (and the same name).
bool PackFolder(const std::string& folder, const std::string& to, std::string& error) {
    const std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
    if (!writer || archive_write_set_format_ustar(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), to.c_str()) != ARCHIVE_OK) {
        error = "cannot write " + to;
        return false;
    }
    // Only the names in kPackageMembers are packed, in that order; names missing from the folder
    // are skipped.
    for (const std::string_view name : feed::kPackageMembers) {
        const std::string path = folder + "/" + std::string(name);
        if (!fs::is_regular_file(path)) continue;
        const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!file || fstat(file.get(), &st) != 0) {
            error = "cannot read " + path;
            return false;
        }
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                                  archive_entry_free);
        // Times and owners are never set, so each entry keeps the new entry's defaults.
        archive_entry_set_pathname(entry.get(), std::string(name).c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(st.st_size));
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
            error = "cannot write " + to + ": " + archive_error_string(writer.get());
            return false;
        }
        std::vector<char> chunk(1 << 20);
        off_t left = st.st_size;
        while (left > 0) {
            const ssize_t got = read(file.get(), chunk.data(), chunk.size());
            // The header already fixed the size at st_size. A read of 0 (the file shrank) or more
            // than is left (the file grew) is refused rather than writing a wrong size.
            if (got <= 0 || got > left || archive_write_data(writer.get(), chunk.data(), got) != got) {
                error = "cannot copy " + path + " into " + to;
                return false;
            }
            left -= got;
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        error = "cannot finish " + to;
        return false;
    }
    return true;
}

std::optional<std::string> Sha256OfFile(const std::string& path) {
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    return platform::Digest::OfDescriptor(file.get(), platform::DigestKind::Sha256);
}

// Builds one signed package in `work` and moves it into the feed's packages folder.
std::optional<feed::Package> MakePackage(const PublishOptions& options, PackageOptions package, const std::string& work,
                                         std::string& error) {
    package.outputDir = work + "/package";
    // Signing comes before packing, so the tar holds the signed folder.
    if (!BuildUpdatePackage(package, error) ||
        !PackageSignature::signPackage(package.outputDir, options.signKey, error) ||
        !PackFolder(package.outputDir, work + "/package.tar", error)) {
        return std::nullopt;
    }
    const std::optional<std::string> sha256 = Sha256OfFile(work + "/package.tar");
    std::error_code ec;
    const auto size = fs::file_size(work + "/package.tar", ec);
    if (!sha256 || ec) {
        error = "cannot read " + work + "/package.tar";
        return std::nullopt;
    }
    // The name comes from the content hash, so identical package bytes always get the same URL.
    const std::string url = "packages/" + *sha256 + ".pkg";
    fs::create_directories(fs::path(options.feedDir) / "packages", ec);
    fs::rename(work + "/package.tar", fs::path(options.feedDir) / url, ec);
    if (ec) {
        error = "cannot place " + url + " in " + options.feedDir + ": " + ec.message();
        return std::nullopt;
    }
    fs::permissions(fs::path(options.feedDir) / url, fs::perms(0644), ec);
    feed::Package placed;
    // A full package carries no from version.
    if (!package.full) placed.from = package.oldVersion;
    placed.size = size;
    placed.sha256 = *sha256;
    placed.url = url;
    return placed;
}

// The feed already published in the folder, or an empty one; none when one is there but
// cannot be read (a new one must never go below its version).
std::optional<feed::Feed> PreviousFeed(const std::string& feedDir, std::string& error) {
    const std::string path = feedDir + "/" + std::string(feed::kFeedFileName);
    // With no feed file yet, publishing starts from an empty feed.
    if (!fs::exists(path)) return feed::Feed{};
    const std::optional<std::string> text = platform::ReadWholeFile(path, feed::kMaxFeedBytes, &error);
    std::optional<feed::Feed> previous = text ? feed::Parse(*text, error) : std::nullopt;
    if (!previous) error = path + ": " + error;
    return previous;
}

}  // namespace

std::optional<Published> PublishRelease(const PublishOptions& options, std::string& error) {
    const PackageOptions& base = options.package;
    // An explicit --new-version takes precedence over the tree's own version key.
    const std::string newVersion =
        base.newVersion.empty() ? TreeVersion(base.newTree, base.appName).value_or("") : base.newVersion;
    if (newVersion.empty()) {
        error = "the new tree's application names no version: give --new-version";
        return std::nullopt;
    }
    std::vector<std::string> oldVersions;
    for (const std::string& tree : options.oldTrees) {
        const std::optional<std::string> version = TreeVersion(tree, base.appName);
        if (!version) {
            error = "--old " + tree + ": its application names no version (CFBundleVersion)";
            return std::nullopt;
        }
        // Each old version must be strictly older; for example, 3.1 against a new 3.1 is refused.
        if (DotSeparatedVersionCompare(*version, newVersion) >= 0) {
            error = "--old " + tree + ": version " + *version + " is not older than " + newVersion;
            return std::nullopt;
        }
        oldVersions.push_back(*version);
    }
    // The feed is read before anything is built, so an unreadable feed stops the run early.
    std::optional<feed::Feed> published = PreviousFeed(options.feedDir, error);
    if (!published) return std::nullopt;
    std::error_code ec;
    fs::create_directories(options.feedDir, ec);
    const StagingFolder work(options.feedDir);
    if (work.path().empty()) {
        error = "cannot make a working folder in " + options.feedDir;
        return std::nullopt;
    }

    feed::Release release;
    release.version = newVersion;
    release.channel = options.channel;
    release.application = base.appName;
    release.productCodes = base.productCodes;
    release.critical = options.critical;
    release.rolloutStart = options.now;
    release.rolloutDays = options.rolloutDays;
    if (base.releaseNotes) {
        const std::optional<std::string> notes = platform::ReadWholeFile(*base.releaseNotes, 1 << 20, &error);
        if (!notes) {
            error = "--release-notes " + *base.releaseNotes + ": " + error;
            return std::nullopt;
        }
        release.notes = *notes;
    }
    Published result;
    result.releaseVersion = newVersion;
    // Runs once more than there are old trees, and the last pass builds the full package. With two
    // old trees, passes 0 and 1 make upgrades and pass 2 the full package.
    for (std::size_t i = 0; i <= options.oldTrees.size(); ++i) {
        const bool full = i == options.oldTrees.size();
        PackageOptions package = base;
        package.newVersion = newVersion;
        package.full = full;
        package.oldVersion = full ? "" : oldVersions[i];
        const std::string empty = work.path() + "/empty";
        if (full) fs::create_directory(empty, ec);
        package.oldTree = full ? empty : options.oldTrees[i];
        std::optional<feed::Package> made = MakePackage(options, package, work.path(), error);
        if (!made) {
            error = (full ? std::string("the full package: ") : "the package from " + oldVersions[i] + ": ") + error;
            return std::nullopt;
        }
        // The package folder is cleared after each pass so the next build starts with a fresh
        // output folder.
        fs::remove_all(work.path() + "/package", ec);
        result.lines.push_back((full ? std::string("full") : "from " + oldVersions[i]) + ": " + made->url + " (" +
                               std::to_string(made->size) + " bytes)");
        release.packages.push_back(std::move(*made));
    }

    // A release published again for its channel replaces the earlier one.
    std::erase_if(published->releases, [&](const feed::Release& r) {
        return r.channel == release.channel && DotSeparatedVersionCompare(r.version, release.version) == 0;
    });
    published->releases.push_back(std::move(release));
    // The feed version rises by one on every publish.
    published->version += 1;
    // The day count is widened to 64 bits before multiplying; 30 days adds 2592000 seconds.
    published->expires = options.now + std::int64_t{options.expiresDays} * 86400;
    result.feedVersion = published->version;
    const std::string text = feed::Write(*published);
    // The exact text written below is what gets signed.
    const std::optional<std::string> signature = PackageSignature::signDocument(text, options.signKey, error);
    if (!signature) return std::nullopt;
    const std::string feedPath = options.feedDir + "/" + std::string(feed::kFeedFileName);
    // The signature goes first: between the two renames a client sees the old feed with the new
    // signature, which it refuses, never a new feed it would accept with packages missing.
    if (!platform::WriteFileAtomically(feedPath + ".sig", *signature) ||
        !platform::WriteFileAtomically(feedPath, text)) {
        error = "cannot write " + feedPath;
        return std::nullopt;
    }
    return result;
}

}  // namespace mkpatch
