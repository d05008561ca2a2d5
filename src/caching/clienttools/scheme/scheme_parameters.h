#pragma once

#include <string>
#include <string_view>

#include "module/parameter_factory.h"

// The parameters that describe a tiling scheme. `order` is the place in a dialog.
namespace zandrel::SchemeParameter {

ParameterDeclaration TileOrigin(ParameterPosition at, ParameterUse use, int order);
ParameterDeclaration ScaleCount(ParameterPosition at, GPData value, int order);
ParameterDeclaration DotsPerInch(ParameterPosition at, int order);
ParameterDeclaration TileSize(ParameterPosition at, int order);

// Between 512 and "512 x 512". A size that is not on offer gives 0, or the empty text.
int ParseTileSize(std::string_view text);
std::string TileSizeText(int width, int height);

}  // namespace zandrel::SchemeParameter
