#include "platform/tiles/scheme/wmts_scale.h"

#include "support/testing.h"

namespace zandrel::MapServiceHelpers {
namespace {

TEST(ResolutionToScaleFactorForWMTS, RelatesResolutionAndScaleAsTheCacheDoes) {
  const SpatialReference wgs84 = SpatialReference::Wgs84();
  // The coarsest level of the usual web scheme; degrees count along the equator.
  EXPECT_NEAR(156543.033928 * ResolutionToScaleFactorForWMTS(SpatialReference::WebMercator(), kWmtsDpi, false),
              559081145.864, 0.01);
  const double per_degree = ResolutionToScaleFactorForWMTS(wgs84, kWmtsDpi, false);
  EXPECT_NEAR(per_degree, 397568814.837, 0.01);
  EXPECT_DOUBLE_EQ(ResolutionToScaleFactorForWMTS(wgs84, kWmtsDpi, true) * per_degree, 1);
  EXPECT_NEAR(ResolutionToScaleFactorForWMTS(SpatialReference::WebMercator(), 96, false), 3779.52, 1e-9);
}

}  // namespace
}  // namespace zandrel::MapServiceHelpers
