#pragma once

#include <string>
#include <string_view>

#include "module/parameter_factory.h"

// The parameters that describe a tiling scheme. `order` is the place in a dialog.
namespace zandrel::SchemeParameter {

ParameterDeclaration TileOrigin(ParameterUse use, int order);
ParameterDeclaration ScaleCount(GPData value, int order);
ParameterDeclaration DotsPerInch(int order);
ParameterDeclaration TileSize(int order);

// Between 512 and "512 x 512". A size that is not on offer gives 0, or the empty text.
int ParseTileSize(std::string_view text);
std::string TileSizeText(int width, int height);

}  // namespace zandrel::SchemeParameter
