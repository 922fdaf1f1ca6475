#include "patcher/manifest/ThreadWorker.h"

#include <mutex>
#include <thread>
#include <vector>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::mutex gThreadsMutex;

// Never destroyed: a program that ends without waiting (a test) must not have its remaining
// joinable threads destroyed, which would end it.
std::vector<std::thread>& Threads() {
    static auto* threads = new std::vector<std::thread>;
    return *threads;
}

}  // namespace

std::shared_ptr<ThreadWorker> ThreadWorker::workOn(std::string_view target, std::string_view selector,
                                                   Operation operation, DidEnd didEnd) {
    if (!operation) {
        NSLevelledLog(3, "\nThreadWorker reports: Target %@ does not respond to selector %@.", target, selector);
        return nullptr;
    }
    auto worker = std::make_shared<ThreadWorker>(std::move(operation), std::move(didEnd));
    // The thread keeps its worker alive until it ends.
    const std::lock_guard lock(gThreadsMutex);
    Threads().emplace_back([worker] { worker->runPrimaryTask(); });
    return worker;
}

void ThreadWorker::waitForWorkers() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(gThreadsMutex);
        threads.swap(Threads());
    }
    for (std::thread& thread : threads) thread.join();
}

ThreadWorker::ThreadWorker(Operation operation, DidEnd didEnd)
    : _selector(std::move(operation)), _didEndSelector(std::move(didEnd)) {}

void ThreadWorker::runPrimaryTask() {
    std::string result = _selector(*this);
    if (!_didEndSelector) return;
    // The call owns what it uses: the main thread may still be in it when this thread ends.
    platform::RunLoop::Main().performOnMainThread(
        [self = shared_from_this(), result = std::move(result)] { self->_didEndSelector(result); }, true);
}
