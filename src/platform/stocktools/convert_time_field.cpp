#include "platform/framework/text/text.h"
#include "platform/stocktools/date_field_tool.h"
#include "platform/stocktools/time_format.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kInputFormat{2, "input_time_format"};

// Text, or a whole number such as 20260701 for the format "yyyyMMdd".
std::optional<std::string> TimeText(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::nullopt;
}

HRESULT FindInputField(const Table& table, std::string_view name, int& index) {
  index = table.FindField(name);
  if (index < 0) return Fail(E_INVALIDARG, "The table '{}' has no field '{}'.", table.Name(), name);
  const FieldType type = table.GetFields()[index].type;
  if (type != FieldType::kString && type != FieldType::kInteger && type != FieldType::kSmallInteger &&
      type != FieldType::kBigInteger) {
    return Fail(E_INVALIDARG, "The field '{}' holds neither text nor whole numbers.", name);
  }
  return S_OK;
}

// A value that does not fit the format fails the whole run, so that no time is lost unnoticed; blank text becomes
// null.
HRESULT ParsedTime(const FieldValue& value, std::string_view format, int64_t object_id, std::optional<int64_t>& time) {
  const std::optional<std::string> text = TimeText(value);
  if (!text || Trim(*text).empty()) return S_OK;
  int64_t parsed = 0;
  if (const HRESULT hr = ParseTimeText(*text, format, parsed); FAILED(hr)) {
    return Fail(hr, "Row {}: {}", object_id, DescribeFailure(hr));
  }
  time = parsed;
  return S_OK;
}

// Adds a date field that holds the times that a text field, or one of whole numbers, writes in a given format. The
// dates are on the same clock as the text: no time zone is applied. It is no edit to editor tracking.
class ConvertTimeField final : public DateFieldTool {
 public:
  static constexpr std::string_view kName = "ConvertTimeField";

  ConvertTimeField() : DateFieldTool(kName, "Convert a time field written as text to a date field") {}

 private:
  HRESULT ReadDates(IArray& values, const Table& table, DateOfRow& date_of) const override {
    int input = -1;
    RETURN_IF_FAILED(FindInputField(table, GetTextValue(values, kInputField), input));
    const std::string format = GetTextValue(values, kInputFormat);
    if (Trim(format).empty()) return Fail(E_INVALIDARG, "No time format is given.");
    date_of = [input, format](int64_t object_id, const Row& row, std::optional<int64_t>& time) {
      return ParsedTime(row[input], format, object_id, time);
    };
    return S_OK;
  }

  std::vector<Parameter> Parameters() const override {
    return WithTableAndFields({{kInputFormat, {.display_name = "Input Time Format"}}});
  }
};

const StockToolRegistration<ConvertTimeField> registration;

}  // namespace
}  // namespace zandrel
