// The application's main run loop: the main thread runs it and other threads hand it work.
//
// A worker thread that must act on the main thread (deliver a result, update a window) calls
// performOnMainThread; with `wait` it blocks until the main thread has run the call. terminate
// ends run() once the call in progress returns; calls still queued then are dropped and their
// waiting callers released, so no thread is left blocked on a loop that stopped. Calls handed
// over while no run() is under way wait for the next one. One loop per process, never
// destroyed, so threads still running at exit are safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class RunLoop {
public:
    // The process's main loop.
    static RunLoop& Main();

    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs handed-over calls in order, on the calling thread, until terminate().
    void run();
    // Ends run(); may be called from any thread, also from a call the loop is running.
    void terminate();
    bool isRunning() const;

    // Hands `call` to the thread in run(). With `wait`, returns once it has run (or was dropped).
    // Calls handed over between terminate() and the end of run() are dropped.
    // Called on the loop's own thread while it runs and with `wait`, runs `call` at once.
    void performOnMainThread(std::function<void()> call, bool wait);

    // For a window system whose own event loop must own the main thread: attach() makes the
    // calling thread the loop's thread and has `wake` called (from any thread) whenever a call
    // is handed over or terminate() is asked; the window system's loop then calls runPending()
    // on that thread. runPending() runs the calls queued so far and answers false once
    // terminate() was asked, having dropped what was left and detached the loop, as run() ends.
    void attach(std::function<void()> wake);
    bool runPending();

private:
    // Runs the oldest queued call without the lock held, then marks it done.
    void runFront(std::unique_lock<std::mutex>& lock);
    void stopLocked();
    // Tells an attached window system that there is work; the lock is released meanwhile.
    void wakeOwner(std::unique_lock<std::mutex>& lock);

    struct Call {
        std::function<void()> body;
        bool done = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Call>> calls_;
    bool running_ = false;
    bool terminated_ = false;
    std::thread::id runner_;
    std::function<void()> wake_;
};

}  // namespace platform
