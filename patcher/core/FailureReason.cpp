/*
 * Keeps the run's single failure reason under a mutex. Each thread's collectors are chained
 * through a thread-local pointer to the innermost one. A constructor pushes itself and the
 * destructor pops, so collectors must end in reverse order of creation, as automatic objects do.
 */
#include "patcher/core/FailureReason.h"

#include <mutex>

namespace {

std::mutex reasonLock;
std::optional<std::string> runReason;

thread_local LevelZeroMessages* innermost = nullptr;

}  // namespace

void NoteFailureReason(std::string reason) {
    const std::lock_guard hold(reasonLock);
    // An empty reason is dropped and does not block a later one.
    if (!runReason && !reason.empty()) runReason = std::move(reason);
}

std::optional<std::string> FailureReason() {
    const std::lock_guard hold(reasonLock);
    return runReason;
}

void ClearFailureReason() {
    const std::lock_guard hold(reasonLock);
    runReason.reset();
}

LevelZeroMessages::LevelZeroMessages() : outer_(innermost) {
    innermost = this;
}

LevelZeroMessages::~LevelZeroMessages() {
    innermost = outer_;
}

std::string LevelZeroMessages::text() const {
    std::string joined;
    for (const std::string& message : messages_) joined += (joined.empty() ? "" : "; ") + message;
    return joined;
}

void LevelZeroMessages::note(std::string_view message) {
    // Leading blanks and trailing line ends are the log's layout, not the message.
    const std::size_t start = message.find_first_not_of(' ');
    // Only spaces are stripped in front, and a text of nothing but spaces is dropped.
    if (start == std::string_view::npos) return;
    message.remove_prefix(start);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    // Every collector on this thread's chain gets its own copy, the outermost included. No lock is
    // needed because each thread has its own chain.
    for (LevelZeroMessages* collector = innermost; collector; collector = collector->outer_)
        collector->messages_.emplace_back(message);
}
