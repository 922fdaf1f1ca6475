// The engine's private records, shared by the units that implement it.
#pragma once

#include <memory>
#include <optional>

#include "host/HostEngine.h"

namespace host {

struct HostEngine::HostBuffer {
    std::unique_ptr<char[]> data;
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
