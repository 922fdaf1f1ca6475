// Recorded scripting parameters as the formats' options code sees them: a walk over the
// keys of the descriptor the host handed back, and the puts that record a new one. The
// plug-ins back them with the host's descriptor procedures (DescriptorAdapters.h), tests
// with lists of keys.
#pragma once

#include <cstdint>

namespace plugin {

class ScriptReader {
public:
    virtual ~ScriptReader() = default;
    // The next key and its type; false at the end.
    virtual bool nextKey(uint32_t& key, uint32_t& type) = 0;
    virtual int16_t getBoolean(bool& value) = 0;
    virtual int16_t getEnum(uint32_t& value) = 0;
    virtual int16_t getInteger(int32_t& value) = 0;
};

class ScriptWriter {
public:
    virtual ~ScriptWriter() = default;
    virtual int16_t putBoolean(uint32_t key, bool value) = 0;
    virtual int16_t putEnum(uint32_t key, uint32_t type, uint32_t value) = 0;
    virtual int16_t putInteger(uint32_t key, int32_t value) = 0;
};

}  // namespace plugin
