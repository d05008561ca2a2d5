#pragma once

#include <string>
#include <string_view>

#include "handlers/services/service_handler.h"
#include "platform/mapping/definitions/manifest.h"

namespace zandrel {

// What a feature service's tables are staged as: a dynamic map service, or a WFS service.
enum class StagedServiceKind { kDynamicMap, kWfs };

// The base of the handlers that derive another service from a hosted feature service, with the steps that several of
// them share: the map document of the source's tables, and the scene service definition.
class FeatureServiceHandler : public ServiceHandler {
 public:
  using ServiceHandler::ServiceHandler;

  // Stages a dynamic map service or a WFS service over the source's tables into a ".sd" in the work folder.
  HRESULT StageLocalPath(const JsonObject& publish_parameters, const JsonObject& publish_options,
                         FileSystemPath& service_definition);

  // Writes a map document of the portal's JSON form as a ".msd" under a new name in `folder`. A document that cannot
  // be converted fails, and no file is left.
  static HRESULT WriteMapDocumentMsd(const JsonObject& map_document, const FileSystemPath& folder,
                                     FileSystemPath& document);

  // The steps of a scene service definition, assembled in `sd_folder` and packed into a ".sd".
  static HRESULT WriteSceneServiceDescription(const JsonObject& description, const FileSystemPath& sd_folder);
  static HRESULT CreateDefaultSceneServiceDescription(std::string_view service_name, const FileSystemPath& map_document,
                                                      JsonObject& description);
  // {"layers": [{"id", "name", "queryDefinition", "dataConnection": {"connectionString", "factoryProgID",
  // "dataset"}}]} of the feature layers of the document's first map. Any other layer is E_UNEXPECTED.
  static HRESULT BuildSceneLayersJson(const FileSystemPath& map_document, JsonObject& layers);
  static HRESULT WriteSceneLayersFile(const JsonObject& layers, const FileSystemPath& sd_folder,
                                      std::string_view service_name, FileSystemPath& scene_layers);
  HRESULT CreateSceneServiceDraft(std::string_view service_name, const FileSystemPath& scene_layers,
                                  ServiceManifest& manifest) const;
  // The "outService" of the options: its "folder" becomes the service's folder, and its "sceneCacheLocation" a
  // property of the service.
  static HRESULT ApplyOutServiceOptions(ServiceManifest& manifest, const JsonObject& options);
  static HRESULT SetSceneDocumentPath(ServiceManifest& manifest, const FileSystemPath& sd_folder,
                                      const FileSystemPath& scene_layers);
  static HRESULT SaveSceneDraftToFolder(const ServiceManifest& manifest, const FileSystemPath& sd_folder);
  static HRESULT ZipSdFolder(const FileSystemPath& sd_folder, const FileSystemPath& service_definition);

 protected:
  // The ".msd" of a dynamic map service: the map document of the publish parameters over the source's tables, or one
  // made of the source's layers; the item is given the keyword of the source's data store.
  HRESULT CreateMapServiceDocument(const JsonObject& publish_parameters, const JsonObject& publish_options,
                                   const JsonObject& admin_info, const SpatialReference& reference,
                                   FileSystemPath& document);
  // The draft of the new service over `document`, configured and staged into `service_definition`.
  HRESULT StageDraft(const std::string& service_name, const FileSystemPath& document, StagedServiceKind kind,
                     const JsonObject& publish_parameters, const JsonObject& publish_options,
                     FileSystemPath& service_definition);
  // The source's administrative description with its database connection, and its spatial reference.
  HRESULT GetSourceAdminInfo(JsonObject& admin_info) const;
  // `refusal` with its message unless the source configuration is a hosted feature service of type "FeatureServer".
  HRESULT GetHostedFeatureServer(ServiceConfiguration& source, HRESULT refusal, std::string_view message) const;
};

}  // namespace zandrel
