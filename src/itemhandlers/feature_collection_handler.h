#pragma once

#include <utility>
#include <vector>

#include "handlers/portal_file_handler.h"

namespace zandrel {

class JsonStreamReader;

// Publishes a feature collection, a document whose "layers" each hold a "layerDefinition" and a "featureSet", as a
// hosted feature service. The file is read in two passes, the definitions and then the features, so that the features
// are never held as one document.
class FeatureCollectionHandler : public PortalFileHandler {
 public:
  FeatureCollectionHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~FeatureCollectionHandler() override;

  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

 private:
  // An imported table and the definition of its layer.
  using LayerList = std::vector<std::pair<TablePtr, JsonObject>>;

  HRESULT Stage(const JsonObject& publish_parameters, FileSystemPath& service_definition);
  HRESULT StageLayers(const JsonObject& publish_parameters, const FileSystemPath& file, LayerList& layers,
                      FileSystemPath& service_definition);
  static HRESULT OpenLayersArray(const FileSystemPath& file, JsonStreamReader& reader);
  static HRESULT ReadLayerDefinition(JsonStreamReader& reader, JsonObject& definition);
  static HRESULT ImportFeatureSet(JsonStreamReader& reader, Workspace& workspace, const JsonObject& definition,
                                  const SpatialReference& target, TablePtr& table);
  static void RenameDefinitionFields(const JsonArray& field_list, const std::vector<std::string>& names);
  // Written again as the publish parameters write a layer, where that can be done.
  static void NormalizeLayerDefinition(JsonObject& definition);
  static HRESULT MakeObjectIdField(Fields& fields);
  static HRESULT RemoveShapeMeasureFields(Table& table);
  static HRESULT AdjustLayerType(const Table& table, JsonObject& definition);
  static HRESULT SetAdminLayerInfo(const Table& table, JsonObject& definition);
  HRESULT CreateMsd(const JsonObject& publish_parameters, const SpatialReference& target, const LayerList& layers,
                    FileSystemPath& document);
  static void DeleteImportedTables(LayerList& layers);
};

}  // namespace zandrel
