// What the Targa reader and writer exchange with the host: the image description of the host's
// parameter block and the three calls made per row and chunk.
#pragma once

#include <cstdint>

namespace tga {

// The parameter-block fields the plug-in reads and writes, by their meaning.
struct TgaHostImage {
  uint16_t imageMode;
  int16_t rows;
  int16_t columns;
  int16_t channelDepth;
  int16_t planeCount;
  uint32_t hResolution;  // 16.16 fixed-point pixels per inch
  uint32_t vResolution;
  uint8_t lutRed[256];
  uint8_t lutGreen[256];
  uint8_t lutBlue[256];
  uint8_t* transferBuffer;  // null: no transfer
  int16_t transferTop, transferLeft, transferBottom, transferRight;
  int16_t firstPlane, lastPlane;
  int16_t columnStride;
  int32_t rowStride;
  int32_t planeStride;
  uint16_t planeOrder[4];
  uint16_t acceptedModes;
  int32_t alphaPlane;  // 0: none
};

// The host's per-row and per-chunk procedures.
class TgaHostCalls {
public:
  virtual ~TgaHostCalls() = default;
  // Non-zero when the user asked to stop.
  virtual bool abortRequested() = 0;
  virtual void reportProgress(int32_t done, int32_t total) = 0;
  // Copies the transfer rectangle that `image` describes, out of the buffer when reading,
  // into it when writing.
  virtual int16_t exchangeRows(TgaHostImage& image) = 0;
};

}  // namespace tga
