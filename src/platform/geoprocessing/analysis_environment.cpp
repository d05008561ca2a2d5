/*
 * Reads the analysis settings of a run as text and turns them into typed values. Each getter first
 * resets its output, so that nothing from an earlier call survives when the setting is blank or
 * unreadable, and then trims and parses the text. Unreadable values end in `FailSetting`, which
 * gives them one form of message.
 */
#include "platform/geoprocessing/analysis_environment.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel {
namespace {

HRESULT FailSetting(std::string_view name, std::string_view expected) {
  return Fail(E_INVALIDARG, "The setting '{}' must be {}.", name, expected);
}

}  // namespace

HRESULT GetCellsize(const IGPEnvironmentManager& env, std::optional<Point>& cell_size) {
  cell_size.reset();
  const std::string text = Trim(env.Get(GPEnvironment::kCellSize));
  if (text.empty()) return S_OK;
  std::vector<double> numbers;
  // Blanks become commas first, so "30 20" and "30,20" are read alike. One bad piece refuses the
  // whole setting.
  for (const std::string& piece : DelimitedList(ReplaceAll(text, " ", ","), ',')) {
    const std::optional<double> number = ParseDouble(piece);
    if (!number || *number <= 0) return FailSetting(GPEnvironment::kCellSize, "one or two numbers above 0");
    numbers.push_back(*number);
  }
  if (numbers.empty() || numbers.size() > 2) return FailSetting(GPEnvironment::kCellSize, "one or two numbers above 0");
  // With one number, front and back are the same element: "30" gives 30 by 30, while "30 20" gives
  // 30 in x and 20 in y.
  cell_size = Point{numbers.front(), numbers.back()};
  return S_OK;
}

HRESULT GetOutputSpatialRef(const IGPEnvironmentManager& env, SpatialReference& reference) {
  reference = {};
  const std::string text = Trim(env.Get(GPEnvironment::kOutputCoordinateSystem));
  if (text.empty()) return S_OK;
  const std::optional<int64_t> wkid = ParseInteger(text);
  // A text that is a whole number is taken as a code, anything else as WKT.
  const HRESULT hr = wkid ? SpatialReference::FromWkid(static_cast<int>(*wkid), reference)
                          : SpatialReference::FromWkt(text, reference);
  if (FAILED(hr)) return FailSetting(GPEnvironment::kOutputCoordinateSystem, "a known WKID or WKT");
  return S_OK;
}

HRESULT GetAOI(const IGPEnvironmentManager& env, std::optional<Envelope>& extent) {
  extent.reset();
  const std::string text = Trim(env.Get(GPEnvironment::kExtent));
  if (text.empty()) return S_OK;
  GPData converted;
  // The type is checked as well as the result, since `std::get` below throws if the conversion
  // left something other than an envelope.
  if (FAILED(ConvertData(text, GPDataType::kExtent, converted)) || !std::holds_alternative<Envelope>(converted)) {
    return FailSetting(GPEnvironment::kExtent, "\"xmin ymin xmax ymax\", followed by a known WKID or by nothing");
  }
  extent = std::get<Envelope>(converted);
  return S_OK;
}

HRESULT GetAOIType(const IGPEnvironmentManager& env, int& type) {
  type = 0;
  const std::string text = Trim(env.Get(GPEnvironment::kExtentType));
  if (text.empty()) return S_OK;
  const std::optional<int64_t> value = ParseInteger(text);
  if (!value || *value < 0) return FailSetting(GPEnvironment::kExtentType, "a whole number of 0 or more");
  type = static_cast<int>(*value);
  return S_OK;
}

}  // namespace zandrel
