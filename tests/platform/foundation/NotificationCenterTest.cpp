/*
 * Checks NotificationCenter delivery: observers registered for a name and a given object, or
 * nullptr for any object, are called in the order added, receive the posted userInfo, and stop
 * hearing once removed, even when another observer removes them during a post.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Notification;
using platform::NotificationCenter;

// Who hears what: by name, by object or any object, in the order added, until removed.
TEST(NotificationCenterTest, ObserversHearTheirNameAndObjectInOrderUntilRemoved) {
    NotificationCenter center;
    int a = 0, b = 0;
    std::vector<std::string> heard;
    auto record = [&](const char* who) {
        return [&heard, who](const Notification& n) { heard.push_back(std::string(who) + ":" + n.name); };
    };
    const auto anyObject = center.addObserver("Done", nullptr, record("any"));
    center.addObserver("Done", &a, record("a"));
    center.addObserver("Other", nullptr, record("other"));

    center.postNotification("Done", &a);
    center.postNotification("Done", &b);
    center.removeObserver(anyObject);
    center.postNotification("Done", &a);
    center.postNotification("Unknown", nullptr);

    // The first post reaches "any" then "a", the post for &b only "any", the post after removal
    // only "a", and "Unknown" nobody.
    EXPECT_EQ(heard, (std::vector<std::string>{"any:Done", "a:Done", "any:Done", "a:Done"}));
}

TEST(NotificationCenterTest, UserInfoReachesTheObserverAndObserversMayRemoveEachOther) {
    NotificationCenter center;
    std::optional<platform::UserInfo> received;
    NotificationCenter::ObserverId second = 0;
    int secondCalls = 0;
    center.addObserver("Done", nullptr, [&](const Notification& n) {
        received = n.userInfo;
        center.removeObserver(second);  // while the post is under way
    });
    second = center.addObserver("Done", nullptr, [&](const Notification&) { ++secondCalls; });

    center.postNotification("Done", nullptr, platform::UserInfo{{"status", "0"}});
    ASSERT_TRUE(received);
    EXPECT_EQ(received->at("status"), "0");
    // The second observer was removed by the first during the same post, so it never ran.
    EXPECT_EQ(secondCalls, 0);
    center.postNotification("Done", nullptr);
    // A post without userInfo delivers an empty optional, replacing the earlier value.
    EXPECT_FALSE(received);
}

}  // namespace
