// The plug-in's side of the host interface: the globals record, the BMP core's stream over
// the framework's buffered file, and the copies between the parameter block and the core's
// image description.
#pragma once

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/bmp-format/BmpHost.h"
#include "plugins/bmp-format/BmpStream.h"
#include "plugins/framework/FastFile.h"
#include "plugins/framework/LockedHandle.h"
#include "plugins/framework/PluginEntry.h"

namespace bmp {

// The globals record kept in the host's slot.
struct BmpPluginGlobals {
  PluginGlobals common;
  BmpGlobals bmp;
};

// The host's open file through the framework's two-buffer access.
class FastFileStream : public BmpStream {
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

// The host's per-row procedures; each exchange first copies the transfer fields to the block.
class BlockHostCalls : public BmpHostCalls {
public:
  explicit BlockHostCalls(HostParamBlock* block) : _block(block) {}
  bool abortRequested() override;
  void reportProgress(int32_t done, int32_t total) override;
  int16_t exchangeRows(BmpHostImage& image) override;

private:
  HostParamBlock* _block;
};

BmpHostImage ImageFromBlock(const HostParamBlock& block);
// The description fields the plug-in sets (image, palette, resolutions, transfer).
void DescribeToBlock(const BmpHostImage& image, HostParamBlock& block);
void TransferToBlock(const BmpHostImage& image, HostParamBlock& block);

// The document record, locked for the length of a step.
using LockedRecord = LockedHandle<BmpDocRecord>;

}  // namespace bmp
