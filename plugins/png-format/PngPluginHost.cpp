/*
 * Backs the PNG core's stream with the framework's buffered file calls. Also puts the document
 * handle back in its earlier lock state when a LockedRecord ends.
 */
#include "plugins/png-format/PngPluginHost.h"

#include "platform/carbon/MacMemory.h"

namespace png {

int16_t FastFileStream::read(int32_t& count, void* destination) {
  SInt32 n = count;
  const OSErr err = FastRead(_file, &n, destination);
  // On return, count holds the number of bytes FastRead actually delivered.
  count = n;
  return err;
}

int16_t FastFileStream::write(int32_t count, const void* source) { return FastWrite(_file, count, source); }

int16_t FastFileStream::setPosition(int32_t offset) { return FastSetPosition(_file, fsFromStart, offset); }

int32_t FastFileStream::position() const { return FastGetPosition(_file); }

int32_t FastFileStream::length() const { return FastGetEOF(_file); }

// Restores the state HSafeLock saved rather than simply unlocking the handle.
LockedRecord::~LockedRecord() { HSetState(_handle, _state); }

}  // namespace png
