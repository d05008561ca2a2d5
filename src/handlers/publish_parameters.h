#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handlers/layer_info.h"
#include "platform/framework/data/json.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// Where the rows of a table get their locations: nowhere ("none"), from coordinate fields ("coordinates") or from
// addresses ("address"), the type compared without case.
struct LocationInfo {
  LocationInfo();

  // E_POINTER without a document; a source spatial reference that cannot be read is a failure.
  HRESULT ReadJson(const JsonObject* json);
  // Adds the members of the location type to `json`.
  HRESULT WriteJson(JsonObject& json) const;
  // One field of grid references ("MGRS" or "USNG") rather than a latitude and a longitude field.
  bool IsGridReference() const;

  std::string locationType = "none";
  bool multiFieldAddress = true;  // The address is given field by field rather than by one template.
  std::string addressTemplate;
  std::string sourceCountry;
  std::string sourceLocale;
  std::string geocodeServiceUrl;
  std::optional<JsonObject> addressFields;
  std::optional<JsonObject> standardizedFieldNames;
  std::string latitudeFieldName;
  std::string longitudeFieldName;
  std::string coordinateFieldName;
  std::string coordinateFieldType;
  SpatialReference sourceSR;  // Geographic WGS 84 unless the document gives another.
};

// One sheet of a workbook: a layer with locations of its own.
class LayerInfoExcelSheet : public LayerInfo {
 public:
  HRESULT WriteJson(JsonObject& json) const override;
  HRESULT ReadJson(const JsonObject* json) override;

  LocationInfo location;
  int excelSheetId = -1;
  std::string excelSheetName;
};

// The portal's publish parameters of an item that becomes a hosted feature service, with one kind for each type of
// item. Reading twice merges: what the second document lacks keeps the value of the first.
class PublishParameters {
 public:
  PublishParameters();
  virtual ~PublishParameters() = default;

  // Fails with nothing handed out when a spatial reference or the fields cannot be written.
  virtual HRESULT WriteJson(JsonObject& json) const;
  // E_INVALIDARG without a document. A target spatial reference that cannot be read fails the reading at once.
  virtual HRESULT ReadJson(const JsonObject* json);
  // The fixed look of each layer's geometry type.
  virtual void SetDefaultDrawingInfo() = 0;

  std::string type;
  std::string name;
  std::string sourceUrl;
  int maxRecordCount = 1000;
  SpatialReference targetSR;  // Web Mercator unless the document gives another.
  std::optional<JsonObject> editorTrackingInfo;
};

class PublishParametersCsv : public PublishParameters {
 public:
  PublishParametersCsv() { type = "csv"; }
  HRESULT WriteJson(JsonObject& json) const override;
  HRESULT ReadJson(const JsonObject* json) override;
  void SetDefaultDrawingInfo() override { layer.SetDefaultDrawingInfo(); }

  LocationInfo location;
  LayerInfoCsv layer;
  std::string columnDelimiter;
};

class PublishParametersShp : public PublishParameters {
 public:
  PublishParametersShp();
  HRESULT WriteJson(JsonObject& json) const override;
  HRESULT ReadJson(const JsonObject* json) override;
  void SetDefaultDrawingInfo() override { layer.SetDefaultDrawingInfo(); }
  // The name and the layer of the feature class, in the target spatial reference.
  HRESULT SetLayerInfoFromFeatureClass(Table* feature_class);

  LayerInfoShp layer;
};

class PublishParametersExcelWorkbook : public PublishParameters {
 public:
  PublishParametersExcelWorkbook() { type = "excel"; }
  HRESULT WriteJson(JsonObject& json) const override;
  // The sheets of "layers" are appended to those that the record has.
  HRESULT ReadJson(const JsonObject* json) override;
  void SetDefaultDrawingInfo() override;

  std::vector<LayerInfoExcelSheet> sheets;
};

}  // namespace zandrel
