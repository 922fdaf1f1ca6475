// A handle locked for the length of one step and seen as a T; its earlier lock state comes back
// when the step ends, however it ends. A null handle stays null.
#pragma once

#include "platform/carbon/MacMemory.h"
#include "plugins/framework/FastFile.h"

template <typename T>
class LockedHandle {
public:
    explicit LockedHandle(Handle handle) : handle_(handle), state_(handle ? HSafeLock(handle) : 0) {}
    ~LockedHandle() {
        if (handle_) HSetState(handle_, state_);
    }
    LockedHandle(const LockedHandle&) = delete;
    LockedHandle& operator=(const LockedHandle&) = delete;
    T& operator*() const { return *get(); }
    T* get() const { return handle_ ? reinterpret_cast<T*>(*handle_) : nullptr; }

private:
    Handle handle_;
    SInt8 state_;
};
