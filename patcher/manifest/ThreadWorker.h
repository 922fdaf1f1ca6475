// Runs one long operation on a thread of its own, so the main thread stays free for the
// progress window, and hands the operation's result back on the main thread.
//
// The operation runs entirely on the worker thread. The end callback runs on the main run loop
// (platform::RunLoop::Main()) while the worker thread waits for it to return; a callback that
// terminates the loop simply releases the worker thread, which then ends. The worker object
// lives until its thread has ended and its owner has let it go.
//
// Cancelling only sets a flag the operation may look at; it never interrupts the operation.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class ThreadWorker : public std::enable_shared_from_this<ThreadWorker> {
public:
    // The operation: given the worker running it, returns its result.
    using Operation = std::function<std::string(ThreadWorker& worker)>;
    // Called on the main thread with the operation's result.
    using DidEnd = std::function<void(const std::string& result)>;

    // Starts `operation` on a new thread; `didEnd` (when set) gets the result on the main thread.
    // An empty operation (the target cannot perform it) is logged with the target's and the
    // operation's names and gives no worker, no thread and no callback.
    static std::shared_ptr<ThreadWorker> workOn(std::string_view target, std::string_view selector, Operation operation,
                                                DidEnd didEnd);

    ThreadWorker(Operation operation, DidEnd didEnd);
    ThreadWorker(const ThreadWorker&) = delete;
    ThreadWorker& operator=(const ThreadWorker&) = delete;

    // Waits until every worker thread started so far has ended. The process calls it before it
    // exits: a worker still ending (its thread-local state being freed) while the exit handlers
    // free the libraries' shared state corrupts the heap.
    static void waitForWorkers();

    void markAsCancelled() { _cancelled.store(true); }
    bool cancelled() const { return _cancelled.load(); }

private:
    // The worker thread's whole life.
    void runPrimaryTask();

    Operation _selector;
    DidEnd _didEndSelector;
    std::atomic<bool> _cancelled{false};
};
