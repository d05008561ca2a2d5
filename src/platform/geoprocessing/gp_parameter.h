#pragma once

#include <optional>

#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

// "polygon"
std::string_view ShapeTypeName(GeometryType type);

// The fields of the features that a feature set parameter takes. A shape that comes without a spatial reference is
// taken to be in this one; a shape of another kind is refused.
struct FeatureSchema {
  std::string object_id_field;
  std::string shape_field;
  GeometryType shape_type = GeometryType::kPolygon;
  SpatialReference spatial_reference;
  std::vector<std::string> text_fields;

  // "OID, updateGeom (polygons, WGS 1984), Cached"
  std::string Describe() const;
  friend bool operator==(const FeatureSchema&, const FeatureSchema&) = default;
};

// What a parameter accepts. An empty domain accepts anything.
struct GPDomain {
  // Texts match without regard to case. For a list, each element must be one of them.
  std::vector<GPData> choices;
  std::vector<std::string> labels;           // None, or what to show for each choice.
  std::vector<std::string> file_extensions;  // With the dot.
  // The words that stand for a boolean, besides "true" and "false".
  std::string true_keyword;
  std::string false_keyword;
  std::optional<FeatureSchema> features;
};

// From "A, B, C".
GPDomain MakeValueListDomain(std::string_view comma_separated);
GPDomain MakeValueListDomain(const std::vector<std::string>& texts);
GPDomain MakeValueListDomain(const std::vector<double>& numbers);
GPDomain MakeBooleanDomain(std::string true_keyword, std::string false_keyword);
GPDomain MakeFileDomain(std::vector<std::string> extensions);
GPDomain MakeFeatureDomain(FeatureSchema schema);

enum class GPDirection { kInput = 0, kOutput = 1 };
enum class GPParameterKind { kRequired = 0, kOptional = 1, kDerived = 2 };

struct GPParameterInfo {
  std::string name;
  std::string display_name;
  GPDirection direction = GPDirection::kInput;
  GPParameterKind kind = GPParameterKind::kRequired;
  GPDomain domain;
  bool enabled = true;              // A disabled parameter is not validated.
  std::string default_environment;  // The environment setting that stands in for a missing value.
  // Hints for a host that shows a dialog.
  std::string category;
  std::optional<int> display_order;
  std::optional<GUID> control_class;
  std::vector<std::string> dependencies;
};

// One parameter with its current value. The same objects go through validation and execution.
struct IGPParameter : IUnknown {
  static constexpr GUID kIid = "{40EF6D06-4E62-4B3D-98E6-85F7A0607730}"_guid;

  virtual GPParameterInfo& Info() = 0;
  virtual IGPValue& Value() = 0;

  // Whether the user has changed the value. A tool clears the mark when it has taken note of the change.
  virtual bool IsAltered() const = 0;
  virtual void SetAltered(bool altered) = 0;
  // Whether the value has been through a validation since it was last handed in. A tool's `UpdateParameters` sees
  // what the user changed since the last validation as altered and not validated.
  virtual bool IsValidated() const = 0;
  virtual void SetValidated(bool validated) = 0;

  // How the host hands in a value. It marks the parameter as altered, and takes the keywords of a boolean.
  virtual HRESULT SetUserValue(const GPData& data) = 0;
  // Whether the value is still the one handed in. Only such a value is held against the domain.
  virtual bool HoldsUserValue() const = 0;

  // The value as a user may see it: a boolean as its keyword, a hidden value as asterisks.
  virtual std::string DisplayText() = 0;
};

ComPtr<IGPParameter> NewGPParameter(GPParameterInfo info, ComPtr<IGPValue> value);

}  // namespace zandrel
