/*
 * Prepares an update pulled from a signed feed: prepare fetches the feed and its signature,
 * verifies them with the bundle's trusted keys, refuses an expired feed or one older than the
 * version accepted before, then picks the channel's newest release and the package for the
 * installed version. Each download runs in a forked child that drops to an unprivileged fetch user
 * and writes into that user's cache folder, which root reads only through descriptors opened
 * without following links. The package is then copied into a private per-process folder, checked
 * by size and SHA-256 and unpacked there; the destructor removes that folder.
 */
#include "patcher/app/FeedUpdate.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "patcher/app/PackageTrust.h"
#include "patcher/app/UpdateEngine.h"
#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/PackageSignature.h"
#include "patcher/manifest/PayloadHandler.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/system/Download.h"
#include "patcher/system/MirelService.h"
#include "patcher/system/TrustedFolder.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

namespace {

// PrepareCache creates the cache under this parent by the last component of kFeedCacheFolder, so
// kFeedCacheFolder must lie directly in it for the later opens by that full path to reach the same
// folder.
constexpr const char* kCacheParent = "/Library/Caches/Zelvan";
// Parent of the per-process private folders that unpack creates for the package copy and its
// unpacked members.
constexpr const char* kWorkParent = "/private/tmp/ZelvanLumo";
// AcceptedVersion treats a state file larger than this as having no accepted version.
constexpr std::size_t kMaxStateBytes = 64 * 1024;
// Cap on the child's output kept for the log; the parent keeps reading past it so the child never
// blocks on a full pipe.
constexpr std::size_t kMaxMessageBytes = 4096;

// Lets unique_ptr free the libarchive reader on every return path of unpack.
struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// A regular file of `folder` (a descriptor) opened without following a link and without
// waiting on a FIFO; none when it is anything else or larger than `maxBytes`.
platform::UniqueFd OpenCachedFile(int folder, const std::string& name, std::uint64_t maxBytes, struct stat& st) {
    platform::UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // fstat works on the opened descriptor, not a path, so the type and size checked are those of
    // the very file read; callers reuse st.st_size as the byte count.
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return {};
    }
    return file;
}

// Reads exactly `size` bytes, retrying reads cut short by signals; an early end of file or a read
// error gives none, so a file that shrank after fstat is never taken as whole.
std::optional<std::string> ReadAll(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The cache folder, the fetch user's alone, below root's folder; its descriptor.
platform::UniqueFd PrepareCache(uid_t user, gid_t group) {
    // The parent is prepared before anything is created under it; if that fails there is no cache
    // and the download is refused.
    if (!MakeTrustedFolder(kCacheParent, 0755)) return {};
    const platform::UniqueFd parent(open(kCacheParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent) return {};
    const std::string name = std::filesystem::path(kFeedCacheFolder).filename().string();
    // EEXIST is accepted so a folder left by an earlier run is reused; a symlink of that name
    // fails the O_NOFOLLOW open below instead.
    if (mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return {};
    platform::UniqueFd cache(openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!cache || fstat(cache.get(), &st) != 0) return {};
    // Owner and group are forced to the fetch user's so the unprivileged child can write its
    // downloads, and the mode to 0700 so no other account can read or plant files; both act on the
    // descriptor, not the path.
    if ((st.st_uid != user || st.st_gid != group) && fchown(cache.get(), user, group) != 0) return {};
    if ((st.st_mode & 07777) != 0700 && fchmod(cache.get(), 0700) != 0) return {};
    return cache;
}

std::string MachineId() {
    // Trailing newlines and spaces are trimmed so the ID fed to the roll-out check does not depend
    // on how the file's line ends.
    std::string id = platform::ReadWholeFile(kMachineIdFile, 256).value_or("");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// "<version> <feed URL>" lines: the highest feed version accepted from each URL.
std::optional<std::uint64_t> AcceptedVersion(const std::string& url) {
    // The state counts only as a regular, root-owned file of bounded size opened without following
    // a link; anything else yields none, as if this URL had no accepted version.
    const platform::UniqueFd file(open(kFeedStateFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        static_cast<std::size_t>(st.st_size) > kMaxStateBytes) {
        return std::nullopt;
    }
    std::istringstream lines(ReadAll(file.get(), static_cast<std::size_t>(st.st_size)).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.substr(space + 1) != url) continue;
        try {
            return std::stoull(line.substr(0, space));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool RecordAccepted(const std::string& url, std::uint64_t version) {
    // Rewrites the whole state: the new line for `url` first, then each old line for other URLs;
    // any earlier line for this URL and any line without a space are dropped, so each URL keeps
    // one version.
    std::string text = std::to_string(version) + " " + url + "\n";
    if (const auto old = platform::ReadWholeFile(kFeedStateFile, kMaxStateBytes)) {
        std::istringstream lines(*old);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t space = line.find(' ');
            if (space != std::string::npos && line.substr(space + 1) != url) text += line + "\n";
        }
    }
    // Its result decides whether readFeed accepts the feed at all.
    return platform::WriteFileAtomically(kFeedStateFile, text);
}

// Hosts besides the feed's own a redirect may lead to: one per line of root's FeedHosts.
std::vector<std::string> AllowedHosts() {
    std::vector<std::string> hosts;
    const platform::UniqueFd file(open(kFeedHostsFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // Only a regular root-owned file that neither group nor others can write, of at most 64 KiB,
    // is read; anything else gives an empty list, so no extra hosts are allowed.
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) ||
        st.st_size > 65536) {
        return hosts;
    }
    std::istringstream lines(ReadAll(file.get(), static_cast<std::size_t>(st.st_size)).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        // Blanks are stripped anywhere in the line and letters lowered, e.g. " Mirror.Host "
        // becomes "mirror.host"; empty lines and lines starting with # are skipped.
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!line.empty() && !line.starts_with('#')) hosts.push_back(line);
    }
    return hosts;
}

// The version of the application registered under one of `codes`: its bundle's version key,
// else the installer database's record. None when none is registered.
std::optional<std::string> InstalledVersion(const feed::Release& release) {
    // The Mirel service is loaded from the patcher's own bundle for these lookups and released
    // after them, whether or not a version was found.
    InstantiateMirelService(platform::Bundle::Main().bundlePath() + "/" + std::string(kMirelLibraryBundlePath));
    std::optional<std::string> found;
    // Product codes are tried in the release's order; the first that yields a version wins, and a
    // code with no install folder is skipped.
    for (const std::string& code : release.productCodes) {
        const char* folder = nullptr;
        if (GetInstallDirFromMirel(code.c_str(), &folder) != kMirelNoError || !folder) continue;
        // With an application name, the CFBundleVersion of <folder>/<application>.app is
        // preferred; when it is missing, the installer record of the same code is tried before
        // moving to the next code.
        if (!release.application.empty()) {
            const auto plist = platform::PropertyList::load(std::string(folder) + "/" + release.application +
                                                            ".app/Contents/Info.plist");
            if (const auto version = plist ? plist->stringForKey("CFBundleVersion") : std::nullopt) {
                found = *version;
                break;
            }
        }
        char version[kMirelVersionBufferSize] = {};
        if (GetVersionFromMirel(code.c_str(), version) == kMirelNoError && version[0] != '\0') {
            found = std::string(version);
            break;
        }
    }
    ReleaseMirelService();
    return found;
}

// Once a package is in hand, the cache keeps only it: other packages and cut downloads are of
// releases this machine no longer needs.
void ForgetOtherPackages(int cache, const std::string& kept) {
    // The listing works on a duplicate descriptor, so closedir leaves the caller's cache
    // descriptor open.
    DIR* listing = fdopendir(dup(cache));
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // Names are matched by suffix only, so any other file in the cache stays; unlinkat is
        // relative to the cache descriptor, so nothing outside it is removed.
        if (name != kept && (name.ends_with(".pkg") || name.ends_with(".pkg.part"))) unlinkat(cache, name.c_str(), 0);
    }
    closedir(listing);
}

}  // namespace

// checkOnly makes readFeed leave the accepted-version state untouched.
FeedUpdate::FeedUpdate(std::string url, std::string channel, bool checkOnly)
    : url_(std::move(url)), channel_(std::move(channel)), checkOnly_(checkOnly) {}

FeedUpdate::~FeedUpdate() {
    // privateFolder_ is set only once unpack has started, so a run that stopped earlier has
    // nothing to remove.
    if (!privateFolder_.empty()) PayloadHandler::cleanupDir(privateFolder_);
}

// Returns none when the package is unpacked and ready in packageFolder_, otherwise the outcome
// code to end with; choose must run first, since it sets installed_ and release_, which the log
// line dereferences.
std::optional<int> FeedUpdate::prepare(const std::string& patcherBundle) {
    NSLevelledLog(0, "Update from the feed %@ (channel %@)", url_, channel_);
    const std::optional<feed::Feed> feed = readFeed(patcherBundle);
    // A feed failing any of its checks ends as not updated, whatever the reason.
    if (!feed) return kReturnNotUpdated;
    const feed::Package* package = nullptr;
    // choose's early codes (up to date, not located, not yet offered, no package) are passed on as
    // they stand.
    if (const std::optional<int> early = choose(*feed, package)) return early;
    NSLevelledLog(0, "Package for %@ -> %@: %@ (%d bytes)", *installed_, *release_,
                  package->from ? "delta from " + *package->from : std::string("full"),
                  static_cast<long long>(package->size));
    const std::optional<std::string> url = download::Resolve(url_, package->url);
    if (!url) {
        NSLevelledLog(0, "The package is refused: its URL cannot be resolved against the feed's");
        return kReturnNotUpdated;
    }
    // The cache name is the expected digest plus ".pkg", the download must have exactly
    // package->size bytes and that digest, and unpack later opens the same name.
    if (fetch(*url, package->sha256 + ".pkg", package->size, true, package->sha256) != download::kDone) {
        return kReturnNotUpdated;
    }
    if (!unpack(*package)) return kReturnNotUpdated;
    return std::nullopt;
}

int FeedUpdate::fetch(const std::string& url, const std::string& name, std::uint64_t maxBytes, bool exact,
                      const std::optional<std::string>& sha256) {
    const passwd* account = getpwnam(kFeedFetchUser);
    // The fetch account must exist and not be root; otherwise nothing is downloaded.
    if (!account || account->pw_uid == 0) {
        NSLevelledLog(0, "No unprivileged user \"%@\" to download as", std::string(kFeedFetchUser));
        return download::kCannotWrite;
    }
    const uid_t user = account->pw_uid;
    const gid_t group = account->pw_gid;
    const platform::UniqueFd cache = PrepareCache(user, group);
    if (!cache) {
        NSLevelledLog(0, "The download cache %@ cannot be prepared", std::string(kFeedCacheFolder));
        return download::kCannotWrite;
    }
    download::Request request;
    request.url = url;
    request.maxBytes = maxBytes;
    request.exactSize = exact;
    request.sha256 = sha256;
    request.allowedHosts = AllowedHosts();
    const std::string destination = std::string(kFeedCacheFolder) + "/" + name;
    int pipeFds[2];
    // One pipe carries the child's stdout and stderr back to the parent; O_CLOEXEC keeps it out of
    // anything exec'd.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return download::kCannotWrite;
    platform::UniqueFd readEnd(pipeFds[0]);
    platform::UniqueFd writeEnd(pipeFds[1]);
    const pid_t child = fork();
    if (child < 0) return download::kCannotWrite;
    if (child == 0) {
        // A signal that stops the run stops the download too; its beginning stays for the next.
        for (const int stop : {SIGINT, SIGTERM, SIGHUP}) std::signal(stop, SIG_DFL);
        // The network is only ever talked to without root and without root's open files.
        if (dup2(writeEnd.get(), STDOUT_FILENO) < 0 || dup2(writeEnd.get(), STDERR_FILENO) < 0) _exit(7);
        // Everything from descriptor 3 up is closed, including the cache descriptor and both
        // original pipe ends; the write end survives only as stdout and stderr.
        close_range(3, UINT_MAX, 0);
        // Supplementary groups are cleared and setgid runs before setuid, since after setuid the
        // groups could no longer change; the geteuid check ends the child if it is still root.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0 || geteuid() == 0) _exit(7);
        std::string error;
        // The child's exit status is the download's own status code, which the parent reads back
        // through waitpid, while the error text goes through the pipe.
        const int status = download::FetchToFile(request, destination, error);
        if (!error.empty()) platform::WriteAll(STDOUT_FILENO, error);
        _exit(status);
    }
    // The parent closes its copy of the write end; otherwise read would never see end of file
    // after the child exits.
    writeEnd.reset();
    std::string message;
    char buffer[1024];
    ssize_t got;
    // Reads until end of file, keeping under kMaxMessageBytes plus one buffer; e.g. 4000 bytes
    // kept plus a read of 1024 gives 5024, and the log later cuts it to 4096.
    while ((got = read(readEnd.get(), buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (message.size() < kMaxMessageBytes) message.append(buffer, static_cast<std::size_t>(got));
    }
    int waitStatus = 0;
    // waitpid is retried on EINTR so a signal during the wait does not lose the child's status.
    while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as download::kFailed; an exit code is taken as it is,
    // including the child's own setup failures.
    const int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : download::kFailed;
    if (status != download::kDone) {
        NSLevelledLog(0, "The download of %@ failed: %@", url, message.substr(0, kMaxMessageBytes));
    }
    return status;
}

std::optional<feed::Feed> FeedUpdate::readFeed(const std::string& patcherBundle) {
    // Without trusted keys nothing is downloaded at all.
    const std::vector<PackageSignature::TrustedKey> keys = PackageTrust::trustedKeys(patcherBundle);
    if (keys.empty()) {
        NSLevelledLog(0, "The feed is refused: no trusted keys to check it with");
        return std::nullopt;
    }
    const std::string feedName(feed::kFeedFileName);
    const std::string signatureName(feed::kFeedSignatureFileName);
    // The signature's URL is derived from the feed's; if that fails, the feed URL itself cannot be
    // used.
    const std::optional<std::string> signatureUrl = download::Resolve(url_, signatureName);
    if (!signatureUrl) {
        NSLevelledLog(0, "The feed is refused: %@ is not an http or https URL", url_);
        return std::nullopt;
    }
    // Both are fetched with upper bounds but no fixed size or digest, since neither is known
    // before the signature is checked.
    if (fetch(url_, feedName, feed::kMaxFeedBytes, false, std::nullopt) != download::kDone ||
        fetch(*signatureUrl, signatureName, feed::kMaxFeedSignatureBytes, false, std::nullopt) != download::kDone) {
        return std::nullopt;
    }
    // Read once, as root, from the fetch user's folder, then gone from the cache.
    const platform::UniqueFd cache(open(kFeedCacheFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::optional<std::string> text;
    std::optional<std::string> signature;
    for (auto& [name, bound, into] : {std::tuple(feedName, feed::kMaxFeedBytes, &text),
                                      std::tuple(signatureName, feed::kMaxFeedSignatureBytes, &signature)}) {
        struct stat st {};
        const platform::UniqueFd file = cache ? OpenCachedFile(cache.get(), name, bound, st) : platform::UniqueFd();
        // A file refused by OpenCachedFile leaves its slot empty, which is refused below.
        if (file) *into = ReadAll(file.get(), static_cast<std::size_t>(st.st_size));
        if (cache) unlinkat(cache.get(), name.c_str(), 0);
    }
    if (!text || !signature) {
        NSLevelledLog(0, "The feed is refused: it could not be read from the cache");
        return std::nullopt;
    }
    // The signature is checked on the exact bytes read; only after it verifies is the text parsed.
    const PackageSignature::Verdict verdict = PackageSignature::verifyDocument(*text, *signature, keys);
    if (!verdict.ok()) {
        NSLevelledLog(0, "The feed is refused: %@", verdict.reason);
        return std::nullopt;
    }
    std::string error;
    std::optional<feed::Feed> parsed = feed::Parse(*text, error);
    if (!parsed) {
        NSLevelledLog(0, "The feed is refused: %@", error);
        return std::nullopt;
    }
    const std::int64_t now = std::time(nullptr);
    // The feed is refused from its expiry second on: now equal to expires already fails.
    if (now >= parsed->expires) {
        NSLevelledLog(0, "The feed is refused: it expired at %@", feed::UtcText(parsed->expires));
        return std::nullopt;
    }
    const std::optional<std::uint64_t> accepted = AcceptedVersion(url_);
    // Only a version lower than the one accepted before for this URL is refused; an equal one
    // passes, so the same feed can be fetched again.
    if (accepted && parsed->version < *accepted) {
        NSLevelledLog(0, "The feed is refused: its version %d is older than version %d, accepted before",
                      static_cast<long long>(parsed->version), static_cast<long long>(*accepted));
        return std::nullopt;
    }
    // A check changes nothing, not even what this machine remembers of the feed.
    if (!checkOnly_ && (!accepted || parsed->version > *accepted) && !RecordAccepted(url_, parsed->version)) {
        NSLevelledLog(0, "The feed is refused: %@ cannot be written", std::string(kFeedStateFile));
        return std::nullopt;
    }
    NSLevelledLog(0, "The feed (version %d) is signed by %@", static_cast<long long>(parsed->version),
                  PackageSignature::shortId(verdict.signer));
    return parsed;
}

std::optional<int> FeedUpdate::choose(const feed::Feed& feed, const feed::Package*& package) {
    // No release for the channel counts as up to date, not as a failure.
    const feed::Release* release = feed::LatestRelease(feed, channel_);
    if (!release) {
        NSLevelledLog(0, "The feed has no release for the channel %@", channel_);
        return kReturnUpToDate;
    }
    // These are set before the checks below, so they hold the release even when choose ends early.
    application_ = release->application;
    release_ = release->version;
    installed_ = InstalledVersion(*release);
    if (!installed_) {
        NSLevelledLog(0, "%@ is not installed under any product code of the release", release->application);
        return kReturnNotLocated;
    }
    if (DotSeparatedVersionCompare(*installed_, release->version) >= 0) {
        NSLevelledLog(0, "Installed version %@; the newest release is %@: already up to date", *installed_,
                      release->version);
        return kReturnUpToDate;
    }
    const std::int64_t now = std::time(nullptr);
    // The roll-out gate depends on the machine ID and the current time; the log shows the
    // machine's day counted from 1, so a RolloutDay of 0 prints as day 1.
    if (!feed::Offered(*release, MachineId(), now)) {
        NSLevelledLog(0, "Release %@ is not yet offered to this machine: its day is %d of the %d-day roll-out from %@",
                      release->version, feed::RolloutDay(MachineId(), *release) + 1, release->rolloutDays,
                      feed::UtcText(release->rolloutStart));
        return kReturnNotYetOffered;
    }
    package = feed::PackageFor(*release, *installed_);
    if (!package) {
        NSLevelledLog(0, "Release %@ has no package for version %@", release->version, *installed_);
        return kReturnNotValid;
    }
    return std::nullopt;
}

// The cached package is copied as root into a private folder, checked there against the
// feed's size and digest, and unpacked there: nothing read afterwards is the fetch user's.
bool FeedUpdate::unpack(const feed::Package& package) {
    // The folder name carries the process ID so concurrent runs do not share one, and
    // MakeTrustedFolder prepares it as 0700 before anything is written into it.
    privateFolder_ = platform::Format("%@/MendorFeed_%d", kWorkParent, static_cast<int>(getpid()));
    packageFolder_ = privateFolder_ + "/package";
    if (!MakeTrustedFolder(privateFolder_, 0700) || mkdir(packageFolder_.c_str(), 0700) != 0) {
        NSLevelledLog(0, "The package is refused: no private folder for it");
        return false;
    }
    const std::string name = package.sha256 + ".pkg";
    const platform::UniqueFd cache(open(kFeedCacheFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const platform::UniqueFd cached =
        cache ? OpenCachedFile(cache.get(), name, package.size, st) : platform::UniqueFd();
    const std::string copy = privateFolder_ + "/package.tar";
    // The copy must be a new file, never an existing one or a link; it is opened read-write
    // because libarchive reads it back through the same descriptor.
    const platform::UniqueFd out(open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    platform::Digest digest(platform::DigestKind::Sha256);
    std::uint64_t copied = 0;
    // The size is compared before copying; a mismatch copies nothing and falls through to the
    // refusal below.
    if (cached && out && static_cast<std::uint64_t>(st.st_size) == package.size) {
        std::vector<char> chunk(1 << 20);
        ssize_t got;
        // Copying stops at package.size even if the file grew after fstat, e.g. with a size of
        // 1500000 the first 1 MiB chunk is copied whole, then only 451424 bytes of the next read.
        while (copied < package.size && (got = read(cached.get(), chunk.data(), chunk.size())) > 0) {
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(got, package.size - copied));
            if (!platform::WriteAll(out.get(), {chunk.data(), bytes})) break;
            digest.add(chunk.data(), bytes);
            copied += bytes;
        }
    }
    // Size and digest are checked on the root-owned copy, not on the cache file, so what is
    // unpacked is exactly what was hashed.
    if (copied != package.size || digest.finishHex() != package.sha256) {
        NSLevelledLog(0, "The package is refused: the cached %@ is not the one the feed names", name);
        // A cache file that does not match is removed, so the next run downloads it afresh.
        if (cache) unlinkat(cache.get(), name.c_str(), 0);
        return false;
    }
    const std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    // After writing, the copy's offset is at its end; it is rewound before libarchive reads from
    // it.
    if (lseek(out.get(), 0, SEEK_SET) != 0 || archive_read_open_fd(reader.get(), out.get(), 1 << 16) != ARCHIVE_OK) {
        NSLevelledLog(0, "The package is refused: it is not a package file");
        return false;
    }
    archive_entry* entry = nullptr;
    std::vector<std::string> seen;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string member = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Each member must be named in feed::kPackageMembers, be a regular file and appear once;
        // anything else, such as a directory or link, refuses the whole package.
        const bool known = std::ranges::find(feed::kPackageMembers, member) != std::end(feed::kPackageMembers);
        if (!known || archive_entry_filetype(entry) != AE_IFREG || std::ranges::find(seen, member) != seen.end()) {
            NSLevelledLog(0, "The package is refused: it holds \"%@\", which no package holds", member);
            return false;
        }
        seen.push_back(member);
        const std::string to = packageFolder_ + "/" + member;
        // O_EXCL and O_NOFOLLOW keep a member from overwriting an existing file or following a
        // link in packageFolder_.
        const platform::UniqueFd file(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file || archive_read_data_into_fd(reader.get(), file.get()) != ARCHIVE_OK) {
            NSLevelledLog(0, "The package is refused: %@ cannot be unpacked", member);
            return false;
        }
    }
    // Only a clean end of archive counts; a header error after valid members still refuses the
    // package, though some files were already written.
    if (status != ARCHIVE_EOF) {
        NSLevelledLog(0, "The package is refused: it is not a whole package file");
        return false;
    }
    // Other packages are dropped only after this one unpacked, so a refused package never costs
    // the cache the others.
    if (cache) ForgetOtherPackages(cache.get(), name);
    return true;
}
