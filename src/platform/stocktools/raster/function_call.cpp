/*
 * Turns function names and loosely typed argument values into forms that can be compared and
 * computed with. Names are reduced to one spelling, NumberOf turns a single value into a number,
 * and both readers build on it, failing with a message that names the function and the argument.
 */
#include "platform/stocktools/raster/function_call.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

std::string NormalFunctionName(std::string_view name) {
  std::string normal;
  for (const char c : ToLower(name)) {
    if (c != '_' && c != ' ') normal += c;
  }
  // "slopefunction" has 13 letters and is cut to 5, "slope"; a name that is just "function" stays
  // whole.
  if (normal.size() > 8 && normal.ends_with("function")) normal.resize(normal.size() - 8);
  return normal;
}

bool IsNeighbourhoodFunction(std::string_view name) {
  const std::string normal = NormalFunctionName(name);
  return normal == "slope" || normal == "aspect" || normal == "hillshade";
}

std::optional<double> NumberOf(const FunctionValue& value) {
  if (value.kind == FunctionValue::Kind::kNumber) return value.number;
  if (value.kind == FunctionValue::Kind::kBoolean) return value.boolean ? 1 : 0;
  if (value.kind == FunctionValue::Kind::kText) return ParseDouble(Trim(value.text));
  return std::nullopt;
}

HRESULT ReadNumber(const FunctionCall& call, std::initializer_list<std::string_view> names, double fallback,
                   double& number) {
  const FunctionValue value = call.Value(names);
  // Only a missing value gets the fallback; one that is there but is no number fails.
  if (value.IsEmpty()) {
    number = fallback;
    return S_OK;
  }
  const std::optional<double> read = NumberOf(value);
  if (!read)
    return Fail(E_INVALIDARG, "The {} of the function '{}' must be a number.", *names.begin(), call.function.name);
  number = *read;
  return S_OK;
}

HRESULT ReadNumbers(const FunctionCall& call, std::string_view name, std::vector<double>& numbers) {
  numbers.clear();
  const FunctionValue value = call.Value(name);
  std::vector<FunctionValue> items =
      value.kind == FunctionValue::Kind::kList ? value.items : std::vector<FunctionValue>{};
  // Brackets and commas become blanks, so "[1, 2,3]" gives 1, 2 and 3.
  if (value.kind == FunctionValue::Kind::kText) {
    std::string text = value.text;
    std::ranges::replace(text, '[', ' ');
    std::ranges::replace(text, ']', ' ');
    std::ranges::replace(text, ',', ' ');
    for (const std::string& part : Split(text, ' ')) {
      if (!Trim(part).empty()) items.push_back(FunctionValue::Text(part));
    }
  } else if (value.kind == FunctionValue::Kind::kNumber) {
    items.push_back(value);
  }
  for (const FunctionValue& item : items) {
    const std::optional<double> number = NumberOf(item);
    if (!number) return Fail(E_INVALIDARG, "The {} of the function '{}' must be numbers.", name, call.function.name);
    numbers.push_back(*number);
  }
  // A missing value ends here too, with an empty list; callers that need numbers check for that.
  return S_OK;
}

}  // namespace zandrel
