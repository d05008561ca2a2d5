#include "platform/geoprocessing/gp_value.h"

#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geoprocessing/feature_set_io.h"

namespace zandrel {
namespace {

constexpr std::string_view kConnectionFileEnd = ".json/";

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

std::string NumbersToText(const std::vector<double>& numbers, std::string_view separator) {
  std::vector<std::string> texts;
  texts.reserve(numbers.size());
  for (const double number : numbers) texts.push_back(ValueToUSString(number));
  return Join(texts, separator);
}

std::string ExtentToText(const Envelope& extent) {
  if (extent.IsEmpty()) return {};
  std::vector<double> numbers{extent.xmin, extent.ymin, extent.xmax, extent.ymax};
  if (const int wkid = extent.spatial_reference.Wkid()) numbers.push_back(wkid);
  return NumbersToText(numbers, " ");
}

std::optional<std::vector<double>> ParseNumbers(std::string_view text, char separator) {
  std::vector<double> numbers;
  for (const std::string& piece : DelimitedList(text, separator)) {
    const std::optional<double> number = ParseDouble(piece);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

template <class T>
HRESULT Take(std::optional<T> value, std::string_view expected, GPData& data) {
  if (!value) return Fail(E_INVALIDARG, "The value must be {}.", expected);
  data = std::move(*value);
  return S_OK;
}

std::optional<Point> ParsePoint(std::string_view text) {
  const auto numbers = ParseNumbers(text, ' ');
  if (!numbers || numbers->size() != 2) return std::nullopt;
  return Point{(*numbers)[0], (*numbers)[1]};
}

std::optional<Envelope> ParseExtent(std::string_view text) {
  Envelope extent;
  if (text.starts_with('{')) {
    JsonObject json;
    if (FAILED(JsonObject::Parse(text, json)) || FAILED(FromJson(json, extent))) return std::nullopt;
    return extent;
  }
  const std::vector<double> numbers = ParseNumbers(text, ' ').value_or(std::vector<double>());
  if (numbers.size() != 4 && numbers.size() != 5) return std::nullopt;
  extent = {numbers[0], numbers[1], numbers[2], numbers[3]};
  if (numbers.size() == 5) {
    const std::optional<int> wkid = JsonValue(numbers[4]).AsInt();
    if (!wkid || FAILED(SpatialReference::FromWkid(*wkid, extent.spatial_reference))) return std::nullopt;
  }
  if (extent.IsEmpty()) return std::nullopt;
  return extent;
}

// A server named by its URL has its server objects under its services URL: "http://h/x/services/City/Roads.MapServer".
// Its REST URLs ("/rest/services/...") and SOAP URLs (".../Roads/MapServer") stay texts.
GPData ParseServerObjectUrl(const std::string& text) {
  constexpr std::string_view kServices = "/services/";
  const size_t services = text.find(kServices);
  if (services == std::string::npos || Contains(text, "/rest/services/")) return text;
  const std::string path = text.substr(services + kServices.size());
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0 || path.find_first_of("?#") != std::string::npos) return text;
  const std::string type = path.substr(dot + 1);
  if (type.empty() || Contains(type, "/")) return text;
  return ServerObjectValue{text.substr(0, services + kServices.size() - 1), path.substr(0, dot), type};
}

GPData ParseService(const std::string& text) {
  if (IsUrl(text)) return ParseServerObjectUrl(text);
  const size_t file_end = text.find(kConnectionFileEnd);
  if (file_end == std::string::npos) return text;
  const size_t name_start = file_end + kConnectionFileEnd.size();
  const size_t dot = text.rfind('.');
  if (dot <= name_start) return text;
  return ServerObjectValue{text.substr(0, name_start - 1), text.substr(name_start, dot - name_start),
                           text.substr(dot + 1)};
}

HRESULT ParseData(const std::string& text, GPDataType type, GPData& data) {
  switch (type) {
    case GPDataType::kLong:
      return Take(JsonValue(text).AsInt(), "a whole number of at most 32 bits", data);
    case GPDataType::kDouble:
      return Take(ParseDouble(text), "a number", data);
    case GPDataType::kBoolean:
      return Take(ParseBoolean(text), "true or false", data);
    case GPDataType::kPoint:
      return Take(ParsePoint(text), "a point, \"x y\"", data);
    case GPDataType::kExtent:
      return Take(ParseExtent(text), "an extent, \"xmin ymin xmax ymax\", followed by a known WKID or by nothing",
                  data);
    case GPDataType::kDoubleList:
      return Take(ParseNumbers(text, ';'), "numbers joined by \";\"", data);
    case GPDataType::kStringList:
      data = DelimitedList(text, ';');
      return S_OK;
    case GPDataType::kFeatureSet:
      return ReadFeatureSet(text, data.emplace<FeatureSet>());
    case GPDataType::kService:
      data = ParseService(text);
      return S_OK;
    default:
      data = text;
      return S_OK;
  }
}

// The types whose text form would lose something.
bool IsKeptAsItIs(const GPData& data, GPDataType type) {
  return (type == GPDataType::kExtent && std::holds_alternative<Envelope>(data)) ||
         (type == GPDataType::kStringList && std::holds_alternative<std::vector<std::string>>(data)) ||
         (type == GPDataType::kFeatureSet && std::holds_alternative<FeatureSet>(data));
}

class GPValue final : public ComObject<IGPValue> {
 public:
  explicit GPValue(GPDataType type) : type_(type) {}

  GPDataType DataType() const override { return type_; }
  const GPData& Data() const override { return data_; }
  HRESULT SetData(const GPData& data) override { return ConvertData(data, type_, data_); }

 private:
  GPDataType type_;
  GPData data_;
};

}  // namespace

bool IsEmpty(const GPData& data) {
  return std::visit(Overloaded{
                        [](std::monostate) { return true; },
                        [](const std::string& text) { return text.empty(); },
                        [](const Envelope& extent) { return extent.IsEmpty(); },
                        [](const std::vector<std::string>& list) { return list.empty(); },
                        [](const std::vector<double>& list) { return list.empty(); },
                        [](const FeatureSet& set) { return set.features.empty(); },
                        [](const auto&) { return false; },
                    },
                    data);
}

std::string ToText(const GPData& data) {
  if (IsEmpty(data)) return {};
  return std::visit(
      Overloaded{
          [](std::monostate) { return std::string(); },
          [](Point point) {
            return NumbersToText({point.x, point.y}, " ");
          },
          [](const Envelope& extent) { return ExtentToText(extent); },
          [](const std::vector<std::string>& list) { return Join(list, ";"); },
          [](const std::vector<double>& list) { return NumbersToText(list, ";"); },
          [](const FeatureSet& set) { return ToJson(set).ToString(); },
          [](const ServerObjectValue& s) { return fmt::format("{}/{}.{}", s.connection_file, s.name, s.type); },
          [](const auto& scalar) { return JsonValue(scalar).Text(); },
      },
      data);
}

HRESULT ConvertData(const GPData& data, GPDataType type, GPData& converted) {
  GPData result;
  if (IsKeptAsItIs(data, type)) {
    result = data;
  } else if (!IsEmpty(data)) {
    RETURN_IF_FAILED(ParseData(ToText(data), type, result));
  }
  converted = std::move(result);
  return S_OK;
}

JsonValue DataToJson(const GPData& data) {
  return std::visit(Overloaded{
                        [](std::monostate) { return JsonValue(); },
                        [](int number) { return JsonValue(number); },
                        [](double number) { return JsonValue(number); },
                        [](bool boolean) { return JsonValue(boolean); },
                        [](const Envelope& extent) { return JsonValue(ToJson(extent)); },
                        [](const FeatureSet& set) { return JsonValue(ToJson(set)); },
                        [](const std::vector<std::string>& list) {
                          JsonArray array;
                          for (const std::string& text : list) array.Add(text);
                          return JsonValue(array);
                        },
                        [&](const auto&) { return JsonValue(ToText(data)); },
                    },
                    data);
}

HRESULT DataFromJson(const JsonValue& json, GPDataType type, GPData& data) {
  const bool is_list = type == GPDataType::kStringList || type == GPDataType::kDoubleList;
  if (is_list && json.GetKind() == JsonValue::Kind::kArray) {
    std::vector<std::string> texts;
    for (const JsonValue& element : json.Elements()) texts.push_back(element.AsString().value_or(element.ToString()));
    return ConvertData(texts, type, data);
  }
  // This is how `DataToJson` sends a feature set that was never filled.
  const bool is_blank_set = type == GPDataType::kFeatureSet && json == JsonValue(ToJson(FeatureSet()));
  if (json.IsNull() || is_blank_set) return ConvertData({}, type, data);
  return ConvertData(json.AsString().value_or(json.ToString()), type, data);
}

std::string_view DataTypeName(GPDataType type) {
  switch (type) {
    case GPDataType::kString:
      return "string";
    case GPDataType::kHiddenString:
      return "hidden string";
    case GPDataType::kLong:
      return "long";
    case GPDataType::kDouble:
      return "double";
    case GPDataType::kBoolean:
      return "boolean";
    case GPDataType::kPoint:
      return "point";
    case GPDataType::kExtent:
      return "extent";
    case GPDataType::kStringList:
      return "string list";
    case GPDataType::kDoubleList:
      return "double list";
    case GPDataType::kFeatureSet:
      return "feature set";
    case GPDataType::kService:
      return "service";
    case GPDataType::kFile:
      return "file";
    case GPDataType::kFolder:
      return "folder";
    case GPDataType::kMap:
      return "map";
    case GPDataType::kCacheDataset:
      return "cache dataset";
    case GPDataType::kWebLayer:
      return "web layer";
  }
  return "unknown";
}

ComPtr<IGPValue> NewGPValue(GPDataType type) { return MakeComObject<GPValue>(type); }

}  // namespace zandrel
