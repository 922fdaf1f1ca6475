// The engine's private records, shared by the units that implement it.
#pragma once

#include <memory>
#include <optional>

#include "host/HostEngine.h"
#include "host/LargeBlock.h"

namespace host {

struct HostEngine::HostBuffer {
    LargeBlock data;  // huge pages for the large row buffers: few page faults
    SInt32 size;
};

struct HostEngine::ReadToken {
    Descriptor entries;
    std::size_t next = 0;
    std::optional<DescriptorEntry> current;
};

struct HostEngine::WriteToken {
    Descriptor entries;
};

}  // namespace host
