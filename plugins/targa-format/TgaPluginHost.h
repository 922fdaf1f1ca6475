// The plug-in's side of the host interface: the globals record, the Targa core's stream over
// the framework's buffered file, and the copies between the parameter block and the core's
// image description.
#pragma once

#include "plugins/targa-format/TgaFormat.h"
#include "plugins/targa-format/TgaHost.h"
#include "plugins/targa-format/TgaStream.h"
#include "plugins/framework/FastFile.h"
#include "plugins/framework/LockedHandle.h"
#include "plugins/framework/PluginEntry.h"

namespace tga {

// The globals record kept in the host's slot.
struct TgaPluginGlobals {
  PluginGlobals common;
  TgaGlobals tga;
};

// The host's open file through the framework's two-buffer access.
class FastFileStream : public TgaStream {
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
class BlockHostCalls : public TgaHostCalls {
public:
  explicit BlockHostCalls(HostParamBlock* block) : _block(block) {}
  bool abortRequested() override;
  void reportProgress(int32_t done, int32_t total) override;
  int16_t exchangeRows(TgaHostImage& image) override;

private:
  HostParamBlock* _block;
};

TgaHostImage ImageFromBlock(const HostParamBlock& block);
// The description fields the plug-in sets (image, palette, resolutions, transfer).
void DescribeToBlock(const TgaHostImage& image, HostParamBlock& block);
void TransferToBlock(const TgaHostImage& image, HostParamBlock& block);

// The document record, locked for the length of a step.
using LockedRecord = LockedHandle<TgaDocumentRecord>;

}  // namespace tga
