#include "caching/wholecache/scales/default_scales.h"

#include "caching/jobs/client/standard_scales.h"

namespace zandrel {

std::string ListDefaultScales(double scale, int count) {
  const std::vector<double> scales = RoundScalesDownFrom(scale, count);
  std::string list;
  for (size_t i = 0; i < scales.size(); ++i) {
    if (i > 0) list += ';';
    list += std::to_string(static_cast<int>(scales[i]));
  }
  // A list cut short by the end of the round scales says so with a last ";".
  if (!scales.empty() && std::ssize(scales) < count) list += ';';
  return list;
}

}  // namespace zandrel
