#include "patcher/manifest/ThreadWorker.h"

#include <thread>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<ThreadWorker> ThreadWorker::workOn(std::string_view target, std::string_view selector,
                                                   Operation operation, DidEnd didEnd) {
    if (!operation) {
        NSLevelledLog(3, "\nThreadWorker reports: Target %@ does not respond to selector %@.", target, selector);
        return nullptr;
    }
    auto worker = std::make_shared<ThreadWorker>(std::move(operation), std::move(didEnd));
    // The thread keeps its worker alive until it ends.
    std::thread([worker] { worker->runPrimaryTask(); }).detach();
    return worker;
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
