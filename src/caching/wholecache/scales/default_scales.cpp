#include "caching/wholecache/scales/default_scales.h"

#include <algorithm>
#include <iterator>

namespace zandrel {
namespace {

constexpr int kScales[] = {125,     250,      500,      1000,     2000,      4000,      8000,     16000,
                           32000,   64000,    125000,   250000,   500000,    1000000,   2000000,  4000000,
                           8000000, 16000000, 32000000, 64000000, 125000000, 250000000, 500000000};

}  // namespace

std::string ListDefaultScales(double scale, int count) {
  auto index = std::upper_bound(std::begin(kScales), std::end(kScales), scale) - std::begin(kScales);
  if (index == std::ssize(kScales)) return "";

  std::string list = std::to_string(kScales[index]);
  for (int written = 1; written < count; ++written) {
    list += ';';
    if (--index < 0) break;
    list += std::to_string(kScales[index]);
  }
  return list;
}

}  // namespace zandrel
