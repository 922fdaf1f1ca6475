/*
 * Checks that ThreadWorker::workOn runs an operation on another thread and hands its string result
 * to a callback on the main run loop, which each test ends from inside the callback. It also
 * checks that waitForWorkers returns only once worker threads have fully ended, thread_local
 * destructors included. An operation the target cannot perform gives nullptr, and the cancel flag,
 * once set, stays set.
 */
#include "patcher/manifest/ThreadWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace {

using platform::RunLoop;

TEST(ThreadWorker, RunsTheOperationAwayFromTheMainThreadAndHandsTheResultBackOnIt) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id operationThread, callbackThread;
    ThreadWorker* seenWorker = nullptr;
    std::string delivered;
    auto worker = ThreadWorker::workOn(
        "target", "operation",
        [&](ThreadWorker& self) {
            operationThread = std::this_thread::get_id();
            seenWorker = &self;
            return std::string("UpdateResult_successful");
        },
        [&](const std::string& result) {
            callbackThread = std::this_thread::get_id();
            delivered = result;
            RunLoop::Main().terminate();
        });
    ASSERT_NE(worker, nullptr);
    // Blocks until the callback terminates the loop.
    RunLoop::Main().run();
    EXPECT_NE(operationThread, mainThread);
    EXPECT_EQ(callbackThread, mainThread);
    EXPECT_EQ(seenWorker, worker.get());
    EXPECT_EQ(delivered, "UpdateResult_successful");
}

// What a worker's thread leaves behind when it ends, like a library's per-thread state.
struct ThreadState {
    std::atomic<bool>* gone;
    ~ThreadState() {
        // Slow to go, so a wait that returned before the thread had ended would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone->store(true);
    }
};

// The process exits only after this returns: no worker may still be ending then.
TEST(ThreadWorker, WaitingForWorkersReturnsOnlyOnceTheirThreadsHaveEnded) {
    std::atomic<bool> gone{false};
    ThreadWorker::workOn(
        "target", "operation",
        [&](ThreadWorker&) {
            // A thread_local is destroyed only when the worker thread exits, after the operation
            // has returned. The 50 ms destructor therefore exposes a wait that returns too early.
            thread_local ThreadState state{&gone};
            (void)state;
            return std::string();
        },
        [](const std::string&) { RunLoop::Main().terminate(); });
    RunLoop::Main().run();
    ThreadWorker::waitForWorkers();
    EXPECT_TRUE(gone.load());
}

TEST(ThreadWorker, AnOperationTheTargetCannotPerformStartsNothing) {
    bool called = false;
    // workOn returns nullptr, and the callback is never run, not even later.
    EXPECT_EQ(ThreadWorker::workOn("target", "missing:", nullptr, [&](const std::string&) { called = true; }), nullptr);
    EXPECT_FALSE(called);
}

TEST(ThreadWorker, CancellingSetsTheFlagOnceAndForAll) {
    // Built directly, without a callback; nothing is run here.
    ThreadWorker worker([](ThreadWorker&) { return std::string(); }, nullptr);
    EXPECT_FALSE(worker.cancelled());
    worker.markAsCancelled();
    worker.markAsCancelled();
    EXPECT_TRUE(worker.cancelled());
}

}  // namespace
