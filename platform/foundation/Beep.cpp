/*
 * Writes one bell byte to the controlling terminal, and does nothing when /dev/tty cannot be
 * opened.
 */
#include "platform/foundation/Beep.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

void Beep() {
    int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    (void)::write(tty, "\a", 1);
    ::close(tty);
}

}  // namespace platform
