/*
 * Refuses a picture size or an extent that cannot be drawn, with a message that says which of them
 * is wrong.
 */
#include "platform/raster/pixel_block.h"

#include <cmath>

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT CheckDrawable(const Envelope& extent, int width, int height) {
  constexpr int kMaxSide = 16384;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    return Fail(E_INVALIDARG, "Cannot draw a picture of {} by {} pixels.", width, height);
  }
  // `isnormal` also turns away NaN, infinite and denormal sides.
  if (extent.IsEmpty() || !std::isnormal(extent.Width()) || !std::isnormal(extent.Height())) {
    return Fail(E_INVALIDARG, "Cannot draw an extent that has no area.");
  }
  return S_OK;
}

}  // namespace zandrel
