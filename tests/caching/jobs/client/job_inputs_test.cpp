/*
 * Checks how the inputs of a caching job are prepared: size labels, the scales that lie within
 * bounds, size estimates and the united area of interest.
 */
#include "caching/jobs/client/job_area.h"
#include "caching/jobs/client/scale_choices.h"
#include "support/small_cache.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

TEST(ScaleChoices, LabelsChangeUnitAt1024) {
  // The unit follows the unrounded value, so 1023.996 prints as 1024.00 MB and not as 1.00 GB.
  // Exactly 1024 MB counts as GB, while exactly 1024 GB keeps its unit.
  const std::pair<double, const char*> cases[] = {
      {1023.994, "5 (1023.99 MB)"}, {1023.996, "5 (1024.00 MB)"}, {1024, "5 (1.00 GB)"},
      {1048576, "5 (1024.00 GB)"},  {1572864, "5 (1.50 TB)"},
  };
  for (const auto& [megabytes, label] : cases) EXPECT_EQ(SizeLabel("5", megabytes), label);
}

TEST(ScaleChoices, BoundsCountAndZeroIsOpen) {
  TileCacheInfo scheme;
  scheme.SetScales({8000, 4000, 2000, 1000});
  EXPECT_THAT(ScalesInRange(scheme, {4000, 2000}), ElementsAre(4000, 2000));
  EXPECT_THAT(ScalesInRange(scheme, {0, 4000}), ElementsAre(8000, 4000));
  EXPECT_THAT(ScalesInRange(scheme, {2000, 0}), ElementsAre(2000, 1000));
}

TEST(ScaleChoices, EstimatesOnlyWhenTheServerReportsNothing) {
  const CacheInfo cache = SmallCache();
  LevelSizes sizes{.scheme = cache.tiling, .tile_format = "PNG", .extent = cache.extent};
  EXPECT_GT(sizes.Megabytes(37795.2), 0);
  // A scale ten times finer needs 10 x 10 times the tiles, hence the factor 100.
  EXPECT_DOUBLE_EQ(sizes.Megabytes(3779.52), 100 * sizes.Megabytes(37795.2));

  sizes.reported = {{{18897.6, 7}}};
  // Once the server reports sizes, a scale missing from them reads 0.00 instead of an estimate.
  EXPECT_THAT(sizes.Labels({37795.2, 18897.6}), ElementsAre("37795.2 (0.00 MB)", "18897.6 (7.00 MB)"));
}

TEST(JobArea, UnitesFeaturesInDegreesAndNamesOneWithoutAShape) {
  constexpr double kDegree = 111319.49079327357;
  const auto strip = [](double from, double to) {
    return Geometry::FromEnvelope({from * kDegree, 0, to * kDegree, 1000, SpatialReference::WebMercator()});
  };
  const ComPtr<IGPMessages> messages = NewGPMessages();
  FeatureSet united;
  ASSERT_OK(UniteAreaOfInterest({{{7, strip(0, 2)}, {8, strip(1, 3)}}}, *messages, united));
  ASSERT_EQ(united.features.size(), 1);
  EXPECT_EQ(united.features[0].object_id, 1);
  // In degrees the strips run from 0 to 2 and from 1 to 3, so their union ends at 3.
  EXPECT_NEAR(united.features[0].shape.Extent().xmax, 3, 1e-9);

  EXPECT_EQ(UniteAreaOfInterest({{{7, strip(0, 2)}, {8, Geometry()}}}, *messages, united), E_FAIL);
  EXPECT_EQ(messages->All().at(0).text, MessageText(Message::kCannotProjectFeature, 8));
}

}  // namespace
}  // namespace zandrel
