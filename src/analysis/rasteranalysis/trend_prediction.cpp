#include "analysis/rasteranalysis/trend_prediction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "analysis/rasteranalysis/request_settings.h"
#include "platform/geodatabase/dates.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// The whole months from one moment to another, a month not yet complete not counted.
double MonthsBetween(int64_t from, int64_t to) {
  using namespace std::chrono;
  constexpr int64_t kDay = 86400000;
  const auto day_of = [](int64_t moment) { return floor<days>(sys_time<milliseconds>(milliseconds(moment))); };
  // How far into its month a moment lies, in milliseconds.
  const auto into_month = [&](int64_t moment, const year_month_day& date) {
    return moment - day_of(moment).time_since_epoch().count() * kDay + int64_t{unsigned(date.day())} * kDay;
  };
  const year_month_day first{day_of(from)}, last{day_of(to)};
  int months = (int(last.year()) - int(first.year())) * 12 + int(unsigned(last.month())) - int(unsigned(first.month()));
  if (into_month(to, last) < into_month(from, first)) --months;
  return months;
}

// The span from `start` to `end` in the interval's unit: numbers as they are, dates in years, months, weeks, days,
// hours, minutes or seconds. Negative when it cannot be told.
double IntervalSpan(const std::string& start, const std::string& end, std::string_view unit) {
  const std::optional<double> from_number = ParseDouble(start), to_number = ParseDouble(end);
  if (from_number && to_number) return *to_number - *from_number;
  const std::optional<int64_t> from = ParseIsoDate(start), to = ParseIsoDate(end);
  if (!from || !to || *to < *from) return -1;
  if (StartsWithNoCase(unit, "YEAR")) return std::floor(MonthsBetween(*from, *to) / 12);
  if (StartsWithNoCase(unit, "MONTH")) return MonthsBetween(*from, *to);
  const std::pair<std::string_view, double> kLengths[] = {
      {"WEEK", 7 * 86400000.0}, {"DAY", 86400000.0}, {"HOUR", 3600000.0}, {"MINUTE", 60000.0}, {"SECOND", 1000.0}};
  for (const auto& [name, length] : kLengths) {
    if (StartsWithNoCase(unit, name)) return static_cast<double>(*to - *from) / length;
  }
  return -1;
}

}  // namespace

HRESULT PredictionDataset(const JsonObject& parameters, const Dataset& input, Dataset& predicted) {
  if (input.kind != DatasetKind::kRaster) {
    return RasterUtil::ChainError(E_INVALIDARG, "A trend is predicted from a raster");
  }
  predicted = input;
  int64_t slices = 0;
  if (EqualsNoCase(parameters["dimensionDefinition"].Text(), "BY_INTERVAL")) {
    // The slices from start to end, both counted, a step of the interval apart.
    const double span =
        IntervalSpan(parameters["start"].Text(), parameters["end"].Text(), parameters["intervalUnit"].Text());
    const double step = parameters["intervalValue"].AsDouble().value_or(1);
    slices = span >= 0 && step > 0 ? static_cast<int64_t>(std::floor(span / step + 1e-9)) + 1 : 1;
  } else {
    const JsonValue& values = parameters["dimensionValues"];
    std::string text = values.IsString() ? values.Text() : values.AsArray() ? values.ToString() : std::string();
    slices = static_cast<int64_t>(ListItems(text).size());
  }
  predicted.raster.variables = {{"prediction", std::max<int64_t>(slices, 1)}};
  predicted.raster.band_count = 1;
  return S_OK;
}

}  // namespace zandrel
