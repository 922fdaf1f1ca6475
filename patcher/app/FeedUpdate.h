// Pulling an update from a vendor's feed (patcher/manifest/Feed.h) instead of a package in the
// bundle: the steps before the update run.
//
//   1. fetch "feed.json" and "feed.json.sig" into the cache, as the unprivileged fetch user
//   2. check them as root: signed by a trusted key, not expired, and a version no lower than
//      the last one this machine accepted (kept in kFeedStateFile, root's)
//   3. choose the channel's newest release; the installed version says whether it is needed
//      (3 when not), the machine's roll-out day whether it is offered yet (4 when not), and
//      which package fits (the delta from that version, else the full one)
//   4. fetch the package into the cache as the fetch user (resumed when an earlier run was cut
//      off, bounded by its declared size, redirects only to the feed's host or FeedHosts')
//   5. copy it as root into a private folder, checking size and SHA-256 on the copy, and unpack
//      it there (the cache then forgets every other package); the update run then checks the
//      package's own signature as for any bundle.
//
// A refusal ends with 9 before anything is changed; the cache keeps only whole, checked
// packages and a cut download's beginning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "patcher/manifest/Feed.h"

inline constexpr const char* kFeedCacheFolder = "/Library/Caches/Zelvan/Updates";
inline constexpr const char* kFeedStateFile = "/Library/Application Support/Zelvan/FeedState";
inline constexpr const char* kFeedHostsFile = "/Library/Application Support/Zelvan/FeedHosts";
inline constexpr const char* kFeedFetchUser = "nobody";
inline constexpr const char* kMachineIdFile = "/etc/machine-id";

// The outcome of a release the machine's roll-out day has not reached.
inline constexpr int kReturnNotYetOffered = 4;

class FeedUpdate {
public:
    FeedUpdate(std::string url, std::string channel, bool checkOnly);
    ~FeedUpdate();
    FeedUpdate(const FeedUpdate&) = delete;
    FeedUpdate& operator=(const FeedUpdate&) = delete;

    // Steps 1 to 5; none when the package is ready in packageFolder(), else the outcome to end
    // the run with (logged).
    std::optional<int> prepare(const std::string& patcherBundle);

    const std::string& packageFolder() const { return packageFolder_; }
    // What the result line tells when the run ends before a configuration is read.
    const std::optional<std::string>& application() const { return application_; }
    const std::optional<std::string>& installedVersion() const { return installed_; }
    const std::optional<std::string>& releaseVersion() const { return release_; }

private:
    std::optional<feed::Feed> readFeed(const std::string& patcherBundle);
    std::optional<int> choose(const feed::Feed& feed, const feed::Package*& package);
    // Fetches `name` of the cache as the fetch user; download.h's result.
    int fetch(const std::string& url, const std::string& name, std::uint64_t maxBytes, bool exact,
              const std::optional<std::string>& sha256);
    bool unpack(const feed::Package& package);

    std::string url_;
    std::string channel_;
    bool checkOnly_;
    std::string privateFolder_;
    std::string packageFolder_;
    std::optional<std::string> application_;
    std::optional<std::string> installed_;
    std::optional<std::string> release_;
};
