/*
 * Reads chains of raster functions from XML or JSON, writes them back in either encoding, and
 * looks up their properties, variables and arguments by name. Both readers descend the same way: a
 * function reads its properties and variables, and a value that holds another function starts the
 * function reader again one level deeper. A function is handed out only when the whole of it has
 * been read, so a failure inside a nested one fails the entire chain. The writers mirror the
 * readers, and the loader picks a reader by the first character of the text, after fetching the
 * content of a file when it was given a path.
 */
#include "platform/raster/raster_function.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Bounds the recursion of both readers. The root is read at depth 0 and each nested function adds
// one, so a function at depth 50 is still read and one at 51 fails the chain.
constexpr int kMaxDepth = 50;

// Declared ahead because the value writer and the function writer call each other; the two readers
// below have forward declarations for the same reason.
void FunctionToXml(const RasterFunction& function, XmlElement& element);

// The reason ends a sentence that is already begun, so callers pass a clause in lower case with no
// full stop.
HRESULT FailNotChain(std::string_view why) { return Fail(E_INVALIDARG, "The raster function is not valid: {}.", why); }

// The inputs of the functions that the platform computes name data unless the chain says otherwise, so that a path
// given for them is data to price and to locate, as it is data to compute.
bool NamesDataByDefault(std::string_view variable) {
  // Case does not matter: "dem" counts as "DEM". The readers use the answer as the default for a
  // missing flag, and the writers use it to tell when the flag has to be written, so a change to
  // this list changes what existing texts mean.
  for (const char* input : {"Raster", "DEM", "Raster2", "Rasters", "Raster[]"}) {
    if (EqualsNoCase(variable, input)) return true;
  }
  return false;
}

// The token that came in the text is kept beside the reference, because the walk needs both to
// open the dataset. On failure `value` is left as it was.
HRESULT DatasetValue(std::string_view text, FunctionValue& value) {
  std::string token;
  DatasetReference reference;
  RETURN_IF_FAILED(MakeDatasetReference(text, reference, token));
  value = FunctionValue::Dataset(reference, token);
  return S_OK;
}

// XML.

HRESULT FunctionFromXml(const XmlElement& element, int depth, RasterFunctionPtr& function);

// The name of the element picks the kind, and it is compared with case. An unknown name is an
// error rather than an empty value, so a misspelt element cannot pass for a missing one.
HRESULT ValueFromXml(const XmlElement& element, int depth, FunctionValue& value) {
  value = {};
  if (element.name == "Text") {
    value = FunctionValue::Text(element.text);
  } else if (element.name == "Number") {
    const std::optional<double> number = ParseDouble(element.text);
    if (!number) return FailNotChain(fmt::format("'{}' is not a number", element.text));
    value = {.kind = FunctionValue::Kind::kNumber, .number = *number};
  } else if (element.name == "Boolean") {
    const std::optional<bool> boolean = ParseBoolean(element.text);
    if (!boolean) return FailNotChain(fmt::format("'{}' is not true or false", element.text));
    value = {.kind = FunctionValue::Kind::kBoolean, .boolean = *boolean};
  } else if (element.name == "Dataset") {
    RETURN_IF_FAILED(DatasetValue(element.text, value));
  } else if (element.name == "RasterFunction") {
    RasterFunctionPtr nested;
    RETURN_IF_FAILED(FunctionFromXml(element, depth + 1, nested));
    // Only a nested chain that was read completely reaches the value; on failure the return above
    // leaves it empty.
    value = FunctionValue::Function(nested);
  } else if (element.name == "List") {
    value.kind = FunctionValue::Kind::kList;
    for (const XmlElement& child : element.children) {
      // The item is added first and then filled in place. A failure can leave a partly filled
      // list, which goes no further because the function that holds it is dropped.
      RETURN_IF_FAILED(ValueFromXml(child, depth, value.items.emplace_back()));
    }
  } else {
    return FailNotChain(fmt::format("a value cannot be <{}>", element.name));
  }
  return S_OK;
}

// Reads the value inside a Property or Variable element. No child gives an empty value, which is
// valid: a variable may be declared without one. Two or more are refused, since several values
// have to be wrapped in a List.
HRESULT SingleValueFromXml(const XmlElement& holder, int depth, FunctionValue& value) {
  value = {};
  if (holder.children.size() > 1)
    return FailNotChain(fmt::format("'{}' holds more than one value", holder.Attribute("name")));
  if (holder.children.empty()) return S_OK;
  return ValueFromXml(holder.children.front(), depth, value);
}

// Builds the function in a new object and assigns `function` at the very end, so the caller's
// pointer is unchanged on failure. The children may come in any order, while properties and
// variables each keep the order they have in the text.
HRESULT FunctionFromXml(const XmlElement& element, int depth, RasterFunctionPtr& function) {
  if (depth > kMaxDepth) return FailNotChain("its functions nest too deep");
  if (element.name != "RasterFunction") return FailNotChain("its root is not <RasterFunction>");
  auto result = std::make_shared<RasterFunction>();
  result->name = element.Attribute("name");
  for (const XmlElement& child : element.children) {
    if (child.name == "Tool") {
      result->tool_name = child.Attribute("name");
      result->primary_input = child.Attribute("primaryInput");
    } else if (child.name == "Property") {
      // The reference points into the vector and holds until the next property is added. Reading
      // the value cannot disturb it, as a nested function fills vectors of its own.
      FunctionProperty& property = result->properties.emplace_back(FunctionProperty{child.Attribute("name"), {}});
      RETURN_IF_FAILED(SingleValueFromXml(child, depth, property.value));
    } else if (child.name == "Variable") {
      RasterVariable& variable = result->variables.emplace_back();
      variable.name = child.Attribute("name");
      // A flag that is given wins; the name decides only when the attribute yields no boolean.
      // Without a flag, "DEM" names data and "ZFactor" does not.
      variable.is_dataset = ParseBoolean(child.Attribute("isDataset")).value_or(NamesDataByDefault(variable.name));
      RETURN_IF_FAILED(SingleValueFromXml(child, depth, variable.value));
    } else {
      // Stricter than the JSON reader, which looks up the members it knows and passes over others.
      return FailNotChain(fmt::format("a function cannot hold <{}>", child.name));
    }
  }
  if (result->name.empty()) return FailNotChain("a function has no name");
  function = std::move(result);
  return S_OK;
}

// Adds at most one child to the holder. An empty value adds none, which the reader turns back into
// an empty value for a property or a variable.
void ValueToXml(const FunctionValue& value, XmlElement& holder) {
  switch (value.kind) {
    case FunctionValue::Kind::kEmpty:
      break;
    case FunctionValue::Kind::kText:
      holder.Add("Text", value.text);
      break;
    case FunctionValue::Kind::kNumber:
      holder.Add("Number", ValueToUSString(value.number));
      break;
    case FunctionValue::Kind::kBoolean:
      holder.Add("Boolean", value.boolean ? "true" : "false");
      break;
    case FunctionValue::Kind::kDataset:
      // Only the location is written. The token stays in memory, so a chain that is read back has
      // to get its access in another way.
      holder.Add("Dataset", value.dataset.Location());
      break;
    case FunctionValue::Kind::kFunction: {
      XmlElement nested;
      nested.name = "RasterFunction";
      // The child is put in place before it is filled, so the nested chain is built inside the
      // tree and needs no copy afterwards. `value.function` must not be null for this kind.
      holder.children.push_back(std::move(nested));
      FunctionToXml(*value.function, holder.children.back());
      break;
    }
    case FunctionValue::Kind::kList: {
      XmlElement& list = holder.Add("List");
      for (const FunctionValue& item : value.items) ValueToXml(item, list);
      break;
    }
  }
}

// JSON.

HRESULT FunctionFromJson(const JsonObject& object, int depth, RasterFunctionPtr& function);

// The JSON kind decides the value's kind. Integers and doubles both become a number held as a
// double, and null becomes an empty value. An object is read as a dataset or a nested function.
HRESULT ValueFromJson(const JsonValue& json, int depth, FunctionValue& value) {
  value = {};
  switch (json.GetKind()) {
    case JsonValue::Kind::kNull:
      return S_OK;
    case JsonValue::Kind::kString:
      value = FunctionValue::Text(json.Text());
      return S_OK;
    case JsonValue::Kind::kBoolean:
      // Dereferenced without a test because the case has already settled the kind; the same goes
      // for the number below.
      value = {.kind = FunctionValue::Kind::kBoolean, .boolean = *json.AsBool()};
      return S_OK;
    case JsonValue::Kind::kInteger:
    case JsonValue::Kind::kDouble:
      value = {.kind = FunctionValue::Kind::kNumber, .number = *json.AsDouble()};
      return S_OK;
    case JsonValue::Kind::kArray:
      value.kind = FunctionValue::Kind::kList;
      for (const JsonValue& item : json.Elements())
        RETURN_IF_FAILED(ValueFromJson(item, depth, value.items.emplace_back()));
      return S_OK;
    case JsonValue::Kind::kObject: {
      const JsonObject object = json.Members();
      // Tested first, so an object with both members is a dataset and its "function" is not looked
      // at.
      if (object.Has("dataset")) return DatasetValue(object["dataset"].Text(), value);
      if (object.Has("function")) {
        RasterFunctionPtr nested;
        RETURN_IF_FAILED(FunctionFromJson(object["function"].Members(), depth + 1, nested));
        value = FunctionValue::Function(nested);
        return S_OK;
      }
      return FailNotChain("an object value holds neither \"dataset\" nor \"function\"");
    }
  }
  return S_OK;
}

// The counterpart of the XML reader, with the same depth limit, the same need for a name and the
// same late assignment of `function`.
HRESULT FunctionFromJson(const JsonObject& object, int depth, RasterFunctionPtr& function) {
  if (depth > kMaxDepth) return FailNotChain("its functions nest too deep");
  auto result = std::make_shared<RasterFunction>();
  result->name = object["name"].Text();
  if (result->name.empty()) return FailNotChain("a function has no name");
  // A chain without "tool" gives no members here, which leaves `tool_name` empty and so makes
  // `IsTool` false.
  if (const JsonObject tool = object["tool"].Members(); !tool.IsEmpty()) {
    result->tool_name = tool["name"].Text();
    result->primary_input = tool["primaryInput"].Text();
  }
  // Properties are the members of one object, named by their keys. Variables are an array of
  // entries that carry their own names, so the array gives their order.
  for (const JsonMember& member : object["properties"].Members()) {
    FunctionProperty& property = result->properties.emplace_back(FunctionProperty{member.name, {}});
    RETURN_IF_FAILED(ValueFromJson(member.value, depth, property.value));
  }
  for (const JsonValue& entry : object["variables"].Elements()) {
    RasterVariable& variable = result->variables.emplace_back();
    variable.name = entry["name"].Text();
    variable.is_dataset = entry["isDataset"].AsBool().value_or(NamesDataByDefault(variable.name));
    RETURN_IF_FAILED(ValueFromJson(entry["value"], depth, variable.value));
  }
  function = std::move(result);
  return S_OK;
}

// Datasets and functions are wrapped in an object with one member, which lets the reader tell a
// dataset's location from plain text. An empty value becomes null and is read back as empty.
JsonValue ValueToJson(const FunctionValue& value) {
  switch (value.kind) {
    case FunctionValue::Kind::kEmpty:
      return nullptr;
    case FunctionValue::Kind::kText:
      return value.text;
    case FunctionValue::Kind::kNumber:
      return value.number;
    case FunctionValue::Kind::kBoolean:
      return value.boolean;
    case FunctionValue::Kind::kDataset:
      return JsonObject{{"dataset", value.dataset.Location()}};
    case FunctionValue::Kind::kFunction: {
      JsonObject nested;
      JsonValue parsed;
      // The nested chain is written as text and parsed again, because the writer yields text and
      // embedding that directly would give a JSON string instead of an object.
      if (SUCCEEDED(JsonValue::Parse(RasterFunctionToJson(*value.function), parsed))) nested = parsed.Members();
      return JsonObject{{"function", nested}};
    }
    case FunctionValue::Kind::kList: {
      JsonArray list;
      for (const FunctionValue& item : value.items) list.Add(ValueToJson(item));
      return list;
    }
  }
  return nullptr;
}

// Fills an element whose name the caller has already set, either the root or a nested child.
void FunctionToXml(const RasterFunction& function, XmlElement& element) {
  element.attributes.emplace_back("name", function.name);
  if (function.IsTool()) {
    XmlElement& tool = element.Add("Tool");
    tool.attributes = {{"name", function.tool_name}, {"primaryInput", function.primary_input}};
  }
  for (const FunctionProperty& property : function.properties) {
    XmlElement& holder = element.Add("Property");
    holder.attributes.emplace_back("name", property.name);
    ValueToXml(property.value, holder);
  }
  for (const RasterVariable& variable : function.variables) {
    XmlElement& holder = element.Add("Variable");
    holder.attributes.emplace_back("name", variable.name);
    // The flag is left out only when reading would give false anyway. A "DEM" that is no dataset
    // gets "false", or the reader would take it for one; a "ZFactor" that is no dataset gets no
    // attribute.
    if (variable.is_dataset || NamesDataByDefault(variable.name)) {
      holder.attributes.emplace_back("isDataset", variable.is_dataset ? "true" : "false");
    }
    ValueToXml(variable.value, holder);
  }
}

}  // namespace

// The first match wins when a name occurs twice. The pointer leads into this function's own
// vector, so it holds only while the function lives and its properties are not changed.
const FunctionValue* RasterFunction::Property(std::string_view property_name) const {
  for (const FunctionProperty& property : properties) {
    if (EqualsNoCase(property.name, property_name)) return &property.value;
  }
  return nullptr;
}

// Follows the same rules as `Property`: first match, null when there is none, and a pointer into
// the vector.
const RasterVariable* RasterFunction::Variable(std::string_view variable_name) const {
  for (const RasterVariable& variable : variables) {
    if (EqualsNoCase(variable.name, variable_name)) return &variable;
  }
  return nullptr;
}

// S_FALSE is a success code too, so a caller that must know whether the name was set compares with
// S_OK, as `FunctionChain::Value` does.
HRESULT RasterFunctionArguments::Get(std::string_view name, FunctionValue& value) const {
  for (const auto& [key, held] : values_) {
    if (EqualsNoCase(key, name)) {
      value = held;
      return S_OK;
    }
  }
  value = {};
  return S_FALSE;
}

// Replaces a value in place, which keeps names unique regardless of case. Setting "DEM" and then
// "dem" leaves one entry, still spelled "DEM" and in its first position, with the second value.
void RasterFunctionArguments::Set(std::string_view name, FunctionValue value) {
  for (auto& [key, held] : values_) {
    if (EqualsNoCase(key, name)) {
      held = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(name), std::move(value));
}

FunctionValue FunctionChain::Value(std::string_view name) const {
  FunctionValue value;
  // An argument that was set to an empty value also returns S_OK, so it hides the variable's own
  // value instead of falling back to it.
  if (arguments.Get(name, value) == S_OK) return value;
  if (function) {
    if (const RasterVariable* variable = function->Variable(name)) return variable->value;
  }
  return {};
}

HRESULT RasterFunctionFromXml(std::string_view xml, RasterFunctionPtr& function) {
  XmlElement root;
  if (FAILED(XmlElement::Parse(xml, root))) return FailNotChain("its XML cannot be read");
  return FunctionFromXml(root, 0, function);
}

HRESULT RasterFunctionFromJson(std::string_view json, RasterFunctionPtr& function) {
  JsonObject object;
  if (FAILED(JsonObject::Parse(json, object))) return FailNotChain("its JSON cannot be read");
  return FunctionFromJson(object, 0, function);
}

std::string RasterFunctionToXml(const RasterFunction& function) {
  XmlElement root;
  root.name = "RasterFunction";
  FunctionToXml(function, root);
  return root.ToString();
}

// "tool" and "properties" appear only when there is something in them, while "variables" is
// written even as an empty array.
std::string RasterFunctionToJson(const RasterFunction& function) {
  JsonObject object{{"name", function.name}};
  if (function.IsTool())
    object.Set("tool", JsonObject{{"name", function.tool_name}, {"primaryInput", function.primary_input}});
  if (!function.properties.empty()) {
    JsonObject properties;
    for (const FunctionProperty& property : function.properties)
      properties.Set(property.name, ValueToJson(property.value));
    object.Set("properties", properties);
  }
  JsonArray variables;
  for (const RasterVariable& variable : function.variables) {
    JsonObject entry{{"name", variable.name}};
    // The same rule as in the XML writer: the flag may be absent only where the reader's default
    // is false.
    if (variable.is_dataset || NamesDataByDefault(variable.name)) entry.Set("isDataset", variable.is_dataset);
    entry.Set("value", ValueToJson(variable.value));
    variables.Add(entry);
  }
  object.Set("variables", variables);
  return object.ToString(JsonStyle::kIndented);
}

namespace RasterUtil {

HRESULT LoadRasterFunction(std::string_view text, RasterFunctionPtr& function, RasterFunctionArguments& arguments) {
  // Cleared before anything is checked, so arguments of an earlier chain do not survive even a
  // failed load. Values found in the text end up in the function's variables, not here.
  arguments = {};
  std::string content = Trim(text);
  if (content.empty()) return FailNotChain("it is empty");
  // Trimming came first, so leading blanks do not hide the bracket or brace. Text that starts with
  // neither is taken for a path.
  if (!content.starts_with('<') && !content.starts_with('{')) {
    const FileSystemPath path(content);
    if (!path.IsFile()) return FailNotChain("it is neither XML, JSON nor the path of a file");
    // Opened as a regular file only, so that a pipe swapped in for it holds no reader.
    File file;
    RETURN_IF_FAILED(file.Open(path, File::Mode::kReadFile));
    int64_t size = 0;
    RETURN_IF_FAILED(file.Size(size));
    // The string is given the file's size up front because the read fills its buffer directly.
    content.assign(static_cast<size_t>(size), '\0');
    RETURN_IF_FAILED(file.ReadAt(0, content.data(), content.size()));
    content = Trim(content);
  }
  // Content that does not start with "<" goes to the JSON reader. That includes a file that holds
  // another path, since a path is followed only once.
  if (content.starts_with('<')) return RasterFunctionFromXml(content, function);
  return RasterFunctionFromJson(content, function);
}

}  // namespace RasterUtil
// Unlike the reader for chains, this one cannot fail and makes no datasets or nested functions. An
// object with a "dataset" member therefore stays text, and it becomes a reference only if the
// variable it is given for names data.
FunctionValue FunctionValueFromJson(const JsonValue& value) {
  switch (value.GetKind()) {
    case JsonValue::Kind::kNull:
      return {};
    case JsonValue::Kind::kString:
      return FunctionValue::Text(value.Text());
    case JsonValue::Kind::kBoolean:
      return {.kind = FunctionValue::Kind::kBoolean, .boolean = *value.AsBool()};
    case JsonValue::Kind::kInteger:
    case JsonValue::Kind::kDouble:
      return {.kind = FunctionValue::Kind::kNumber, .number = *value.AsDouble()};
    case JsonValue::Kind::kArray: {
      FunctionValue list{.kind = FunctionValue::Kind::kList};
      for (const JsonValue& item : value.Elements()) list.items.push_back(FunctionValueFromJson(item));
      return list;
    }
    case JsonValue::Kind::kObject:
      return FunctionValue::Text(value.ToString());
  }
  return {};
}

}  // namespace zandrel
