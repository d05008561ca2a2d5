#include "platform/geometry/projection.h"

#include <thread>

#include "support/testing.h"

namespace zandrel {
namespace {

constexpr double kHalfWorld = 20037508.3428;

SpatialReference System(int wkid) {
  SpatialReference reference;
  EXPECT_OK(SpatialReference::FromWkid(wkid, reference));
  return reference;
}

TEST(SpatialReference, EqualSystemsAreEqualHoweverTheyAreGiven) {
  EXPECT_TRUE(System(3857) == System(102100));
  EXPECT_EQ(System(3857).Name(), "WGS_1984_Web_Mercator_Auxiliary_Sphere");
  EXPECT_EQ(System(102113).Name(), "WGS_1984_Web_Mercator");

  SpatialReference read;
  ASSERT_OK(SpatialReference::FromWkt(
      R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]],)"
      R"(PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]])",
      read));
  EXPECT_EQ(read.Wkid(), kWgs84Wkid);
  EXPECT_NEAR(read.MetersPerUnit(), 111319.49, 0.01);
  for (const int wkid : {102100, 32633, 54030}) {
    ASSERT_OK(SpatialReference::FromWkt(System(wkid).ToWkt(), read));
    EXPECT_EQ(read.Wkid(), wkid);
  }
  EXPECT_EQ(SpatialReference::FromWkt("nonsense", read), E_INVALIDARG);
}

TEST(Projection, TakesLongitudeFirstOnEveryThread) {
  const Geometry point = Geometry::FromPoint({90, 45}, System(4326));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int repeat = 0; repeat < 50; ++repeat) {
        Geometry projected;
        ASSERT_OK(Project(point, System(102100), projected));
        ASSERT_NEAR(projected.Extent().xmin, kHalfWorld / 2, 0.01);
        ASSERT_NEAR(projected.Extent().ymin, 5621521.486, 0.01);
      }
    });
  }
}

TEST(Projection, KeepsTheWholeWorldWithinWebMercator) {
  Envelope world;
  ASSERT_OK(Project(System(4326).Domain(), System(3857), world));
  EXPECT_NEAR(world.xmin, -kHalfWorld, 0.01);
  EXPECT_NEAR(world.ymax, kHalfWorld, 0.01);
  ASSERT_OK(Project(world.Scaled(1.1), System(4326), world));
  EXPECT_NEAR(world.Width(), 360, 1e-6);

  Geometry pole;
  ASSERT_OK(Project(Geometry::FromPoint({0, -90}, System(4326)), System(3857), pole));
  EXPECT_NEAR(pole.Extent().ymin, -kHalfWorld, 0.01);
}

TEST(Projection, SaysWhetherDatumsDiffer) {
  EXPECT_EQ(FindTransformation(System(4326), System(3857)), S_FALSE);
  EXPECT_EQ(FindTransformation(System(27700), System(4326)), S_OK);
  // A datum that is known only by its ellipsoid.
  EXPECT_EQ(FindTransformation(System(4001), System(4326)), E_FAIL);
}

}  // namespace
}  // namespace zandrel
