/*
 * Exercises the update feed with one sample feed of three releases: 1.1 and 1.2 have no channel
 * set, which LatestRelease treats as stable, and 1.3 is on beta. Each release has two delta
 * packages and one package with no from. The tests write the feed and parse it back, and damage it
 * in single spots to check that Parse refuses it with an error. They also look up the newest
 * release of a channel and the package for an installed version, and spread machines over a staged
 * rollout. Each test copies SampleFeed and changes only what it checks.
 */
#include "patcher/manifest/Feed.h"

#include <gtest/gtest.h>

#include <string>

namespace {

feed::Feed SampleFeed() {
    feed::Release release;
    release.version = "1.2";
    release.application = "Sample Notes";
    release.productCodes = {"SAMPLE-NOTES-1"};
    release.rolloutStart = 1'800'000'000;
    // Packages are {from, size, digest, url}. A from of nullopt marks the package that serves any
    // installed version; 1.0 and 1.1 name the version a delta applies to. Digests are 64 hex
    // characters, the length Parse insists on.
    release.packages = {{"1.0", 900, std::string(64, 'a'), "packages/a.pkg"},
                        {std::nullopt, 5000, std::string(64, 'c'), "packages/c.pkg"},
                        {"1.1", 700, std::string(64, 'b'), "packages/b.pkg"}};
    feed::Release beta = release;
    beta.version = "1.3";
    beta.channel = "beta";
    feed::Release older = release;
    older.version = "1.1";
    // The feed is {format version 4, expiry 1'900'000'000, releases}, and all three releases share
    // the same package list.
    return {4, 1'900'000'000, {older, release, beta}};
}

TEST(Feed, WhatIsWrittenReadsBack) {
    feed::Feed written = SampleFeed();
    written.releases[0].notes = "caf\xe9 \xff";  // not UTF-8: written replaced, never thrown on
    std::string error;
    const std::optional<feed::Feed> read = feed::Parse(feed::Write(written), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->version, 4u);
    EXPECT_EQ(read->expires, 1'900'000'000);
    ASSERT_EQ(read->releases.size(), 3u);
    // Indexes follow SampleFeed: releases[1] is 1.2, and its second package is the one with no
    // from.
    EXPECT_EQ(read->releases[1].packages[1].from, std::nullopt);
    EXPECT_EQ(read->releases[1].packages[2].from, "1.1");
    EXPECT_EQ(read->releases[1].rolloutStart, 1'800'000'000);
    // Times go out as UTC text and must parse back to the same second count.
    EXPECT_EQ(feed::ParseUtcText(feed::UtcText(1'800'000'000)), 1'800'000'000);
    // Each byte that is not valid UTF-8 (here 0xE9 and 0xFF) comes back as one U+FFFD, so the two
    // bad bytes give two replacement characters.
    EXPECT_EQ(read->releases[0].notes, "caf\uFFFD \uFFFD");
}

// What a machine must not act on is refused as a whole, whoever signed it.
TEST(Feed, RefusesWhatAMachineMustNotActOn) {
    const std::string good = feed::Write(SampleFeed());
    // Each case changes the first occurrence of a text in the good feed. The expectation that the
    // text is found keeps a case from quietly testing the unchanged feed.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The expiry text replaced below is how Write renders 1'900'000'000, so that case also depends
    // on UtcText.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", good.substr(0, good.size() / 2)},
        {"another format", replaced("zelvan-feed 1", "zelvan-feed 2")},
        {"a URL leaving the feed", replaced("packages/a.pkg", "../../etc/shadow")},
        {"an absolute URL", replaced("packages/a.pkg", "http://elsewhere/a.pkg")},
        {"a rooted URL", replaced("packages/a.pkg", "/a.pkg")},
        {"a short digest", replaced(std::string(64, 'a'), "aaaa")},
        {"a size of zero", replaced("\"size\": 900", "\"size\": 0")},
        {"a negative size", replaced("\"size\": 900", "\"size\": -1")},
        {"a version that is no version", replaced("\"version\": \"1.2\"", "\"version\": \"1.2-beta\"")},
        {"no expiry", replaced("\"expires\"", "\"expired\"")},
        {"an expiry that is no time", replaced("2030-03-17T17:46:40Z", "tomorrow")},
        {"a feed version as text", replaced("\"version\": 4", "\"version\": \"4\"")},
    };
    for (const auto& c : cases) {
        std::string error;
        // Parse must return nullopt and also say why in error, for every case.
        EXPECT_FALSE(feed::Parse(c.text, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(Feed, ChoosesTheNewestReleaseAndTheDeltaForTheInstalledVersion) {
    const feed::Feed f = SampleFeed();
    // Version order decides, not list order: 1.1 is listed first, yet 1.2 is the stable answer.
    // Beta gives 1.3, and nightly matches no release.
    const feed::Release* stable = feed::LatestRelease(f, "stable");
    ASSERT_NE(stable, nullptr);
    EXPECT_EQ(stable->version, "1.2");
    EXPECT_EQ(feed::LatestRelease(f, "beta")->version, "1.3");
    EXPECT_EQ(feed::LatestRelease(f, "nightly"), nullptr);
    const struct {
        const char* installed;
        const char* url;
    } cases[] = {{"1.0", "packages/a.pkg"},
                 {"1.1", "packages/b.pkg"},
                 {"1.1.0", "packages/b.pkg"},
                 {"0.9", "packages/c.pkg"},
                 {"1.0.1", "packages/c.pkg"}};
    for (const auto& c : cases) {
        // PackageFor compares versions, not text: 1.1.0 picks the delta from 1.1. Neither 0.9 nor
        // 1.0.1 has a delta, so both fall to the package with no from.
        const feed::Package* package = feed::PackageFor(*stable, c.installed);
        ASSERT_NE(package, nullptr) << c.installed;
        EXPECT_EQ(package->url, c.url) << c.installed;
    }
}

TEST(Feed, RollOutSpreadsMachinesOverTheWindowAndCriticalSkipsIt) {
    feed::Release release = SampleFeed().releases[1];
    release.rolloutDays = 10;
    constexpr std::int64_t kDay = 86400;
    int perDay[10] = {};
    for (int i = 0; i < 2000; ++i) {
        const std::string machine = "machine-" + std::to_string(i);
        // The day depends only on the machine name and the release and lies in 0..9. A machine is
        // offered the release from rolloutStart plus that many days: day 3 from rolloutStart +
        // 259200, and not one second earlier.
        const int day = feed::RolloutDay(machine, release);
        ASSERT_GE(day, 0);
        ASSERT_LT(day, 10);
        ++perDay[day];
        EXPECT_FALSE(feed::Offered(release, machine, release.rolloutStart + day * kDay - 1)) << machine;
        EXPECT_TRUE(feed::Offered(release, machine, release.rolloutStart + day * kDay)) << machine;
    }
    for (const int count : perDay) EXPECT_GT(count, 120);  // about 200 each
    // A critical release is offered to any machine at rolloutStart, whatever its day. With zero
    // rollout days every machine starts at rolloutStart, and none starts before it.
    release.critical = true;
    EXPECT_TRUE(feed::Offered(release, "machine-1", release.rolloutStart));
    release.critical = false;
    release.rolloutDays = 0;
    EXPECT_TRUE(feed::Offered(release, "machine-1", release.rolloutStart));
    EXPECT_FALSE(feed::Offered(release, "machine-1", release.rolloutStart - 1));
}

}  // namespace
