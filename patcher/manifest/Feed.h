// A feed of releases: what a vendor publishes beside its packages ("feed.json", signed by the
// detached "feed.json.sig", see PackageSignature.h), and how a machine chooses from it.
//
//   {"format": "zelvan-feed 1",
//    "version": 7,                          always higher than the one published before
//    "expires": "2027-01-14T03:00:00Z",     a machine refuses the feed from then on
//    "releases": [
//      {"version": "1.2", "channel": "stable", "application": "Sample Notes",
//       "product_codes": ["SAMPLE-NOTES-1"], "notes": "...", "critical": false,
//       "rollout_start": "2026-12-15T03:00:00Z", "rollout_days": 7,
//       "packages": [
//         {"from": "1.0", "size": 10342, "sha256": "<hex>", "url": "packages/<sha256>.pkg"},
//         {"full": true, "size": 81234, "sha256": "<hex>", "url": "packages/<sha256>.pkg"}]}]}
//
// A package file is an uncompressed tar of the package folder (config.xml, manifest.xml,
// Payload.cpio.gz, Package.sig, release notes), named after its SHA-256 and addressed relative
// to the feed. Times are UTC seconds written as above.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

inline constexpr std::string_view kFeedFileName = "feed.json";
inline constexpr std::string_view kFeedSignatureFileName = "feed.json.sig";
// A feed is small; one that is not is not read.
inline constexpr std::size_t kMaxFeedBytes = 4u << 20;
inline constexpr std::size_t kMaxFeedSignatureBytes = 4096;
// The names a package file may hold, and nothing else.
inline constexpr std::string_view kPackageMembers[] = {"config.xml",      "manifest.xml",    "Payload.cpio.gz",
                                                       "Package.sig",     "ReleaseNotes.md", "ReleaseNotes.txt",
                                                       "ReleaseNotes.rtf"};

struct Package {
    std::optional<std::string> from;  // none: the full package, from an empty tree
    std::uint64_t size = 0;
    std::string sha256;
    std::string url;  // relative to the feed
};

struct Release {
    std::string version;
    std::string channel = "stable";
    std::string application;
    std::vector<std::string> productCodes;
    std::string notes;
    bool critical = false;
    std::int64_t rolloutStart = 0;
    int rolloutDays = 0;
    std::vector<Package> packages;
};

struct Feed {
    std::uint64_t version = 0;
    std::int64_t expires = 0;
    std::vector<Release> releases;
};

// The feed in `text`; none with `error` set when it is not one, or holds a value a machine
// must not act on (a URL that leaves the feed's folder, a digest that is not one, ...).
std::optional<Feed> Parse(std::string_view text, std::string& error);
// The feed as JSON text, ending with a newline.
std::string Write(const Feed& feed);

// "2026-12-15T03:00:00Z" for UTC seconds, and back (none when the text is not that form).
std::string UtcText(std::int64_t seconds);
std::optional<std::int64_t> ParseUtcText(std::string_view text);

// The highest release of `channel`; null when it has none.
const Release* LatestRelease(const Feed& feed, std::string_view channel);
// For an installation of `installed`: the delta package from that version when there is one,
// else the full one; null when neither.
const Package* PackageFor(const Release& release, const std::string& installed);

// The day of the roll-out window (0 to days - 1) on which `machineId` is offered `release`:
// spread evenly by a digest of both, so the same machines do not come last every time.
int RolloutDay(std::string_view machineId, const Release& release);
// Whether `release` is offered to `machineId` at `now`: a critical release and one without a
// window at once, else from the start of the machine's day.
bool Offered(const Release& release, std::string_view machineId, std::int64_t now);

}  // namespace feed
