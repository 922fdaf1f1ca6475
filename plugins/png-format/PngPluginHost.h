// The plug-in's side of the host interface: the globals record, the PNG core's stream over
// the framework's buffered file, and the document record locked for one step.
#pragma once

#include "plugins/framework/FastFile.h"
#include "plugins/framework/PluginEntry.h"
#include "plugins/png-format/PngFormat.h"
#include "plugins/png-format/PngStream.h"

namespace png {

// The globals record kept in the host's slot.
struct PngPluginGlobals {
  PluginGlobals common;
  PngGlobals png;
};

// The host's open file through the framework's two-buffer access.
class FastFileStream : public PngStream {
public:
  explicit FastFileStream(FastFile* file) : _file(file) {}
  int16_t read(int32_t& count, void* destination) override;
  int16_t write(int32_t count, const void* source) override;
  int16_t setPosition(int32_t offset) override;
  int32_t position() const override;
  int32_t length() const override;

private:
  FastFile* _file;
};

// A locked document record for the length of a step; restores the handle's earlier state.
class LockedRecord {
public:
  explicit LockedRecord(Handle handle) : _handle(handle), _state(HSafeLock(handle)) {}
  ~LockedRecord();
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;
  PngDocumentRecord& operator*() const { return *reinterpret_cast<PngDocumentRecord*>(*_handle); }

private:
  Handle _handle;
  SInt8 _state;
};

}  // namespace png
