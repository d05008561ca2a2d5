/*
 * Turns pixel type codes into names and back through one table whose index is the code.
 */
#include "platform/raster/pixel_type.h"

#include <iterator>

#include "platform/framework/text/text.h"

namespace zandrel::RasterUtil {
namespace {

// In the order of the codes.
constexpr std::string_view kNames[] = {"U1", "U2", "U4", "U8", "S8", "U16", "S16", "U32", "S32", "F32", "F64"};

}  // namespace

std::string ConvertPixelType(PixelType type) {
  // `kUnknown`, -1, becomes the largest `size_t`, so the one comparison below catches negative
  // codes as well as those past `kF64`.
  const auto code = static_cast<size_t>(type);
  return std::string(code < std::size(kNames) ? kNames[code] : "UNKNOWN");
}

PixelType ConvertPixelType(std::string_view name) {
  for (size_t code = 0; code < std::size(kNames); ++code) {
    if (EqualsNoCase(name, kNames[code])) return static_cast<PixelType>(code);
  }
  return PixelType::kUnknown;
}

}  // namespace zandrel::RasterUtil
