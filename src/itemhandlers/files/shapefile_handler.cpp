/*
 * Unpacks an archive of shapefiles and describes it for publishing, returns it as a feature
 * collection, or stages and publishes it as a feature or scene service. Initialization has to come
 * first, because the later calls find the shapefiles by walking the work folder it unpacks into.
 * Parameters start from what the first shapefile says of itself and are then overlaid with what
 * the caller sent. Projection works on the files themselves: a projected copy replaces the
 * shapefile under the same name, so collected dataset names stay good, but tables opened earlier
 * have to be released before it.
 */
#include "itemhandlers/files/shapefile_handler.h"

#include "handlers/layer_info.h"
#include "handlers/overwrite_builders.h"
#include "handlers/publish_parameters.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/dataset_rename.h"
#include "platform/geometry/geometry_json.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr char kNoShapefile[] = "No shape file found.";

// Leaves out geodatabase folders and the __MACOSX folder that macOS adds to archives. The end of
// the path catches that folder itself, and the two searches catch what lies beneath it, with
// either separator.
bool IsPassedOver(const FileSystemPath& folder) {
  if (EqualsNoCase(folder.Extension(), ".gdb")) return true;
  const std::string& path = folder.Text();
  return path.ends_with("__MACOSX") || FindNoCase(path, "/__MACOSX/") != std::string::npos ||
         FindNoCase(path, "\\__MACOSX\\") != std::string::npos;
}

// Both failures end in one message and the code E_UNEXPECTED. Whether the table has shapes is not
// checked here.
HRESULT OpenFeatureClass(const HandlerDatasetName& name, TablePtr& table) {
  WorkspacePtr workspace;
  if (FAILED(Workspace::Open(WorkspaceKind::kShapefile, name.workspace, workspace)) ||
      FAILED(workspace->OpenTable(name.name.name, table))) {
    return Fail(E_UNEXPECTED, "The shapefile {} cannot be opened.", name.name.name);
  }
  return S_OK;
}

// The first shapefile of the work folder, or "No shape file found.".
HRESULT FirstShapefile(const FileSystemPath& folder, DatasetNameSet& names, TablePtr& first) {
  // A work folder that is passed over also succeeds, with no names, and so ends in the same
  // message as one without shapefiles. If the first name is not a feature class, no later one is
  // tried.
  RETURN_IF_FAILED(ShapefileHandler::CollectShapefileNames(folder, names));
  if (names.empty()) return PortalFileHandler::SetErrorInfo(E_INVALIDARG, kNoShapefile);
  RETURN_IF_FAILED(OpenFeatureClass(*names.begin(), first));
  if (!first->IsFeatureClass()) return PortalFileHandler::SetErrorInfo(E_INVALIDARG, kNoShapefile);
  return S_OK;
}

// The fallback is static because a reference to it is returned.
const ServerMsgMgr& MessagesOr(const ServerMsgMgr* messages) {
  static const ServerMsgMgr none;
  return messages ? *messages : none;
}

}  // namespace

HRESULT ShapefileHandler::Init(const PortalHandlerInitParams& params) {
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  if (FAILED(ExtractZip(data_file_path_, work_folder_))) {
    return SetErrorInfo(E_FAIL, WithReason("Unable to extract shape file from archive."));
  }
  return S_OK;
}

// Adds the folder's own feature classes and then those of its subfolders to one set, which is not
// cleared here. A passed-over folder gives S_FALSE, a success, so the walk goes on with the next
// entry, while a failure in a subfolder ends the whole walk.
HRESULT ShapefileHandler::CollectShapefileNames(const FileSystemPath& folder, DatasetNameSet& names) {
  if (IsPassedOver(folder)) return S_FALSE;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kShapefile, folder, workspace, WorkspaceAccess::kReadOnly));
  RETURN_IF_FAILED(AddDatasetNamesOfType(*workspace, DatasetType::kFeatureClass, names));
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(folder.List(entries));
  for (const FileSystemPath& entry : entries) {
    if (entry.IsDirectory()) RETURN_IF_FAILED(CollectShapefileNames(entry, names));
  }
  return S_OK;
}

// Describes only the first shapefile, however many there are. The result is emptied at the start
// and filled at the end, so a failure in between leaves it empty.
HRESULT ShapefileHandler::Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>&,
                                  JsonObject& result) {
  result = {};
  const JsonValue& uniform = analyze_parameters["useUniformResponse"];
  // Only a JSON boolean counts; the text "true" is taken as false.
  const bool use_uniform_response = uniform.IsBoolean() && *uniform.AsBool();
  DatasetNameSet names;
  TablePtr first;
  RETURN_IF_FAILED(FirstShapefile(work_folder_, names, first));
  JsonArray records;
  RETURN_IF_FAILED(SerializeRecordSetToJson(*first, records));
  PublishParametersShp parameters;
  parameters.name = first->Name();
  RETURN_IF_FAILED(parameters.layer.InitFromFeatureClass(parameters.name, *first, &parameters.targetSR));
  if (use_uniform_response) parameters.layer.SetDefaultDrawingInfo();
  JsonObject written;
  RETURN_IF_FAILED(parameters.WriteJson(written));
  JsonObject answer{{"publishParameters", written}, {"records", records}};
  // The size of an archive can pass 2 GiB.
  if (data_file_path_.IsFile()) answer.Set("fileSize", data_file_path_.FileSize());
  result = answer;
  return S_OK;
}

HRESULT ShapefileHandler::BuildGeneratePublishParameters(Table& feature_class, const JsonObject* input,
                                                         JsonObject& parameters) {
  PublishParametersShp record;
  RETURN_IF_FAILED(record.SetLayerInfoFromFeatureClass(&feature_class));
  // The qualified call reads the base class's part alone, and the layer is read on its own below.
  // Input that cannot be read is no failure: the work goes on with what the record holds.
  if (input != nullptr && SUCCEEDED(record.PublishParameters::ReadJson(input))) {
    if (const std::optional<JsonObject> layer = (*input)["layerInfo"].AsObject()) {
      IgnoreFailure(record.layer.ReadJson(&*layer));
    }
  }
  // The failures tolerated above may have left an error text, which must not pass for the reason
  // of a later failure.
  ClearErrorInfo();
  JsonObject written;
  RETURN_IF_FAILED(record.PublishParameters::WriteJson(written));
  JsonObject layer;
  RETURN_IF_FAILED(record.layer.WriteJson(layer));
  written.Set("layerInfo", layer);

  const JsonObject none;
  const JsonObject& from = input ? *input : none;
  // Writes the key whether or not the input has it: an absent value, or one that is not a boolean,
  // becomes false. Together with the two numbers, which default to 0 and -2, the result has all
  // six settings.
  const auto flag = [&](std::string_view key) {
    const JsonValue& value = from[key];
    written.Set(key, value.IsBoolean() && *value.AsBool());
  };
  flag("enforceInputFileSizeLimit");
  flag("enforceOutputJsonSizeLimit");
  flag("generalize");
  written.Set("maxAllowableOffset", from["maxAllowableOffset"].AsDouble().value_or(0));
  flag("reducePrecision");
  written.Set("numberOfDigitsAfterDecimal", from["numberOfDigitsAfterDecimal"].AsInt().value_or(-2));
  parameters = written;
  return S_OK;
}

// The table goes in as the source and comes out as the projected one. S_FALSE means that the
// references already match: no file was touched and the table passed in is still open.
HRESULT ShapefileHandler::ProjectShapefile(const JsonObject& publish_parameters, TablePtr& feature_class) {
  const std::optional<JsonObject> target_json = publish_parameters["targetSR"].AsObject();
  if (!target_json) return SetErrorInfo(E_UNEXPECTED, "Publish parameters has no targetSR");
  const SpatialReference source = feature_class->GetGeometryDef().spatial_reference;
  if (source.IsUnknown()) return SetErrorInfo(E_INVALIDARG, "Shapefile has no projection information.");
  SpatialReference target;
  RETURN_IF_FAILED(FromJson(*target_json, target));
  if (source == target) return S_FALSE;

  // The shapefile steps aside under a name of the moment, and its copy takes its name.
  WorkspacePtr workspace = feature_class->GetWorkspace().shared_from_this();
  // Name, fields and workspace are taken now, because the table is released before the rename.
  const std::string name = feature_class->Name();
  // Fourteen digits of UTC time follow the name, so "roads" waits under "roads" plus those digits
  // while its copy is made as "roads".
  const std::string aside = name + FormatUtc(UtcNow(), "%Y%m%d%H%M%S");
  Fields fields = feature_class->GetFields();
  feature_class.reset();
  RETURN_IF_FAILED(RenameDataset(*workspace, name, aside));
  TablePtr original;
  RETURN_IF_FAILED(workspace->OpenTable(aside, original));
  for (Field& field : fields) {
    // Only the reference of the geometry field changes; the copy is asked for with otherwise the
    // same fields.
    if (field.type == FieldType::kGeometry) field.geometry.spatial_reference = target;
  }
  ConversionResult converted;
  RETURN_IF_FAILED(ConvertTable(*original, *workspace, name, {.fields = fields}, converted));
  // One rejected row is enough to fail, since the copy would otherwise replace the shapefile with
  // features missing.
  if (!converted.rejected_rows.empty()) {
    return SetErrorInfo(E_FAIL, "Failed projecting the shape file. At least one feature is invalid.");
  }
  converted.table.reset();
  // Reached only when the copy is complete, so until here the unprojected data still exists under
  // its other name.
  RETURN_IF_FAILED(original->Delete());
  original.reset();
  TablePtr projected;
  // Opening by name also confirms that the copy stands where the original stood.
  if (FAILED(workspace->OpenTable(name, projected))) return Fail(E_UNEXPECTED, "The projected {} is missing.", name);
  feature_class = projected;
  return S_OK;
}

// Projects each shapefile in place. The caller can go on using the same names afterwards, and
// those already in the target reference pass through as S_FALSE.
HRESULT ShapefileHandler::ProjectShapefiles(const JsonObject& publish_parameters, const DatasetNameSet& names) {
  for (const HandlerDatasetName& name : names) {
    TablePtr table;
    RETURN_IF_FAILED(OpenFeatureClass(name, table));
    if (!table->IsFeatureClass()) return Fail(E_UNEXPECTED, "{} is not a feature class.", name.name.name);
    RETURN_IF_FAILED(ProjectShapefile(publish_parameters, table));
  }
  return S_OK;
}

HRESULT ShapefileHandler::Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                   std::string& result) {
  static constexpr ServerLogger log("Generate");
  result.clear();
  DatasetNameSet names;
  TablePtr first;
  RETURN_IF_FAILED(FirstShapefile(work_folder_, names, first));
  JsonObject parameters;
  RETURN_IF_FAILED(BuildGeneratePublishParameters(*first, &publish_parameters, parameters));
  // The projection below may rename this very shapefile, so the table must not stay open on it.
  first.reset();
  bool exceeded = false;
  // Counted before projecting, so a set that is too large fails without its files being rewritten.
  RETURN_IF_FAILED(CheckRecordLimit(names, GenerateRowLimit(parameters), exceeded));
  if (exceeded) return MessagesOr(messages_).ReportError(E_FAIL, log, Message::kTooManyRecords);

  // A single shapefile gives its result straight from its projected table. Several are all
  // projected on disk first and opened afterwards, so the tables collected for the layers are the
  // projected ones.
  if (names.size() == 1) {
    TablePtr table;
    RETURN_IF_FAILED(OpenFeatureClass(*names.begin(), table));
    RETURN_IF_FAILED(ProjectShapefile(parameters, table));
    return BuildGenerateResult(parameters, *table, -1, -1, result);
  }
  RETURN_IF_FAILED(ProjectShapefiles(parameters, names));
  std::vector<TablePtr> feature_classes;
  RETURN_IF_FAILED(FilterDatasets(names, feature_classes));
  return AddFeatureCollectionLayers(parameters, std::move(feature_classes), result);
}

HRESULT ShapefileHandler::StageLocalPath(JsonObject& publish_parameters, const JsonObject* publish_options,
                                         FileSystemPath& service_definition) {
  static constexpr ServerLogger log("ShapefileHandler::StageLocalPath");
  service_definition = {};
  DatasetNameSet names;
  RETURN_IF_FAILED(CollectShapefileNames(work_folder_, names));
  if (names.empty()) return SetErrorInfo(E_INVALIDARG, kNoShapefile);
  // The conditional yields a temporary either way, and binding it to a const reference keeps it
  // alive to the end of the method.
  const JsonValue& overwrite = publish_options ? (*publish_options)["overwrite"] : JsonValue();
  // An overwrite is staged from the caller's parameters as they came, without the defaults that
  // are drawn from the first shapefile below.
  if (EqualsNoCase(output_type_, "FeatureService") && overwrite.IsBoolean() && *overwrite.AsBool()) {
    return StageFSDatasetsOverwrite(publish_parameters, names, service_definition);
  }

  PublishParametersShp record;
  TablePtr first;
  RETURN_IF_FAILED(OpenFeatureClass(*names.begin(), first));
  if (!first->IsFeatureClass()) return SetErrorInfo(E_INVALIDARG, kNoShapefile);
  record.name = first->Name();
  RETURN_IF_FAILED(record.layer.InitFromFeatureClass(record.name, *first, &record.targetSR));
  first.reset();
  // Read over the defaults from the first shapefile, so parameters without a "layerInfo" leave the
  // layer as the shapefile gave it.
  if (SUCCEEDED(record.PublishParameters::ReadJson(&publish_parameters))) {
    if (const std::optional<JsonObject> layer = publish_parameters["layerInfo"].AsObject()) {
      IgnoreFailure(record.layer.ReadJson(&*layer));
    }
  }
  ClearErrorInfo();
  JsonObject merged;
  // The merge goes into an object of its own and leaves publish_parameters unchanged. An empty
  // object is treated as a failure too.
  if (FAILED(record.WriteJson(merged)) || merged.IsEmpty()) {
    log.Error("Failed to merge input publishParameters.");
    return E_FAIL;
  }

  if (EqualsNoCase(output_type_, "FeatureService")) {
    log.Detail("Staging a feature service");
    return StageFSDatasets(merged, names, service_definition);
  }
  if (EqualsNoCase(output_type_, "SceneService")) {
    log.Detail("Staging a scene service");
    // A scene service is drafted from files that are already projected, so this has to come first.
    // The feature service branch hands the names on without this step.
    RETURN_IF_FAILED(ProjectShapefiles(merged, names));
    return CreateDraftFromWorkspace(merged, names, service_definition);
  }
  return SetErrorInfo(E_INVALIDARG, fmt::format("Invalid output type: {}", output_type_));
}

HRESULT ShapefileHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                  JsonObject* publish_options, std::string& results) {
  // A copy, because StageLocalPath takes its parameters by non-const reference and the caller's
  // are const.
  JsonObject parameters = publish_parameters;
  OverwritePubParamsBuilder_SHP builder(messages_);
  RETURN_IF_FAILED(PrepareOverwrite(parameters, publish_options, &builder));
  FileSystemPath service_definition;
  RETURN_IF_FAILED(StageLocalPath(parameters, publish_options, service_definition));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  if (publish_options == nullptr) return Fail(E_FAIL, "There are no publish options.");
  // The call below learns of the staged file only through this key. When staging gives no path, a
  // value already under the key stays.
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

}  // namespace zandrel
