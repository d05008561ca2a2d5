/*
 * Publishes a feature collection, a JSON text file of layers, by way of tables in a scratch
 * geodatabase. Stage reads the file twice: once for the layer definitions, then again for the
 * features, which are imported one table for each layer. The definitions are then fitted to their
 * tables and turned into a map document, a service draft and a staged service definition, whose
 * path Publish hands on in the publish options. The layer list ties the steps together: each entry
 * pairs a definition with its table, in the file's order, and the tables are deleted at the end
 * whatever the outcome.
 */
#include "itemhandlers/feature_collection_handler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/data/json_stream_reader.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/feature_set_import.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geoprocessing/scratch_geodatabase.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

using Token = JsonStreamReader::Token;

// Consumes one token, whatever it is. A reading error keeps its own code; the caller's code is
// used only for a token of another kind.
HRESULT ExpectToken(JsonStreamReader& reader, Token expected, HRESULT failure) {
  Token token = Token::kEnd;
  RETURN_IF_FAILED(reader.Next(token));
  return token == expected ? S_OK : Fail(failure, "The feature collection is not as expected.");
}

// Used for the single layers and for the service as a whole, so that both describe the database in
// the same form.
HRESULT DatabaseOf(const Table& table, std::string& connection, std::string& factory) {
  const Workspace& workspace = table.GetWorkspace();
  RETURN_IF_FAILED(BuildConnectString(workspace.ConnectionProperties(), connection));
  factory = std::string(WorkspaceFactoryProgID(workspace.Kind()));
  return S_OK;
}

struct ZDefault {
  bool enabled = false;
  double value = 0;
};

// A definition without these members counts as disabled with the value 0, so it can be compared
// with the others like any layer.
ZDefault ZDefaultOf(const JsonObject& definition) {
  return {definition["enableZDefaults"].AsBool().value_or(false), definition["zDefault"].AsDouble().value_or(0)};
}

// The tolerance grows with the larger value: at 100 it is about 2.2e-14. Two zeros are equal,
// since 0 <= 0, but zero equals nothing else, however small.
bool NearlyEqual(double a, double b) {
  return std::abs(a - b) <= std::numeric_limits<double>::epsilon() * std::max(std::abs(a), std::abs(b));
}

}  // namespace

FeatureCollectionHandler::FeatureCollectionHandler(const ServerMsgMgr* messages, FileSystemPath work_folder,
                                                   ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {}

FeatureCollectionHandler::~FeatureCollectionHandler() = default;

HRESULT FeatureCollectionHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                          JsonObject* publish_options, std::string& results) {
  FileSystemPath service_definition;
  RETURN_IF_FAILED(Stage(publish_parameters, service_definition));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(publish_parameters, publish_options));
  // Tested only after staging; ApplyDateFieldsTimeReference is called with the pointer as it came
  // and may get null.
  if (!publish_options) return Fail(E_FAIL, "There are no publish options.");
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

HRESULT FeatureCollectionHandler::Stage(const JsonObject& publish_parameters, FileSystemPath& service_definition) {
  std::string file_name;
  if (FAILED(FindFirstFileName(work_folder_, "*.txt", file_name))) {
    return ReportError(E_INVALIDARG, "No txt found in item.");
  }
  LayerList layers;
  // The result is held back, not returned at once, so that the tables already imported are deleted
  // after a failure too.
  const HRESULT hr = StageLayers(publish_parameters, work_folder_ / file_name, layers, service_definition);
  DeleteImportedTables(layers);
  return hr;
}

HRESULT FeatureCollectionHandler::StageLayers(const JsonObject& publish_parameters, const FileSystemPath& file,
                                              LayerList& layers, FileSystemPath& service_definition) {
  SpatialReference target;
  RETURN_IF_FAILED(GetTargetSpatialReference(publish_parameters, target));

  // The definitions first.
  JsonStreamReader reader;
  RETURN_IF_FAILED(OpenLayersArray(file, reader));
  while (true) {
    JsonObject definition;
    RETURN_IF_FAILED(ReadLayerDefinition(reader, definition));
    // The templates of the file are replaced by an empty list; a definition without templates
    // doesn't gain the member.
    if (definition["templates"].AsArray()) definition.Set("templates", JsonArray());
    // The table stays null until the second pass fills it, which is how DeleteImportedTables tells
    // the layers that were never imported.
    layers.emplace_back(nullptr, std::move(definition));
    Token next = Token::kEnd;
    RETURN_IF_FAILED(reader.Peek(next));
    // Another object means another layer; any other token ends the list. The check comes after the
    // first read, so an empty array fails in ReadLayerDefinition, and the list has at least one
    // entry wherever front() is used below.
    if (next != Token::kStartObject) break;
  }

  // Then the features, layer by layer, into the run's scratch geodatabase.
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenScratchGeodatabase(work_folder_, workspace));
  // Opens the file anew, as the first pass has already read past the features. The second pass
  // walks the same array, so entry i of the list meets layer i of the file.
  RETURN_IF_FAILED(OpenLayersArray(file, reader));
  for (auto& [table, definition] : layers) {
    RETURN_IF_FAILED(ImportFeatureSet(reader, *workspace, definition, target, table));
  }
  for (auto& [table, definition] : layers) RETURN_IF_FAILED(RemoveShapeMeasureFields(*table));
  // Both calls change the definitions, so they must come before CreateMsd, which puts those
  // definitions into the service.
  for (auto& [table, definition] : layers) {
    RETURN_IF_FAILED(AdjustLayerType(*table, definition));
    RETURN_IF_FAILED(SetAdminLayerInfo(*table, definition));
  }

  FileSystemPath document;
  RETURN_IF_FAILED(CreateMsd(publish_parameters, target, layers, document));
  const std::string name = publish_parameters["name"].Text();
  if (name.empty()) return Fail(E_FAIL, "The publish parameters name no service.");
  FileSystemPath draft;
  // The draft takes a copy of the data, because Stage deletes the imported tables as soon as this
  // method is done.
  RETURN_IF_FAILED(CreateServiceDraft(name, document, DraftData::kCopied, draft));

  const int max_record_count = publish_parameters["maxRecordCount"].AsInt().value_or(0);
  // Zero, a negative number or no number gives an empty text, so no limit is passed on; 2000 gives
  // "2000".
  const std::string record_count = max_record_count > 0 ? std::to_string(max_record_count) : std::string();
  const JsonObject& first = layers.front().second;
  // The layers' Z defaults hold for the service only when they agree.
  const ZDefault z = ZDefaultOf(first);
  // The two parts are judged apart. Layers with (true, 5) and (true, 7) give enabled with the
  // value 0; layers with (true, 5) and (false, 5) give disabled with the value 5.
  bool enabled = z.enabled;
  double value = z.value;
  for (const auto& [table, definition] : layers) {
    const ZDefault other = ZDefaultOf(definition);
    if (other.enabled != z.enabled) enabled = false;
    if (!NearlyEqual(other.value, z.value)) value = 0;
  }
  RETURN_IF_FAILED(SetFeatureServerProperties(record_count, first["capabilities"].Text(), enabled, value, draft));
  return PortalUtils::StageServiceDefinition(draft, service_definition);
}

HRESULT FeatureCollectionHandler::OpenLayersArray(const FileSystemPath& file, JsonStreamReader& reader) {
  RETURN_IF_FAILED(reader.Open(file));
  RETURN_IF_FAILED(ExpectToken(reader, Token::kStartObject, E_INVALIDARG));
  // Only S_OK means found, so a success code such as S_FALSE is treated as a missing member too.
  if (reader.FindMember("layers") != S_OK) {
    return ReportError(E_INVALIDARG, "Invalid feature collection - missing layers array.");
  }
  return ExpectToken(reader, Token::kStartArray, E_INVALIDARG);
}

// Reads one layer and leaves the reader behind its closing brace, where StageLayers looks for the
// next one. The features that follow the definition are skipped, not kept.
HRESULT FeatureCollectionHandler::ReadLayerDefinition(JsonStreamReader& reader, JsonObject& definition) {
  RETURN_IF_FAILED(ExpectToken(reader, Token::kStartObject, E_INVALIDARG));
  if (reader.FindMember("layerDefinition") != S_OK) {
    return ReportError(E_INVALIDARG, "Invalid layer in feature collection - missing layerDefinition.");
  }
  JsonValue value;
  RETURN_IF_FAILED(reader.ReadValue(value));
  definition = value.Members();
  RETURN_IF_FAILED(reader.SkipToEndOfObject());
  NormalizeLayerDefinition(definition);
  return S_OK;
}

HRESULT FeatureCollectionHandler::ImportFeatureSet(JsonStreamReader& reader, Workspace& workspace,
                                                   const JsonObject& definition, const SpatialReference& target,
                                                   TablePtr& table) {
  // The first pass has already found an object here, so another token now is unexpected rather
  // than a bad argument.
  RETURN_IF_FAILED(ExpectToken(reader, Token::kStartObject, E_UNEXPECTED));
  if (reader.FindMember("featureSet") != S_OK) {
    return ReportError(E_INVALIDARG, "Invalid layer in feature collection - missing featureSet.");
  }
  const std::optional<JsonArray> field_list = definition["fields"].AsArray();
  if (!field_list) return Fail(E_INVALIDARG, "A layer of the feature collection has no fields.");
  Fields fields;
  for (const JsonValue& element : *field_list) {
    Field field;
    RETURN_IF_FAILED(ToField(element.Members(), field));
    fields.push_back(std::move(field));
  }
  // S_FALSE, for no such field, passes as success. The types change in place, so the fields keep
  // the positions that RenameDefinitionFields relies on.
  RETURN_IF_FAILED(MakeObjectIdField(fields));

  FeatureSetImport import{.geometry_type = GeometryTypeFromRest(definition["geometryType"].Text()),
                          .output_spatial_reference = target};
  if (const std::string name = definition["name"].Text(); !name.empty()) {
    RETURN_IF_FAILED(ValidateTableName(name, import.table_name));
  }
  // An unnamed layer still needs a table name.
  if (import.table_name.empty()) import.table_name = "layer";
  // The source reference is optional: one that can't be read is ignored, its error information is
  // cleared, and the import goes on.
  if (const std::optional<JsonObject> reference = definition["extent"]["spatialReference"].AsObject()) {
    IgnoreFailure(FromJson(*reference, import.source_spatial_reference));
    ClearErrorInfo();
  }
  std::vector<std::string> names;
  // The qualified name calls the free function; without it, the name would mean this method. It
  // fills the names that the geodatabase gave the fields.
  RETURN_IF_FAILED(zandrel::ImportFeatureSet(reader, workspace, fields, import, table, &names));
  RenameDefinitionFields(*field_list, names);
  // Moves past the rest of this layer, so that the next call starts at the next layer's opening
  // brace.
  return reader.SkipToEndOfObject();
}

void FeatureCollectionHandler::RenameDefinitionFields(const JsonArray& field_list,
                                                      const std::vector<std::string>& names) {
  // The layer shows the fields that its definition names, so a field that the geodatabase holds under another name
  // is named so there too, with its own name as its alias.
  for (size_t i = 0; i < field_list.Size() && i < names.size(); ++i) {
    std::optional<JsonObject> field = field_list[i].AsObject();
    const std::string name = field ? (*field)["name"].Text() : std::string();
    if (!field || names[i].empty() || names[i] == name) continue;
    if ((*field)["alias"].Text().empty()) field->Set("alias", name);
    field->Set("name", names[i]);
  }
}

HRESULT FeatureCollectionHandler::MakeObjectIdField(Fields& fields) {
  for (Field& field : fields) {
    if (field.name.empty()) return Fail(E_FAIL, "A field of the feature collection has no name.");
    // Only the first integer field called OBJECTID, in any case, becomes the object id, and it may
    // no longer be null. A text field of that name stays as it is, and without a match the result
    // is S_FALSE.
    if (EqualsNoCase(field.name, "OBJECTID") && field.type == FieldType::kInteger) {
      field.type = FieldType::kOID;
      field.nullable = false;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT FeatureCollectionHandler::RemoveShapeMeasureFields(Table& table) {
  for (const std::string_view name : {"Shape__Area", "Shape__Length"}) {
    // A negative index means that the table has no such field, which is no error; a deletion that
    // fails ends the staging.
    if (table.FindField(name) >= 0) RETURN_IF_FAILED(table.DeleteField(name));
  }
  return S_OK;
}

HRESULT FeatureCollectionHandler::AdjustLayerType(const Table& table, JsonObject& definition) {
  // The imported table decides, not the definition: a feature class whose definition says "Table"
  // becomes a "Feature Layer". The right type in another case of letters is kept.
  const std::string_view expected = table.IsFeatureClass() ? "Feature Layer" : "Table";
  if (EqualsNoCase(definition["type"].Text(), expected)) return S_FALSE;
  const std::string name = definition["name"].AsString().value_or("unknown");
  ServerLogger("FeatureCollectionHandler::AdjustLayerType")
      .Warning("layer definition={} has unsupported or no type. we'll use {} as layer type", name, expected);
  definition.Remove("type");
  definition.Set("type", expected);
  return S_OK;
}

HRESULT FeatureCollectionHandler::SetAdminLayerInfo(const Table& table, JsonObject& definition) {
  std::string connection;
  std::string factory;
  RETURN_IF_FAILED(DatabaseOf(table, connection, factory));
  // Starts from the members that are already there, so only "tableName" and "database" are
  // replaced.
  JsonObject admin = definition["adminLayerInfo"].Members();
  // The table's actual name is used, since validation may have made it differ from the layer's
  // name.
  admin.Set("tableName", table.Name());
  admin.Set("database", JsonObject{{"cimConnectionString", connection}, {"cimWorkspaceFactory", factory}});
  definition.Set("adminLayerInfo", admin);
  return S_OK;
}

HRESULT FeatureCollectionHandler::CreateMsd(const JsonObject& publish_parameters, const SpatialReference& target,
                                            const LayerList& layers, FileSystemPath& document) {
  JsonArray definitions;
  for (const auto& [table, definition] : layers) definitions.Add(definition);
  const std::string name = publish_parameters["name"].Text();
  if (name.empty()) return Fail(E_FAIL, "The publish parameters name no service.");
  std::string connection;
  std::string factory;
  // The first table speaks for the service, as all of them were imported into the same scratch
  // geodatabase. The list must not be empty.
  RETURN_IF_FAILED(DatabaseOf(*layers.front().first, connection, factory));
  const JsonObject service{
      {"layers", definitions},
      {"adminServiceInfo",
       JsonObject{{"name", name},
                  {"type", "FeatureServer"},
                  {"status", "Started"},
                  {"database", JsonObject{{"cimWorkspaceFactory", factory}, {"cimConnectionString", connection}}}}}};
  ServerLogger("FeatureCollectionHandler::CreateMsd").Detail("svc def: {}", service.ToString());
  return PortalUtils::ConvertMapToMsd(service, {.spatial_reference = target}, work_folder_, document);
}

void FeatureCollectionHandler::DeleteImportedTables(LayerList& layers) {
  // Stage also comes here after a failure, so the error information of that failure is held while
  // the deletions run, whose own failures are ignored.
  const PreservedErrorInfo preserved;
  for (auto& [table, definition] : layers) {
    if (table) IgnoreFailure(table->Delete());
    // The pointer is dropped even when the deletion failed, so no entry keeps a table that may be
    // gone.
    table.reset();
  }
}

}  // namespace zandrel
