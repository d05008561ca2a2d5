#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/data/json.h"
#include "platform/raster/dataset_reference.h"

// A chain of raster functions, as a template names it: no data is opened and no cell computed. The same model is
// read from XML and from JSON (docs/formats.md).
namespace zandrel {

struct RasterFunction;
using RasterFunctionPtr = std::shared_ptr<RasterFunction>;

// The value of an argument, a variable or a property.
struct FunctionValue {
  enum class Kind { kEmpty, kText, kNumber, kBoolean, kDataset, kFunction, kList };

  Kind kind = Kind::kEmpty;
  std::string text;
  double number = 0;
  bool boolean = false;
  DatasetReference dataset;
  // The token that came with the dataset's text, with which it is opened: never written out, nor shown.
  std::string token;
  RasterFunctionPtr function;  // A nested chain.
  std::vector<FunctionValue> items;

  static FunctionValue Text(std::string text) { return {.kind = Kind::kText, .text = std::move(text)}; }
  static FunctionValue Dataset(DatasetReference reference, std::string token = {}) {
    return {.kind = Kind::kDataset, .dataset = std::move(reference), .token = std::move(token)};
  }
  static FunctionValue Function(RasterFunctionPtr function) {
    return {.kind = Kind::kFunction, .function = std::move(function)};
  }
  bool IsEmpty() const { return kind == Kind::kEmpty; }
};

// A declared argument of a function, with a value of its own.
struct RasterVariable {
  std::string name;
  FunctionValue value;
  bool is_dataset = false;  // Its value names data: a text in it is resolved into a dataset reference.
};

struct FunctionProperty {
  std::string name;
  FunctionValue value;
};

struct RasterFunction {
  std::string name;                          // Any name: the chain is priced and located, not computed.
  std::vector<FunctionProperty> properties;  // "FunctionName", "InputRasterInfo", "InnerRFxDataset", ...
  std::vector<RasterVariable> variables;
  // An analysis tool used as a function ("Viewshed2_sa"), and the name of the argument that is its primary input.
  std::string tool_name;
  std::string primary_input;

  bool IsTool() const { return !tool_name.empty(); }
  // Null when there is no such property.
  const FunctionValue* Property(std::string_view property_name) const;
  const RasterVariable* Variable(std::string_view variable_name) const;  // In any case.
};

// Values given to a function by name, over those of its variables.
class RasterFunctionArguments {
 public:
  // S_FALSE, leaving `value` empty, when nothing is set under the name (in any case).
  HRESULT Get(std::string_view name, FunctionValue& value) const;
  void Set(std::string_view name, FunctionValue value);
  const std::vector<std::pair<std::string, FunctionValue>>& Values() const { return values_; }

 private:
  std::vector<std::pair<std::string, FunctionValue>> values_;
};

// A function with its arguments: what a template loads into, and what the walks visit.
struct FunctionChain {
  RasterFunctionPtr function;
  RasterFunctionArguments arguments;

  // The argument's value, or the variable's own when the arguments set none.
  FunctionValue Value(std::string_view name) const;
};

namespace RasterUtil {

// From XML text, JSON text, or the path of a file that holds either. E_INVALIDARG for anything else.
HRESULT LoadRasterFunction(std::string_view text, RasterFunctionPtr& function, RasterFunctionArguments& arguments);

}  // namespace RasterUtil

// An argument's value from JSON: a text, a number, a boolean or a list of them; an object stays its JSON text.
FunctionValue FunctionValueFromJson(const JsonValue& value);

// The two encodings of one model.
HRESULT RasterFunctionFromXml(std::string_view xml, RasterFunctionPtr& function);
HRESULT RasterFunctionFromJson(std::string_view json, RasterFunctionPtr& function);
std::string RasterFunctionToXml(const RasterFunction& function);
std::string RasterFunctionToJson(const RasterFunction& function);

}  // namespace zandrel
