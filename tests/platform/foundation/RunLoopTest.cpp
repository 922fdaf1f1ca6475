/*
 * Checks RunLoop hand-over: performOnMainThread queues calls for the thread in run(), run in order
 * and optionally waited for, calls queued before run() wait for it, and terminate ends the loop.
 * With attach, a foreign loop is woken through a callback and drains calls with runPending, which
 * returns false after terminate.
 */
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::RunLoop;

TEST(RunLoop, CallsFromOtherThreadsRunInOrderOnTheLoopsThread) {
    RunLoop loop;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> waitedCallHadRun{false};
    // The second, waited call returns only after both have run, which waitedCallHadRun records;
    // the last queued call terminates, so run() returns.
    std::thread worker([&] {
        loop.performOnMainThread([&] { order.push_back(1), threads.push_back(std::this_thread::get_id()); }, false);
        loop.performOnMainThread([&] { order.push_back(2), threads.push_back(std::this_thread::get_id()); }, true);
        waitedCallHadRun = order.size() == 2;
        loop.performOnMainThread([&] { loop.terminate(); }, false);
    });
    loop.run();
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{mainThread, mainThread}));
    EXPECT_TRUE(waitedCallHadRun);
    EXPECT_FALSE(loop.isRunning());
}

TEST(RunLoop, CallsHandedOverBeforeTheLoopRunsWaitForIt) {
    RunLoop loop;
    int ran = 0;
    loop.performOnMainThread([&] { ++ran; }, false);
    loop.performOnMainThread([&] { loop.terminate(); }, false);
    // Queuing runs nothing; run() executes the increment, then the terminate.
    EXPECT_EQ(ran, 0);
    loop.run();
    EXPECT_EQ(ran, 1);
}

// A window system's loop owns the thread: it is woken for each hand-over and for terminate, runs
// the calls itself, and learns from runPending when to stop.
TEST(RunLoop, AnAttachedLoopIsWokenAndRunsTheCallsItself) {
    RunLoop loop;
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    loop.attach([&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    });
    // attach alone makes the loop count as running.
    EXPECT_TRUE(loop.isRunning());
    std::vector<int> ran;
    std::thread worker([&] {
        loop.performOnMainThread([&] { ran.push_back(1); }, true);
        loop.terminate();
    });
    bool running = true;
    while (running) {
        std::unique_lock lock(mutex);
        // wakes counts wake-ups not yet handled, so one signalled before the wait begins is not
        // lost.
        woken.wait(lock, [&] { return wakes > 0; });
        --wakes;
        lock.unlock();
        running = loop.runPending();
    }
    worker.join();
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_FALSE(loop.isRunning());
}

}  // namespace
