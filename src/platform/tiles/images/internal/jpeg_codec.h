#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/tiles/images/tile_image.h"

namespace zandrel {

// Takes no notice of alpha.
HRESULT EncodeJpeg(const TileImage& image, int quality, std::string& bytes);
HRESULT DecodeJpeg(std::string_view bytes, TileImage& image);

}  // namespace zandrel
