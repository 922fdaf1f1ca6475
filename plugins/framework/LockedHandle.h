// A handle locked for the length of one step and seen as a T; its earlier lock state comes back
// when the step ends, however it ends. A null handle stays null.
#pragma once

#include "platform/carbon/MacMemory.h"
#include "plugins/framework/FastFile.h"

template <typename T>
class LockedHandle {
public:
  explicit LockedHandle(Handle handle) : _handle(handle), _state(handle ? HSafeLock(handle) : 0) {}
  ~LockedHandle() {
    if (_handle) HSetState(_handle, _state);
  }
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;
  T& operator*() const { return *get(); }
  T* get() const { return _handle ? reinterpret_cast<T*>(*_handle) : nullptr; }

private:
  Handle _handle;
  SInt8 _state;
};
