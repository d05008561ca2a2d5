#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/field.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/envelope.h"

namespace zandrel {
// Readers of one member that leave the target as it was when the member is absent, of another kind, or (for text)
// empty, or (for an object or an array) null.
void ReadJsonString(const JsonObject& json, std::string_view key, std::string& target);
void ReadJsonObject(const JsonObject& json, std::string_view key, std::optional<JsonObject>& target);
void ReadJsonArray(const JsonObject& json, std::string_view key, JsonArray& target);

// The platform's map server has a layer description of the same name. These live in a namespace of their own so that
// the library, which links both, holds one definition of each.
inline namespace publish_records {

// The definition of one hosted feature layer, as publish parameters, feature collections and generate results carry
// it. A new one is a valid editable point layer. Copies share their JSON members (templates, drawing info and the
// like), as handles do, and their fields and extent are copied.
class LayerInfo {
 public:
  LayerInfo();
  virtual ~LayerInfo() = default;
  LayerInfo(const LayerInfo&) = default;
  LayerInfo& operator=(const LayerInfo&) = default;

  // Fails only when the fields cannot be written, and then hands out nothing.
  virtual HRESULT WriteJson(JsonObject& json) const;
  // S_FALSE without a document. Members that are absent or of another kind change nothing.
  virtual HRESULT ReadJson(const JsonObject* json);

  // Appends the "New Feature" template of the fields; nothing while there are none.
  void BuildTemplates();
  // The fixed look of the layer's geometry type, for results that must look the same each time.
  void SetDefaultDrawingInfo();
  // A layer of that name over the feature class, whose extent goes into `target` when one is given.
  HRESULT InitFromFeatureClass(const std::string& layer_name, Table& feature_class, const SpatialReference* target);

  // {"renderer"}: one symbol of a random colour for the geometry type.
  static HRESULT CreateDefaultRenderer(int geometry_type, JsonObject& drawing_info);
  // Without the shape field.
  static HRESULT FieldsToJson(const Fields& fields, JsonArray& json);
  // In any case; a name that is not known is a point.
  static int GeometryTypeFromName(std::string_view name);
  static std::string_view GeometryTypeName(int geometry_type);

  int id = 0;
  std::string name;
  std::string type;
  std::string description;
  std::string copyrightText;
  bool defaultVisibility = true;
  JsonArray relationships;
  bool isDataVersioned = false;
  bool supportsRollbackOnFailureParameter = true;
  bool supportsAdvancedQueries = true;
  bool supportsValidateSQL = true;
  bool supportsCalculate = true;
  std::optional<JsonObject> advancedQueryCapabilities;
  int geometryType = 1;
  std::optional<JsonObject> drawingInfo;
  bool hasM = false;
  bool hasZ = false;
  std::optional<JsonObject> timeInfo;
  bool allowGeometryUpdates = true;
  bool hasAttachments = false;
  bool supportsApplyEditsWithGlobalIds = true;
  int htmlPopupType = 0;
  std::string objectIdField;
  std::string globalIdField;
  std::string displayField;
  std::string typeIdField;
  std::optional<JsonObject> dateFieldsTimeReference;
  JsonArray types;
  JsonArray templates;
  bool useStandardizedQueries = true;
  int maxRecordCount = 1000;
  bool hasStaticData = false;
  std::string supportedQueryFormats = "JSON";
  bool enableZDefaults = false;
  double zDefault = 0;
  std::string capabilities = "Create,Delete,Query,Update,Editing";
  double minScale = 0;
  double maxScale = 0;
  std::optional<Envelope> extent;
  bool supportsCoordinatesQuantization = false;
  bool supportsAttachmentsByUploadId = true;
  std::optional<Fields> fields;

 private:
  JsonObject NewFeatureTemplate() const;
  // The members that a layer's JSON gives in a form of their own; each is left as it is when the JSON has none.
  void ReadGeometryType(const JsonObject& json);
  void ReadExtent(const JsonObject& json);
  void ReadPopupType(const JsonObject& json);
  void ReadFields(const JsonObject& json);
};

// The layer of a CSV item.
class LayerInfoCsv : public LayerInfo {};

// The layer of a shapefile or a feature collection, which also writes its scale range and extent.
class LayerInfoShp : public LayerInfo {
 public:
  HRESULT WriteJson(JsonObject& json) const override;
};

}  // namespace publish_records
}  // namespace zandrel
