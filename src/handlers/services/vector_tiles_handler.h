#pragma once

#include <memory>

#include "handlers/services/feature_service_handler.h"
#include "handlers/services/fs_info.h"

namespace zandrel {

// A vector tile service ("VectorTiles") whose tiles are drawn from the tables of a hosted feature service: the map
// document that the portal sends is pointed at those tables and saved in the new service's input folder, the cache
// folder gets the portal's root.json, and the service is created through the server's administration and started.
class FeatureServiceToVectorHandler : public FeatureServiceHandler {
 public:
  using FeatureServiceHandler::FeatureServiceHandler;
  ~FeatureServiceToVectorHandler() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

 private:
  HRESULT PublishVectorTileService(const JsonObject& publish_parameters, const JsonObject& publish_options,
                                   std::string& results);
  HRESULT GetServerSystemDirs();
  HRESULT ReadPubOptions(const JsonObject& publish_options);
  HRESULT GetInputs(const JsonObject& publish_parameters);
  // Refuses names that would lead out of the server's folders, and a service that exists already, before anything
  // on the server is touched.
  HRESULT CheckTarget() const;
  void PrepareServiceConfig();
  void SetPortalPropsOnVTConfig();
  HRESULT InitFSInfo();
  HRESULT UpdateDataConnections(bool tables);
  HRESULT SaveVTMapAndUpdateConfig();
  HRESULT CreateCacheFolder();
  void SetDirsOnVTConfig();
  HRESULT CreateVTService();
  void RefreshItem() const;
  void WriteResults(std::string& results) const;

  std::string service_name_;  // The one name of the service, its folders and the results.
  std::string target_folder_;
  std::string output_item_type_;
  std::string output_item_id_;
  JsonObject map_document_;
  JsonObject vector_tile_properties_;
  JsonObject service_json_;
  JsonObject service_properties_;
  ServerDirectory input_dir_;
  ServerDirectory cache_dir_;
  ServerDirectory output_dir_;
  ServiceConfiguration source_configuration_;
  std::unique_ptr<FSInfo> fs_info_;
  FileSystemPath input_folder_;
  FileSystemPath cache_folder_;
};

}  // namespace zandrel
