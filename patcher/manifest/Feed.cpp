/*
 * Reads and writes a JSON update feed and chooses what a machine is offered. Parse checks the
 * format string, the version, the expiry and the list of releases, then validates each release and
 * its packages; the first bad entry rejects the whole feed and leaves a message in `error`. Write
 * builds the same structure back through ToJson. LatestRelease picks the highest version on a
 * channel, PackageFor picks the package that fits an installed version, and Offered delays
 * non-critical releases by a day derived from a hash of the machine id. Times are stored as
 * seconds and written as UTC text of the form YYYY-MM-DDTHH:MM:SSZ.
 */
#include "patcher/manifest/Feed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "patcher/core/CommonUtility.h"
#include "platform/foundation/Digest.h"

namespace feed {
namespace {

using Json = nlohmann::json;

// Parse requires exactly this string, and Write emits it.
constexpr std::string_view kFormat = "zelvan-feed 1";
// Far beyond any application's package, far below what would overflow a sum of sizes.
constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 46;
// ParseRelease rejects any rollout_days value above this limit; zero is accepted.
constexpr int kMaxRolloutDays = 366;
constexpr std::int64_t kSecondsPerDay = 86400;

// Only digits and dots are allowed, up to 64 characters, with no empty part: "1.2.10" passes,
// while ".1", "1." and "1..2" fail.
bool IsVersion(std::string_view text) {
    if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.') return false;
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
           text.find("..") == std::string_view::npos;
}

// The text must be exactly 64 lowercase hex characters, so an uppercase digest is rejected.
bool IsDigest(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path below the feed's folder: plain names joined by '/', no "." or ".." step, no scheme.
bool IsRelativeUrl(std::string_view url) {
    // Neither ':' nor '%' is an allowed character, so a scheme or an escaped dot cannot appear.
    if (url.empty() || url.size() > 1024 || url.front() == '/') return false;
    const bool plain = std::ranges::all_of(url, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == '/';
    });
    if (!plain) return false;
    std::size_t start = 0;
    // Each '/'-separated step is checked. When no '/' remains, find gives npos, `end` becomes the
    // size, and `start` moves past the end to stop the loop. A trailing slash, as in "a/b/",
    // leaves an empty last step and is rejected.
    while (start <= url.size()) {
        const std::size_t end = std::min(url.find('/', start), url.size());
        const std::string_view step = url.substr(start, end - start);
        if (step.empty() || step == "." || step == "..") return false;
        start = end + 1;
    }
    return true;
}

// The member `name` of `object` as the type asked for; none when it is missing or of another type.
std::optional<std::string> Text(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> Count(const Json& object, const char* name) {
    const auto it = object.find(name);
    // Negative numbers, floats and strings all give none; only non-negative integers pass.
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::int64_t> Time(const Json& object, const char* name) {
    const std::optional<std::string> text = Text(object, name);
    // The member must be a string in exact UTC text form; anything else gives none.
    return text ? ParseUtcText(*text) : std::nullopt;
}

std::optional<Package> ParsePackage(const Json& object, std::string& error) {
    Package package;
    const auto full = object.find("full");
    // When "full" is true any "from" member is ignored, and the package stays a full one.
    const bool isFull = full != object.end() && full->is_boolean() && full->get<bool>();
    if (!isFull) {
        package.from = Text(object, "from");
        if (!package.from || !IsVersion(*package.from)) {
            error = "a package names neither the version it updates from nor that it is full";
            return std::nullopt;
        }
    }
    const std::optional<std::uint64_t> size = Count(object, "size");
    const std::optional<std::string> sha256 = Text(object, "sha256");
    const std::optional<std::string> url = Text(object, "url");
    // A size of zero is rejected, and so is any size above 2^46 bytes.
    if (!size || *size == 0 || *size > kMaxPackageBytes) {
        error = "a package has no usable size";
        return std::nullopt;
    }
    if (!sha256 || !IsDigest(*sha256)) {
        error = "a package has no SHA-256 digest";
        return std::nullopt;
    }
    if (!url || !IsRelativeUrl(*url)) {
        error = "a package's URL is not a path below the feed";
        return std::nullopt;
    }
    package.size = *size;
    package.sha256 = *sha256;
    package.url = *url;
    return package;
}

std::optional<Release> ParseRelease(const Json& object, std::string& error) {
    Release release;
    const std::optional<std::string> version = Text(object, "version");
    const std::optional<std::string> channel = Text(object, "channel");
    const std::optional<std::int64_t> start = Time(object, "rollout_start");
    const std::optional<std::uint64_t> days = Count(object, "rollout_days");
    const auto packages = object.find("packages");
    if (!version || !IsVersion(*version) || !channel || channel->empty() || !start || !days ||
        *days > kMaxRolloutDays || packages == object.end() || !packages->is_array()) {
        error = "a release lacks its version, channel, roll-out or packages";
        return std::nullopt;
    }
    release.version = *version;
    release.channel = *channel;
    release.rolloutStart = *start;
    release.rolloutDays = static_cast<int>(*days);
    // application and notes are optional and become empty when missing or not strings. Product
    // codes that are not strings are dropped without an error.
    release.application = Text(object, "application").value_or("");
    release.notes = Text(object, "notes").value_or("");
    const auto critical = object.find("critical");
    release.critical = critical != object.end() && critical->is_boolean() && critical->get<bool>();
    if (const auto codes = object.find("product_codes"); codes != object.end() && codes->is_array()) {
        for (const Json& code : *codes) {
            if (code.is_string()) release.productCodes.push_back(code.get<std::string>());
        }
    }
    // One bad package rejects the whole release, with the message left by ParsePackage.
    for (const Json& item : *packages) {
        if (!item.is_object()) {
            error = "a package is not an object";
            return std::nullopt;
        }
        std::optional<Package> package = ParsePackage(item, error);
        if (!package) return std::nullopt;
        release.packages.push_back(std::move(*package));
    }
    return release;
}

Json ToJson(const Package& package) {
    Json object = Json::object();
    // This mirrors ParsePackage: a package with `from` writes it, and a package without one writes
    // "full": true.
    if (package.from) {
        object["from"] = *package.from;
    } else {
        object["full"] = true;
    }
    object["size"] = package.size;
    object["sha256"] = package.sha256;
    object["url"] = package.url;
    return object;
}

Json ToJson(const Release& release) {
    Json packages = Json::array();
    for (const Package& package : release.packages) packages.push_back(ToJson(package));
    // Every field is written, including an empty application and empty notes, so each written
    // release parses back with the same values.
    return {{"version", release.version},
            {"channel", release.channel},
            {"application", release.application},
            {"product_codes", release.productCodes},
            {"notes", release.notes},
            {"critical", release.critical},
            {"rollout_start", UtcText(release.rolloutStart)},
            {"rollout_days", release.rolloutDays},
            {"packages", packages}};
}

}  // namespace

std::optional<Feed> Parse(std::string_view text, std::string& error) {
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        error = "it is not JSON";
        return std::nullopt;
    }
    // A missing format gives none, which compares unequal to the string and so is rejected.
    if (Text(document, "format") != std::string(kFormat)) {
        error = "it is not a feed this patcher reads (format \"" + std::string(kFormat) + "\")";
        return std::nullopt;
    }
    Feed feed;
    const std::optional<std::uint64_t> version = Count(document, "version");
    const std::optional<std::int64_t> expires = Time(document, "expires");
    const auto releases = document.find("releases");
    if (!version || !expires || releases == document.end() || !releases->is_array()) {
        error = "it lacks its version, expiry or releases";
        return std::nullopt;
    }
    feed.version = *version;
    feed.expires = *expires;
    for (const Json& item : *releases) {
        if (!item.is_object()) {
            error = "a release is not an object";
            return std::nullopt;
        }
        std::optional<Release> release = ParseRelease(item, error);
        if (!release) return std::nullopt;
        feed.releases.push_back(std::move(*release));
    }
    return feed;
}

std::string Write(const Feed& feed) {
    Json releases = Json::array();
    for (const Release& release : feed.releases) releases.push_back(ToJson(release));
    const Json document = {
        {"format", kFormat}, {"version", feed.version}, {"expires", UtcText(feed.expires)}, {"releases", releases}};
    // Release notes are the vendor's text file, in whatever encoding: what is not UTF-8 is replaced.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string UtcText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    // The output is always 20 characters, for example 0 gives "1970-01-01T00:00:00Z", which
    // ParseUtcText reads back.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<std::int64_t> ParseUtcText(std::string_view text) {
    // The text must be exactly 20 characters. %n records how many were consumed, so trailing text
    // or a missing "Z" fails.
    if (text.size() != 20) return std::nullopt;
    const std::string copy(text);
    std::tm parts{};
    int consumed = 0;
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        consumed != 20) {
        return std::nullopt;
    }
    // Up to 60 seconds are allowed, to admit a leap second. The day is not checked against the
    // month, so timegm moves a 31st in a 30-day month to the first of the next month.
    if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60) {
        return std::nullopt;
    }
    // struct tm counts years from 1900 and months from 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&parts));
}

const Release* LatestRelease(const Feed& feed, std::string_view channel) {
    const Release* latest = nullptr;
    for (const Release& release : feed.releases) {
        if (release.channel != channel) continue;
        // Only a strictly higher version replaces the current choice, so among equal versions the
        // first one listed wins. When the channel has no release, nullptr is returned.
        if (!latest || DotSeparatedVersionCompare(release.version, latest->version) > 0) latest = &release;
    }
    return latest;
}

const Package* PackageFor(const Release& release, const std::string& installed) {
    const Package* chosen = nullptr;
    for (const Package& package : release.packages) {
        const bool fits = !package.from || DotSeparatedVersionCompare(*package.from, installed) == 0;
        // A delta from this very version before the full package; the smaller of two alike.
        const auto rank = [](const Package& p) { return p.from ? 0 : 1; };
        // A delta from the installed version beats any full package whatever their sizes, because
        // rank is compared before size. nullptr is returned only when no full package exists and
        // no delta fits.
        if (fits && (!chosen || std::pair(rank(package), package.size) < std::pair(rank(*chosen), chosen->size)))
            chosen = &package;
    }
    return chosen;
}

int RolloutDay(std::string_view machineId, const Release& release) {
    // With zero or one rollout day, every machine gets day 0.
    if (release.rolloutDays <= 1) return 0;
    const std::string digest = platform::Digest::OfBytes(
        std::string(machineId) + "\n" + release.channel + "\n" + release.version, platform::DigestKind::Sha256);
    // The first 15 characters are read as a hexadecimal number of at most 60 bits, which always
    // fits in 64. A given machine, channel and version therefore always land on the same day, from
    // 0 to 6 when rolloutDays is 7.
    const std::uint64_t spread = std::stoull(digest.substr(0, 15), nullptr, 16);
    return static_cast<int>(spread % static_cast<std::uint64_t>(release.rolloutDays));
}

bool Offered(const Release& release, std::string_view machineId, std::int64_t now) {
    if (release.critical) return true;
    // A machine on day 3 is offered the release from rolloutStart plus 259200 seconds. Critical
    // releases skip the delay.
    return now >= release.rolloutStart + RolloutDay(machineId, release) * kSecondsPerDay;
}

}  // namespace feed
