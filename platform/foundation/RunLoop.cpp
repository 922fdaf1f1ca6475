/*
 * Queues handed-over calls under one mutex and runs them in order on the loop's thread, through
 * run() or an attached window system's runPending(), with the lock released while each body runs.
 * Each Call is shared with the thread that posted it, whose wait ends when its done flag is set:
 * after the body runs, or when stopLocked drops the call on terminate.
 */
#include "platform/foundation/RunLoop.h"

#include <thread>

namespace platform {

RunLoop& RunLoop::Main() {
    // Allocated and never deleted, so no destructor runs at exit while other threads may still
    // post to it.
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
        runFront(lock);
    }
    stopLocked();
}

void RunLoop::runFront(std::unique_lock<std::mutex>& lock) {
    // The caller that posted it may still be waiting on its done flag, so the shared pointer keeps
    // the Call alive after it leaves the queue.
    std::shared_ptr<Call> call = calls_.front();
    calls_.pop_front();
    // Released while the body runs so the body can post more calls or call terminate without
    // deadlocking on the mutex.
    lock.unlock();
    call->body();
    lock.lock();
    call->done = true;
    changed_.notify_all();
}

void RunLoop::stopLocked() {
    // Calls that will never run release their waiting callers.
    for (const std::shared_ptr<Call>& dropped : calls_) dropped->done = true;
    calls_.clear();
    running_ = false;
    terminated_ = false;
    runner_ = {};
    wake_ = nullptr;
    changed_.notify_all();
}

void RunLoop::attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    running_ = true;
    terminated_ = false;
    runner_ = std::this_thread::get_id();
    wake_ = std::move(wake);
}

bool RunLoop::runPending() {
    std::unique_lock lock(mutex_);
    while (!terminated_ && !calls_.empty()) {
        runFront(lock);
    }
    if (!terminated_) return true;
    if (running_) stopLocked();
    return false;
}

void RunLoop::wakeOwner(std::unique_lock<std::mutex>& lock) {
    if (!wake_) return;
    const std::function<void()> wake = wake_;
    lock.unlock();
    wake();
    lock.lock();
}

void RunLoop::terminate() {
    std::unique_lock lock(mutex_);
    terminated_ = true;
    changed_.notify_all();
    wakeOwner(lock);
}

void RunLoop::performOnMainThread(std::function<void()> call, bool wait) {
    std::unique_lock lock(mutex_);
    // A waiting call from the loop's own thread would wait on itself forever, so it runs at once.
    if (wait && running_ && runner_ == std::this_thread::get_id()) {
        lock.unlock();
        call();
        return;
    }
    if (terminated_) return;
    auto pending = std::make_shared<Call>(Call{std::move(call)});
    calls_.push_back(pending);
    changed_.notify_all();
    wakeOwner(lock);
    // The flag is read only under the lock and is set only by runFront or stopLocked, each of
    // which then notifies.
    if (wait) changed_.wait(lock, [&] { return pending->done; });
}

}  // namespace platform
