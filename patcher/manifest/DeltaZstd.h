// The ZDELTA01 kind of patch (its layout is in Delta.h), behind the engine's format-neutral
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "patcher/manifest/Delta.h"
#include "patcher/manifest/DeltaInput.h"

namespace delta::zdelta {

using detail::Source;

PatchError Apply(const Source& old, const Source& patch, const Sink& sink, const ApplyLimits& limits);

// Hands the patch to `write` a piece at a time; false when compression fails or `write` does.
bool Make(const detail::Input& old, const detail::Input& next, const MakeOptions& options, const Sink& write);

std::optional<std::uint64_t> AnnouncedSize(std::span<const std::uint8_t> first);

}  // namespace delta::zdelta
