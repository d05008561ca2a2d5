/*
 * Gives a newly created service the metadata of its document's layers, or wakes a service of the
 * other kind with one request. SetZdsLayerMetadata walks the default map, has the XML of each
 * feature layer and table written to a temporary file and uploaded, and collects an outcome per
 * layer ID; the outcomes then go into the service's configuration in a single update. A failure on
 * one layer costs only that layer its metadata. PrimeHostedCVFS tests output_is_zds the opposite
 * way, so at most one of the two steps acts on a given service.
 */
#include "publishing/mapservice/item/layer_metadata.h"

#include "platform/client/http/http.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geodatabase/catalog/metadata.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDMapServicePublisher.SetZdsLayerMetadata");
constexpr ServerLogger kMetadataLog("SDMapServicePublisher.GetLayerMetadata");
constexpr ServerLogger kFlagsLog("SDMapServicePublisher.UpdateHasMetadataFlagsInZdsConfig");
constexpr std::string_view kMetadataFile = "metadata.xml";
constexpr Duration kPrimingTimeout = std::chrono::seconds(120);

// Sets the flag of one layer or table; false when the configuration lists none of that ID.
bool SetFlag(const JsonObject& definition, int id, bool has_metadata) {
  // Layers are searched before tables, and the first entry with the ID ends the search, so an ID
  // is expected once across both lists.
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& element : definition[list].Elements()) {
      if (element["id"].AsInt() != id) continue;
      // Nothing stores the changed object back, so this relies on JsonObject being a handle onto
      // the configuration's own data; with a detached copy the flag would be lost.
      if (std::optional<JsonObject> layer = element.AsObject()) layer->Set("hasMetadata", has_metadata);
      return true;
    }
  }
  return false;
}

// Uploads the layer's metadata; false, with the reason logged, when it has none or it cannot be uploaded.
bool UploadLayerMetadata(const CreatedServiceInput& input, const MsdEditor& document, const LayerInfo& layer,
                         const FileSystemPath& file) {
  const std::string layer_id = MsdEditor::MakeLayerId(0, layer.id);
  // The service's layer must be one of the document, whose metadata it shows.
  if (std::string name; FAILED(document.DisplayName(layer_id, name))) {
    // The failure is handled by skipping the layer, so its error information is dropped here
    // rather than left to be reported with a later step.
    ClearErrorInfo();
    kLog.Detail("failed to get the layerPath for layer {}. Skipping layer.", layer.id);
    return false;
  }
  kLog.Detail("layer path for layer {}: {}.", layer.id, layer_id);
  std::string xml;
  if (FAILED(GetLayerMetadata(document, layer_id, xml))) {
    ClearErrorInfo();
    kLog.Detail("failed to get metadata found for layer {}.", layer.id);
    return false;
  }
  // Having no metadata is a normal outcome, not a failure, but it also yields false, so that the
  // layer is flagged as having none.
  if (xml.empty()) {
    kLog.Detail("retrieved metadata is empty for layer {}.", layer.id);
    return false;
  }
  kLog.Detail("found layer metadata for layer {}. Saving it to {}.", layer.id, file.Text());
  // The same file serves each layer in turn. That works because the upload below is finished
  // before the next layer overwrites it.
  if (FAILED(file.Write(xml)) || !file.Exists()) {
    ClearErrorInfo();
    kLog.Warning("failed to save layer metadata for layer {} to a file. Not setting it on the service configuration.",
                 layer.id);
    return false;
  }
  // The folder carries the layer's ID and the file keeps its own name: layer 3 ends up as
  // "metadata/layers/3/metadata.xml".
  const std::string folder = fmt::format("metadata/layers/{}", layer.id);
  kLog.Detail("uploading layer metadata to config as {}/metadata.xml.", folder);
  if (FAILED(input.admin->UploadItemInfoFile(input.service_name, input.service_type, file, folder))) {
    ClearErrorInfo();
    kLog.Detail("failed to set layer {} metadata on conifguration.", layer.id);
    return false;
  }
  return true;
}

}  // namespace

// Asks the document which metadata the layer shows, reads that text and then checks that it
// parses. When the question itself fails, the layer's own metadata is taken. On E_FAIL for a text
// that does not parse, `xml` still holds that text, so callers must go by the result and not by
// whether `xml` is empty.
HRESULT GetLayerMetadata(const MsdEditor& document, std::string_view layer_id, std::string& xml) {
  bool use_source = true;
  // Kept apart from use_source, which starts as true: without it a failed query would be taken for
  // a layer that wants the metadata of its source.
  const bool asked = SUCCEEDED(document.UsesSourceMetadata(layer_id, use_source));
  if (!asked) ClearErrorInfo();
  kMetadataLog.Detail("for layer {} useSourceMetadata flag is: {}.", layer_id, use_source ? "true" : "false");
  if (!asked || !use_source) {
    if (const HRESULT hr = document.LayerMetadata(layer_id, xml); FAILED(hr)) {
      kMetadataLog.Detail("Failed to retrieve metadata from the layer.");
      return hr;
    }
  } else if (const HRESULT hr = document.SourceMetadata(layer_id, xml); FAILED(hr)) {
    kMetadataLog.Detail("Failed to retrieve metadata from source.");
    return hr;
  }
  kMetadataLog.Detail("Succeeded retrieving the metadata. Converting it to a string.");
  PropertySet properties;
  // The parse is only a check; the properties are discarded and the text is handed on unchanged.
  // An empty text skips it, since it stands for no metadata.
  if (!xml.empty() && FAILED(ReadMetadataProperties(xml, properties))) {
    return Fail(E_FAIL, "The metadata of the layer '{}' is no XML document.", layer_id);
  }
  return S_OK;
}

// Reads the whole configuration from the server, sets the flags in it and sends it back once,
// however many layers there are.
void UpdateHasMetadataFlagsInZdsConfig(const ServerAdmin& admin, std::string_view service_name,
                                       std::string_view service_type, const std::map<int, bool>& flags) {
  ServiceConfiguration configuration;
  const JsonValue* definition = nullptr;
  if (SUCCEEDED(admin.GetConfiguration(service_name, service_type, configuration))) {
    definition = configuration.Json().Find("jsonProperties");
  }
  // The pointer is still null after a failed request as well as when the property is missing, so
  // both cases end in this one warning.
  if (!definition || !definition->AsObject()) {
    ClearErrorInfo();
    kFlagsLog.Warning("Failed to update the hasMetadata flag on each layer.");
    return;
  }
  bool changed = false;
  for (const auto& [id, has_metadata] : flags) {
    if (SetFlag(*definition->AsObject(), id, has_metadata)) {
      changed = true;
    } else {
      kFlagsLog.Warning(
          "Invalid condition: layer with id {} not found in the service. The hasMetadata property may "
          "be invalid for that layer.",
          id);
    }
  }
  // With no ID found there is nothing new to store, and the server is spared an update.
  if (changed && FAILED(admin.UpdateConfiguration(configuration))) {
    ClearErrorInfo();
    kFlagsLog.Warning("Failed to update the hasMetadata flag on each layer.");
  }
}

HRESULT SetZdsLayerMetadata(const CreatedServiceInput& input) {
  // Comes before the checks for missing objects, so that a service to which the step does not
  // apply gets S_FALSE rather than an error.
  if (!input.published_through_portal || !input.is_feature_service || !input.output_is_zds) return S_FALSE;
  if (!input.map_server || !input.admin) return Fail(E_FAIL, "Unexpected error: FS/MS on egdb data not set.");
  kLog.Detail("starting");
  MsdEditor document;
  RETURN_IF_FAILED(document.Open(input.msd_path));
  if (document.Document().version < kLayerMetadataDocumentVersion) {
    kLog.Detail("Map document is too old. Not setting service layer metadata.");
    return S_FALSE;
  }
  TempFolder folder;
  RETURN_IF_FAILED(folder.Create());
  const FileSystemPath file = folder.Path() / kMetadataFile;

  std::map<int, bool> flags;
  const MapServerInfo& map = input.map_server->DefaultMap();
  for (const auto* list : {&map.layers, &map.tables}) {
    for (const LayerInfo& layer : *list) {
      // Layers of other types get no entry in `flags`, so their hasMetadata property is left as it
      // is.
      if (layer.type != LayerType::kFeature && layer.type != LayerType::kTable) continue;
      kLog.Detail("layer name for layer {}: {}.", layer.id, layer.name);
      // A failed upload is recorded too. If layer 0 is uploaded and layer 1 has no metadata, the
      // map holds {0: true, 1: false}, and the configuration states both.
      flags[layer.id] = UploadLayerMetadata(input, document, layer, file);
    }
  }
  if (!flags.empty()) UpdateHasMetadataFlagsInZdsConfig(*input.admin, input.service_name, input.service_type, flags);
  kLog.Detail("ending");
  return S_OK;
}

HRESULT PrimeHostedCVFS(const CreatedServiceInput& input) {
  if (!input.published_through_portal || !input.is_feature_service || input.output_is_zds) return S_OK;
  if (!input.admin) return Fail(E_UNEXPECTED, "There is no connection to the server to prime the service on.");
  RestConnection rest = input.admin->Connection().Rest();
  rest.SetTimeout(kPrimingTimeout);
  JsonObject reply;
  // The reply is not looked at; the request matters only because it makes the service start.
  const HRESULT hr = rest.Get(input.admin->Connection().ServiceRestUrl(input.service_name, input.service_type), reply,
                              {{"f", "json"}});
  // A service that is slow to answer is starting all the same.
  if (hr == E_TIMEOUT) {
    ClearErrorInfo();
    return S_OK;
  }
  return hr;
}

}  // namespace zandrel
