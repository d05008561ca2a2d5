#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/framework/data/json.h"
#include "platform/geometry/geometry.h"

namespace zandrel {

enum class GPDataType {
  kString,
  kHiddenString,  // A password or token: never shown or logged.
  kLong,
  kDouble,
  kBoolean,
  kPoint,
  kExtent,
  kStringList,  // A multi-value or a one-column value table.
  kDoubleList,
  kFeatureSet,
  kService,  // A `ServerObjectValue`, or the text of a service URL.
  // These hold text.
  kFile,
  kFolder,
  kMap,
  kCacheDataset,
  kWebLayer,
};

// Shapes that travel with a job. Each keeps its own spatial reference.
struct FeatureSet {
  struct Feature {
    int64_t object_id = 0;
    Geometry shape;

    friend bool operator==(const Feature&, const Feature&) = default;
  };

  std::vector<Feature> features;

  static FeatureSet Of(Geometry shape) { return {{{1, std::move(shape)}}}; }
  friend bool operator==(const FeatureSet&, const FeatureSet&) = default;
};

// A service picked from a server connection. Its text is "<connection file>.json/[<folder>/]<name>.<type>".
struct ServerObjectValue {
  std::string connection_file;
  std::string name;  // With its folder: "City/Roads".
  std::string type;

  friend bool operator==(const ServerObjectValue&, const ServerObjectValue&) = default;
};

// What a value holds. The inputs of a job are a list of these: `{"Roads:MapServer", 4, extent}`.
using GPData = std::variant<std::monostate, std::string, int, double, bool, Point, Envelope, std::vector<std::string>,
                            std::vector<double>, FeatureSet, ServerObjectValue>;

// True for no value, and for an empty text, extent, list or feature set.
bool IsEmpty(const GPData& data);

// A list is joined by ";", a point is "x y", an extent "xmin ymin xmax ymax [wkid]", and a feature set is its JSON.
std::string ToText(const GPData& data);

// Makes `data` what a parameter of `type` holds, reading it from its text where the two differ. A feature set is also
// read from a GeoJSON file or the path of a dataset. E_INVALIDARG, saying what was expected, when it cannot be.
HRESULT ConvertData(const GPData& data, GPDataType type, GPData& converted);

// The form in which values travel to and from a job. Nothing is lost on the way.
JsonValue DataToJson(const GPData& data);
HRESULT DataFromJson(const JsonValue& json, GPDataType type, GPData& data);

// "string", "long", "extent" and so on.
std::string_view DataTypeName(GPDataType type);

struct IGPValue : IUnknown {
  static constexpr GUID kIid = "{92EE08B6-C757-4178-803C-67CD665AC801}"_guid;

  virtual GPDataType DataType() const = 0;
  virtual const GPData& Data() const = 0;
  // Converts to the value's own type; after a failure the value is as it was.
  virtual HRESULT SetData(const GPData& data) = 0;
};

ComPtr<IGPValue> NewGPValue(GPDataType type);

}  // namespace zandrel
