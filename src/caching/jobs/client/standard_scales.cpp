#include "caching/jobs/client/standard_scales.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zandrel {
namespace {

constexpr std::array<double, 23> kRoundScales{125,        250,        500,         1'000,       2'000,      4'000,
                                              8'000,      16'000,     32'000,      64'000,      125'000,    250'000,
                                              500'000,    1'000'000,  2'000'000,   4'000'000,   8'000'000,  16'000'000,
                                              32'000'000, 64'000'000, 125'000'000, 250'000'000, 500'000'000};

}  // namespace

std::vector<double> RoundScalesDownFrom(double proposal, int count) {
  const auto first = std::ranges::upper_bound(kRoundScales, proposal);
  if (first == kRoundScales.end()) return {};
  std::vector<double> scales(std::make_reverse_iterator(first + 1), kRoundScales.rend());
  if (std::ssize(scales) > count) scales.resize(std::max(count, 0));
  return scales;
}

std::vector<double> HalvingRoundScalesFrom(double proposal, int count) {
  const auto first = std::ranges::upper_bound(kRoundScales, proposal);
  std::vector<double> scales;
  if (first == kRoundScales.end()) return scales;
  for (int level = 0; level < count; ++level) scales.push_back(std::ldexp(*first, -level));
  return scales;
}

}  // namespace zandrel
