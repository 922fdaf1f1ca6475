// The process-wide notification centre: a poster names a notification and the object it is
// about; observers registered for that name (and that object, or any) are called at once, on the
// posting thread, in the order they were added. Posting, adding and removing may happen on any
// thread; an observer may remove itself or others while it is called.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using UserInfo = std::map<std::string, std::string>;

struct Notification {
    std::string name;
    const void* object = nullptr;      // what the notification is about, or none
    std::optional<UserInfo> userInfo;  // the poster's details, or none
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverId = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // Calls `observer` for each notification called `name` about `object`; a null object means
    // about any. The id removes it again.
    ObserverId addObserver(const std::string& name, const void* object, Observer observer);
    void removeObserver(ObserverId id);

    void postNotification(const std::string& name, const void* object, std::optional<UserInfo> userInfo = std::nullopt);

private:
    struct Registration {
        ObserverId id;
        std::string name;
        const void* object;
        Observer observer;
    };

    std::mutex mutex_;
    std::vector<Registration> registrations_;
    ObserverId nextId_ = 1;
};

}  // namespace platform
