#include "caching/jobs/client/standard_scales.h"

#include "support/testing.h"

namespace zandrel {
namespace {

// Both series start at the first round scale that is coarser than the proposal; one walks down the list, the other
// halves.
TEST(StandardScales, RunDownTheListOrHalveFromTheFirstAboveTheProposal) {
  const struct {
    double proposal;
    int count;
    std::vector<double> down, halving;
  } cases[] = {
      {300'000, 4, {500'000, 250'000, 125'000, 64'000}, {500'000, 250'000, 125'000, 62'500}},
      {1000, 7, {2000, 1000, 500, 250, 125}, {2000, 1000, 500, 250, 125, 62.5, 31.25}},
      {4000, 2, {8000, 4000}, {8000, 4000}},  // A proposal on a round scale starts above it.
      {100, 1, {125}, {125}},
      {500'000'000, 3, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposal);
    EXPECT_EQ(RoundScalesDownFrom(c.proposal, c.count), c.down);
    EXPECT_EQ(HalvingRoundScalesFrom(c.proposal, c.count), c.halving);
  }
}

}  // namespace
}  // namespace zandrel
