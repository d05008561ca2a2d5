#include "caching/exportimport/export/preparation/level_choice.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

struct RequestedLevel {
  std::string text;
  const LODInfo* lod = nullptr;  // Null when the scheme has no such level.
};

// The position of the dash in "a-b". A sign, also that of an exponent, is none.
size_t FindRangeDash(std::string_view item) {
  size_t dash = item.find('-', 1);
  while (dash != std::string_view::npos && (item[dash - 1] == 'e' || item[dash - 1] == 'E')) {
    dash = item.find('-', dash + 1);
  }
  return dash;
}

// Turns the items of a list into the levels that they ask for.
class LevelListReader {
 public:
  LevelListReader(ExportBy export_by, const TileCacheInfo& scheme) : export_by_(export_by), scheme_(scheme) {}

  // False for a range of scales or resolutions that starts at no level.
  bool AddItem(const std::string& item) {
    const size_t dash = FindRangeDash(item);
    const bool is_range = dash != std::string::npos;
    const std::optional<double> first = ParseDouble(item.substr(0, dash));
    const std::optional<double> last = is_range ? ParseDouble(item.substr(dash + 1)) : first;
    if (!first || !last) {
      requested_.push_back({item});
    } else if (!is_range) {
      AddValue(*first);
    } else if (export_by_ == ExportBy::kLevelId) {
      AddIdRange(*first, *last);
    } else {
      return AddMeasureRange(*first, *last);
    }
    return true;
  }

  const std::vector<RequestedLevel>& Requested() const { return requested_; }

 private:
  double ValueOf(const LODInfo& lod) const {
    if (export_by_ == ExportBy::kLevelId) return lod.level;
    return export_by_ == ExportBy::kResolution ? lod.resolution : lod.scale;
  }

  const LODInfo* Match(double value) const {
    const LODInfo* nearest = nullptr;
    for (const LODInfo& lod : scheme_.lods) {
      const double own = ValueOf(lod);
      const bool matches = export_by_ == ExportBy::kLevelId ? own == value : std::trunc(own) == std::trunc(value);
      if (matches && (!nearest || std::abs(own - value) < std::abs(ValueOf(*nearest) - value))) nearest = &lod;
    }
    return nearest;
  }

  void AddValue(double value) { requested_.push_back({ValueToUSString(value), Match(value)}); }

  // The range holds first, first + 1, ... as far as last, each truncated. Past its start it is followed only where
  // there can be levels: from the step that truncates to 0 up to the scheme's highest level ID.
  void AddIdRange(double first, double last) {
    if (first > last) return;
    AddValue(WholePart(first));
    int highest = -1;
    for (const LODInfo& lod : scheme_.lods) highest = std::max(highest, lod.level);
    const double whole = std::floor(first);
    const double fraction = first - whole;
    // Each step is a whole number m above `whole`, plus the fraction of the start.
    for (double m = std::max(whole + 1, fraction > 0 ? -1.0 : 0.0); m <= highest && m + fraction <= last; ++m) {
      AddValue(WholePart(m + fraction));
    }
  }

  // Without the sign of a negative zero, which would show in the messages.
  static double WholePart(double value) { return std::trunc(value) + 0.0; }

  bool AddMeasureRange(double first, double last) {
    const LODInfo* start = Match(first);
    if (!start) return false;
    const LODInfo* end = scheme_.lods.data() + scheme_.lods.size();
    for (const LODInfo* lod = start; lod != end && ValueOf(*lod) >= last; ++lod) AddValue(ValueOf(*lod));
    return true;
  }

  ExportBy export_by_;
  const TileCacheInfo& scheme_;
  std::vector<RequestedLevel> requested_;
};

// The misspelling is part of a line that clients may look for.
std::string_view NounOf(ExportBy export_by) {
  if (export_by == ExportBy::kLevelId) return "level ID";
  return export_by == ExportBy::kResolution ? "resoultion" : "scale";
}

}  // namespace

int LevelChoice::MinLevel() const { return std::ranges::min(levels, {}, &LODInfo::level).level; }
int LevelChoice::MaxLevel() const { return std::ranges::max(levels, {}, &LODInfo::level).level; }
double LevelChoice::MinScale() const { return std::ranges::max(levels, {}, &LODInfo::scale).scale; }
double LevelChoice::MaxScale() const { return std::ranges::min(levels, {}, &LODInfo::scale).scale; }

HRESULT SelectLevels(std::string_view text, ExportBy export_by, const TileCacheInfo& scheme,
                     const std::function<bool(int level)>& is_present, IGPMessages& messages, LevelChoice& choice) {
  LevelListReader reader(export_by, scheme);
  for (const std::string& item : DelimitedList(text, text.find(',', 1) == std::string_view::npos ? ';' : ',')) {
    if (reader.AddItem(item)) continue;
    messages.AddError(Message::kNoLevelForScale);
    return Fail(E_FAIL, "{}", MessageText(Message::kNoLevelForScale));
  }

  choice = {};
  for (const auto& [value, lod] : reader.Requested()) {
    if (lod && std::ranges::count(choice.levels, *lod) == 0 && is_present(lod->level)) choice.levels.push_back(*lod);
  }
  if (!choice.levels.empty()) return S_OK;

  for (const RequestedLevel& missing : reader.Requested()) {
    messages.AddMessage(fmt::format("{} Tiles may not be present at {} = {}", MessageText(Message::kExportUnitFailed),
                                    NounOf(export_by), missing.text));
  }
  return Fail(E_FAIL, "The cache has none of the levels that were asked for.");
}

}  // namespace zandrel
