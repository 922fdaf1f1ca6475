#include "plugins/bmp-format/BmpOptions.h"

namespace bmp {

void ChooseLayout(BmpGlobals& g, uint32_t layout) {
  const LayoutInfo* info = FindLayout(layout);
  g.layoutChoice = layout;
  g.depthChoice = info ? info->bitCount : -1;
}

void StoreChoices(BmpGlobals& g, BmpDocRecord& r) {
  r.isOS2 = g.os2Choice;
  r.bitCount = uint16_t(g.depthChoice);
  r.topDown = g.topDownRows;
  r.compression = kCompressNone;
  if (g.compressChoice && r.bitCount == 4) r.compression = kCompressRle4;
  if (g.compressChoice && r.bitCount == 8) r.compression = kCompressRle8;
  const LayoutInfo* layout = FindLayout(g.layoutChoice);
  if (layout == nullptr || !layout->hasMasks) return;
  r.compression = layout->compression;
  r.redMask = layout->red.mask;
  r.greenMask = layout->green.mask;
  r.blueMask = layout->blue.mask;
  r.alphaMask = layout->alpha.mask;
  g.redShift = layout->red.shift, g.redMax = layout->red.max;
  g.greenShift = layout->green.shift, g.greenMax = layout->green.max;
  g.blueShift = layout->blue.shift, g.blueMax = layout->blue.max;
  g.alphaShift = layout->alpha.shift, g.alphaMax = layout->alpha.max;
}

}  // namespace bmp
