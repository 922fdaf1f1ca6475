// The host's descriptor procedures behind the formats' ScriptReader and ScriptWriter.
#pragma once

#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/ScriptDescriptor.h"

namespace plugin {

// Reads one descriptor through the host's read procedures, passing the same token to every call.
class DescriptorReader : public ScriptReader {
public:
    // Neither procs nor token is owned; both must stay valid while the reader is used.
    DescriptorReader(ReadDescriptorProcs* procs, ReadDescriptorToken token) : procs_(procs), token_(token) {}
    bool nextKey(uint32_t& key, uint32_t& type) override;
    int16_t getBoolean(bool& value) override;
    int16_t getEnum(uint32_t& value) override;
    int16_t getInteger(int32_t& value) override;

private:
    ReadDescriptorProcs* procs_;
    ReadDescriptorToken token_;
};

// Writes one descriptor through the host's write procedures, with the same token on every call.
class DescriptorWriter : public ScriptWriter {
public:
    // As with the reader, procs and token are borrowed and must outlive the writer.
    DescriptorWriter(WriteDescriptorProcs* procs, WriteDescriptorToken token) : procs_(procs), token_(token) {}
    int16_t putBoolean(uint32_t key, bool value) override;
    int16_t putEnum(uint32_t key, uint32_t type, uint32_t value) override;
    int16_t putInteger(uint32_t key, int32_t value) override;

private:
    WriteDescriptorProcs* procs_;
    WriteDescriptorToken token_;
};

}  // namespace plugin
