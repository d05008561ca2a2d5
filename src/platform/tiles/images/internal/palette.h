#pragma once

#include <cstdint>
#include <vector>

#include "platform/tiles/images/tile_image.h"

namespace zandrel {

// An image of at most 256 colours.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<Pixel> palette;
  std::vector<uint8_t> indexes;
};

// Lossless. False when the image has too many colours.
bool IndexColours(const TileImage& image, IndexedImage& indexed);

// Picks 256 colours by median cut. Transparency and the colours of large flat areas are kept exactly, so that such an
// area looks the same in neighbouring tiles.
void ReduceColours(const TileImage& image, IndexedImage& indexed);

}  // namespace zandrel
