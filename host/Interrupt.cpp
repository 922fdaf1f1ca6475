/*
 * Turns SIGINT and SIGTERM into a flag that other code polls, and copies one descriptor to another
 * in a way that such a signal ends. CopyUntilInterrupted holds both signals back and lets them in
 * only inside ppoll. A signal sent between the flag check and the wait therefore stays pending and
 * ends the next ppoll, instead of being noted while the copy goes on waiting.
 */
#include "host/Interrupt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace host {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void NoteInterrupt(int) {
    gInterrupted = 1;
}

}  // namespace

void CatchInterrupts() {
    // sa_flags stays zero, so SA_RESTART is off and a blocking call the signal lands in returns
    // EINTR.
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return gInterrupted != 0;
}

namespace {

bool WriteAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// SIGINT and SIGTERM held back for the life of the object.
class HeldInterrupts {
public:
    HeldInterrupts() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldInterrupts() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;
    const sigset_t* before() const { return &before_; }

private:
    sigset_t before_;
};

}  // namespace

bool CopyUntilInterrupted(int from, int to) {
    HeldInterrupts held;
    static char buffer[1 << 16];
    for (;;) {
        pollfd input{from, POLLIN, 0};
        // The signals are let through only inside ppoll, which they end at once.
        int ready = ppoll(&input, 1, nullptr, held.before());
        if (Interrupted()) return false;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input is success; a read error is failure.
        if (n <= 0) return n == 0;
        if (!WriteAll(to, buffer, n)) return false;
    }
}

}  // namespace host
