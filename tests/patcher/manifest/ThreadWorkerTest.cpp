#include "patcher/manifest/ThreadWorker.h"

#include <gtest/gtest.h>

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
    RunLoop::Main().run();
    EXPECT_NE(operationThread, mainThread);
    EXPECT_EQ(callbackThread, mainThread);
    EXPECT_EQ(seenWorker, worker.get());
    EXPECT_EQ(delivered, "UpdateResult_successful");
}

TEST(ThreadWorker, AnOperationTheTargetCannotPerformStartsNothing) {
    bool called = false;
    EXPECT_EQ(ThreadWorker::workOn("target", "missing:", nullptr, [&](const std::string&) { called = true; }), nullptr);
    EXPECT_FALSE(called);
}

TEST(ThreadWorker, CancellingSetsTheFlagOnceAndForAll) {
    ThreadWorker worker([](ThreadWorker&) { return std::string(); }, nullptr);
    EXPECT_FALSE(worker.cancelled());
    worker.markAsCancelled();
    worker.markAsCancelled();
    EXPECT_TRUE(worker.cancelled());
}

}  // namespace
