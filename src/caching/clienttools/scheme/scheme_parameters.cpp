#include "caching/clienttools/scheme/scheme_parameters.h"

#include <fmt/core.h>

#include <algorithm>

#include "platform/framework/text/text.h"

namespace zandrel::SchemeParameter {
namespace {
constexpr int kTileSides[] = {128, 256, 512, 1024};
}

ParameterDeclaration TileOrigin(ParameterPosition at, ParameterUse use, int order) {
  return {.at = at,
          .display_name = StringId::kTilingOrigin,
          .use = use,
          .type = GPDataType::kPoint,
          .value = Point(),
          .display_order = order};
}

ParameterDeclaration ScaleCount(ParameterPosition at, GPData value, int order) {
  return {.at = at,
          .display_name = StringId::kNumberOfScales,
          .type = GPDataType::kLong,
          .value = std::move(value),
          .display_order = order};
}

ParameterDeclaration DotsPerInch(ParameterPosition at, int order) {
  return {
      .at = at, .display_name = StringId::kDotsPerInch, .type = GPDataType::kLong, .value = 96, .display_order = order};
}

ParameterDeclaration TileSize(ParameterPosition at, int order) {
  std::vector<std::string> sizes;
  for (const int side : kTileSides) sizes.push_back(TileSizeText(side, side));
  return {.at = at,
          .display_name = StringId::kTileSize,
          .value = "256 x 256",
          .domain = MakeValueListDomain(sizes),
          .display_order = order};
}

int ParseTileSize(std::string_view text) {
  for (const int side : kTileSides) {
    if (EqualsNoCase(text, TileSizeText(side, side))) return side;
  }
  return 0;
}

std::string TileSizeText(int width, int height) {
  const bool on_offer = width == height && std::ranges::count(kTileSides, width) > 0;
  return on_offer ? fmt::format("{} x {}", width, height) : "";
}

}  // namespace zandrel::SchemeParameter
