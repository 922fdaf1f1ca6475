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
    std::lock_guard lock(_mutex);
    const ObserverId id = _nextId++;
    _registrations.push_back({id, name, object, std::move(observer)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(_mutex);
    std::erase_if(_registrations, [id](const Registration& r) { return r.id == id; });
}

void NotificationCenter::postNotification(const std::string& name, const void* object,
                                          std::optional<UserInfo> userInfo) {
    const Notification notification{name, object, std::move(userInfo)};
    // Observers run without the lock, so that they may post, add or remove; one removed by an
    // earlier observer of the same post is not called any more.
    std::vector<ObserverId> matching;
    {
        std::lock_guard lock(_mutex);
        for (const Registration& r : _registrations)
            if (r.name == name && (r.object == nullptr || r.object == object)) matching.push_back(r.id);
    }
    for (ObserverId id : matching) {
        Observer observer;
        {
            std::lock_guard lock(_mutex);
            const auto found = std::find_if(_registrations.begin(), _registrations.end(),
                                            [id](const Registration& r) { return r.id == id; });
            if (found == _registrations.end()) continue;
            observer = found->observer;
        }
        observer(notification);
    }
}

}  // namespace platform
