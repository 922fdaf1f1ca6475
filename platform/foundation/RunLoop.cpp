#include "platform/foundation/RunLoop.h"

#include <thread>

namespace platform {

RunLoop& RunLoop::Main() {
    static RunLoop* const main = new RunLoop;
    return *main;
}

bool RunLoop::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    running_ = true;
    terminated_ = false;
    runner_ = std::this_thread::get_id();
    while (!terminated_) {
        changed_.wait(lock, [this] { return terminated_ || !calls_.empty(); });
        if (terminated_) break;
        std::shared_ptr<Call> call = calls_.front();
        calls_.pop_front();
        lock.unlock();
        call->body();
        lock.lock();
        call->done = true;
        changed_.notify_all();
    }
    // Calls that will never run release their waiting callers.
    for (const std::shared_ptr<Call>& dropped : calls_) dropped->done = true;
    calls_.clear();
    running_ = false;
    terminated_ = false;
    runner_ = {};
    changed_.notify_all();
}

void RunLoop::terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    changed_.notify_all();
}

void RunLoop::performOnMainThread(std::function<void()> call, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait && running_ && runner_ == std::this_thread::get_id()) {
        lock.unlock();
        call();
        return;
    }
    if (terminated_) return;
    auto pending = std::make_shared<Call>(Call{std::move(call)});
    calls_.push_back(pending);
    changed_.notify_all();
    if (wait) changed_.wait(lock, [&] { return pending->done; });
}

}  // namespace platform
