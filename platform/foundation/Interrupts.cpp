#include "platform/foundation/Interrupts.h"

#include <atomic>
#include <csignal>

namespace platform::interrupts {
namespace {

// Lock-free, so reading and writing it from a signal handler is safe.
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void Note(int signal) {
    pending.store(signal);
}

}  // namespace

void Install() {
    struct sigaction action {};
    action.sa_handler = Note;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int Pending() {
    return pending.load();
}

int Take() {
    return pending.exchange(0);
}

void Reset() {
    pending.store(0);
}

}  // namespace platform::interrupts
