#pragma once

#include <string>
#include <string_view>

namespace zandrel {

enum class PixelType {
  kUnknown = -1,
  kU1 = 0,
  kU2 = 1,
  kU4 = 2,
  kU8 = 3,
  kS8 = 4,
  kU16 = 5,
  kS16 = 6,
  kU32 = 7,
  kS32 = 8,
  kF32 = 9,
  kF64 = 10,
};

namespace RasterUtil {
// "U8", "F32" and so on, or "UNKNOWN". Names are read in any case.
std::string ConvertPixelType(PixelType type);
PixelType ConvertPixelType(std::string_view name);
}  // namespace RasterUtil

}  // namespace zandrel
