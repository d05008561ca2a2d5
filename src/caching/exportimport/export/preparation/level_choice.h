#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "caching/exportimport/export/export_request.h"

namespace zandrel {

// The levels to export, in the order in which they were asked for, each once. Never empty.
struct LevelChoice {
  std::vector<LODInfo> levels;

  int MinLevel() const;
  int MaxLevel() const;
  double MinScale() const;  // The largest denominator.
  double MaxScale() const;
};

// Reads a list such as "0-3;7" or "50000,25000". A scale or a resolution need only have the right whole part; of
// several levels that have it, the nearest is taken. Levels that the scheme lacks, or that `is_present` denies, are
// left out without a word unless none remains: then each gets a line in `messages`, and the result is E_FAIL.
HRESULT SelectLevels(std::string_view text, ExportBy export_by, const TileCacheInfo& scheme,
                     const std::function<bool(int level)>& is_present, IGPMessages& messages, LevelChoice& choice);

}  // namespace zandrel
