/*
 * Keeps observer registrations in a mutex-guarded vector and delivers each post synchronously to
 * those whose name matches and whose object is null or the posted one. A post takes a snapshot of
 * the matching ids first and looks each one up again before calling it, so observers added during
 * a post are not called for that post.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, const void* object,
                                                               Observer observer) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so a removed id is never handed out again; removing an unknown
    // id does nothing.
    const ObserverId id = nextId_++;
    registrations_.push_back({id, name, object, std::move(observer)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [id](const Registration& r) { return r.id == id; });
}

void NotificationCenter::postNotification(const std::string& name, const void* object,
                                          std::optional<UserInfo> userInfo) {
    const Notification notification{name, object, std::move(userInfo)};
    // Observers run without the lock, so that they may post, add or remove; one removed by an
    // earlier observer of the same post is not called any more.
    std::vector<ObserverId> matching;
    {
        std::lock_guard lock(mutex_);
        for (const Registration& r : registrations_)
            if (r.name == name && (r.object == nullptr || r.object == object)) matching.push_back(r.id);
    }
    for (ObserverId id : matching) {
        Observer observer;
        {
            std::lock_guard lock(mutex_);
            const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                            [id](const Registration& r) { return r.id == id; });
            if (found == registrations_.end()) continue;
            // The function is copied so that it can run after the lock is released, even if it
            // removes itself.
            observer = found->observer;
        }
        observer(notification);
    }
}

}  // namespace platform
