/*
 * Computes, for each row, the time of a date field as it reads in another time zone. `ReadDates`
 * checks the parameters once and returns a function that is then applied to single rows, so errors
 * in the field or the zones come up before a row is converted.
 */
#include "platform/stocktools/date_field_tool.h"
#include "platform/stocktools/time_zone.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kInputZone{2, "input_time_zone"};
constexpr ParameterPosition kOutputZone{4, "output_time_zone"};
constexpr ParameterPosition kInputDaylightSaving{5, "input_dst"};

struct Conversion {
  TimeZone from;
  TimeZone to;
  TimeZone::DaylightSaving daylight_saving = TimeZone::DaylightSaving::kObserved;
  int input_index = -1;
};

// Fails when the field is missing or is not a date field, and when either zone is not found.
HRESULT ReadConversion(IArray& values, const Table& table, Conversion& conversion) {
  const std::string input = GetTextValue(values, DateFieldTool::kInputField);
  conversion.input_index = table.FindField(input);
  if (conversion.input_index < 0 || table.GetFields()[conversion.input_index].type != FieldType::kDate) {
    return Fail(E_INVALIDARG, "The table '{}' has no date field '{}'.", table.Name(), input);
  }
  // Daylight saving is observed unless the parameter is explicitly false; leaving it out means
  // true.
  if (!GetBooleanValue(values, kInputDaylightSaving).value_or(true)) {
    conversion.daylight_saving = TimeZone::DaylightSaving::kIgnored;
  }
  RETURN_IF_FAILED(TimeZone::Find(GetTextValue(values, kInputZone), conversion.from));
  return TimeZone::Find(GetTextValue(values, kOutputZone), conversion.to);
}

// Adds a date field that holds the times of another as they read in a different time zone. It is no edit to editor
// tracking.
class ConvertTimeZone final : public DateFieldTool {
 public:
  static constexpr std::string_view kName = "ConvertTimeZone";

  ConvertTimeZone() : DateFieldTool(kName, "Convert a date field to another time zone") {}

 private:
  HRESULT ReadDates(IArray& values, const Table& table, DateOfRow& date_of) const override {
    Conversion conversion;
    RETURN_IF_FAILED(ReadConversion(values, table, conversion));
    // The conversion is captured by value because the local is gone by the time rows are read.
    date_of = [conversion](int64_t, const Row& row, std::optional<int64_t>& time) {
      // A row without a time leaves `time` unset.
      if (const auto* given = std::get_if<int64_t>(&row[conversion.input_index])) {
        // Goes through UTC: with fixed offsets of +1 and -5 hours, 12:00 becomes 11:00 in UTC and
        // then 06:00. The daylight saving choice applies to the input side only.
        time = conversion.to.FromUtc(conversion.from.ToUtc(*given, conversion.daylight_saving));
      }
      return S_OK;
    };
    return S_OK;
  }

  std::vector<Parameter> Parameters() const override {
    return WithTableAndFields({
        {kInputZone, {.display_name = "Input Time Zone"}},
        {kOutputZone, {.display_name = "Output Time Zone"}},
        {kInputDaylightSaving,
         {.display_name = "Input Follows Daylight Saving Time",
          .kind = GPParameterKind::kOptional,
          .domain = MakeBooleanDomain("INPUT_ADJUSTED_FOR_DST", "INPUT_NOT_ADJUSTED_FOR_DST")},
         GPDataType::kBoolean},
    });
  }
};

const StockToolRegistration<ConvertTimeZone> registration;

}  // namespace
}  // namespace zandrel
