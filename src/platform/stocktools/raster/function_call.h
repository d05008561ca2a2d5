#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/raster_function.h"

// One raster function of a chain as it is computed: its name and the values of its variables.
namespace zandrel {

// "Slope", "SlopeFunction" and "slope_function" are one name.
std::string NormalFunctionName(std::string_view name);
// Whether the function looks at a cell's neighbours.
bool IsNeighbourhoodFunction(std::string_view name);

// A function with the arguments that stand over its variables: the task's for the chain's head, none for the others.
struct FunctionCall {
  const RasterFunction& function;
  const RasterFunctionArguments* arguments;

  FunctionValue Value(std::string_view name) const {
    FunctionValue value;
    if (arguments && arguments->Get(name, value) == S_OK) return value;
    const RasterVariable* variable = function.Variable(name);
    return variable ? variable->value : FunctionValue{};
  }
  // The first of the names that has a value.
  FunctionValue Value(std::initializer_list<std::string_view> names) const {
    for (const std::string_view name : names) {
      if (FunctionValue value = Value(name); !value.IsEmpty()) return value;
    }
    return {};
  }
};

// A number, a boolean (1 or 0), or a text that reads as a number.
std::optional<double> NumberOf(const FunctionValue& value);
// The value of the first of `names` that has one, as a number, else `fallback`.
HRESULT ReadNumber(const FunctionCall& call, std::initializer_list<std::string_view> names, double fallback,
                   double& number);
// A list of numbers: a list value, or a text of numbers separated by commas or blanks.
HRESULT ReadNumbers(const FunctionCall& call, std::string_view name, std::vector<double>& numbers);

}  // namespace zandrel
