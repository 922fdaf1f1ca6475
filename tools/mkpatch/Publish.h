// Publishing a release into a feed folder that any static web server can serve:
//
//   FEED_DIR/feed.json              the feed (patcher/manifest/Feed.h), its version one higher
//                                   than the one it replaces
//   FEED_DIR/feed.json.sig          its detached signature
//   FEED_DIR/packages/<sha256>.pkg  one signed package per old tree (a delta from its version)
//                                   and one full package (from an empty tree)
//
// Packages are named after their content, so a name never changes meaning and a cache or CDN
// may keep it for ever; the feed is written last (signature first, then the feed, each by an
// atomic rename), so a server never serves a feed whose packages are not there yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mkpatch/UpdatePackage.h"

namespace mkpatch {

struct PublishOptions {
    std::string feedDir;
    // The package options every package shares (new tree, product codes, application, ...);
    // the old tree and versions are set per package.
    PackageOptions package;
    std::vector<std::string> oldTrees;
    std::string signKey;
    std::string channel = "stable";
    int rolloutDays = 0;
    bool critical = false;
    int expiresDays = 30;
    std::int64_t now = 0;
};

// What was published: one line per package for the person publishing.
struct Published {
    std::uint64_t feedVersion = 0;
    std::string releaseVersion;
    std::vector<std::string> lines;
};

// Builds, signs and places every package, then writes the signed feed. None with `error` set:
// the feed is then the one that was there before.
std::optional<Published> PublishRelease(const PublishOptions& options, std::string& error);

}  // namespace mkpatch
