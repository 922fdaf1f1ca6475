/*
 * Each adapter method forwards to the host procedure of the same kind with the stored token and
 * converts between the host's types and fixed-width ones. Reads go through zero-initialized
 * host-typed locals, so the out parameter is always assigned, with zero or false when the
 * procedure leaves the local unset.
 */
#include "plugins/framework/DescriptorAdapters.h"

namespace plugin {

bool DescriptorReader::nextKey(uint32_t& key, uint32_t& type) {
    DescType k = 0;
    DescType t = 0;
    SInt32 flags = 0;
    // The key's flags are fetched but not passed on.
    const bool more = procs_->getKey(token_, &k, &t, &flags);
    key = k;
    type = t;
    return more;
}

int16_t DescriptorReader::getBoolean(bool& value) {
    Boolean b = false;
    const OSErr err = procs_->getBoolean(token_, &b);
    value = b;
    return err;
}

int16_t DescriptorReader::getEnum(uint32_t& value) {
    DescType v = 0;
    const OSErr err = procs_->getEnum(token_, &v);
    value = v;
    return err;
}

int16_t DescriptorReader::getInteger(int32_t& value) {
    SInt32 v = 0;
    const OSErr err = procs_->getInteger(token_, &v);
    value = v;
    return err;
}

int16_t DescriptorWriter::putBoolean(uint32_t key, bool value) {
    return procs_->putBoolean(token_, key, value);
}

int16_t DescriptorWriter::putEnum(uint32_t key, uint32_t type, uint32_t value) {
    return procs_->putEnum(token_, key, type, value);
}

int16_t DescriptorWriter::putInteger(uint32_t key, int32_t value) {
    return procs_->putInteger(token_, key, value);
}

}  // namespace plugin
