// The system alert sound: a bell on the controlling terminal when there is one. Without a
// terminal nothing is heard; callers log what the beep was about.
#pragma once

namespace platform {

void Beep();

}  // namespace platform
