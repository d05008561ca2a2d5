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

  std::string m_serviceName;  // The one name of the service, its folders and the results.
  std::string m_targetFolder;
  std::string m_outputItemType;
  std::string m_outputItemId;
  JsonObject m_mapDocument;
  JsonObject m_vectorTileProperties;
  JsonObject m_serviceJson;
  JsonObject m_serviceProperties;
  ServerDirectory m_inputDir;
  ServerDirectory m_cacheDir;
  ServerDirectory m_outputDir;
  ServiceConfiguration m_sourceConfiguration;
  std::unique_ptr<FSInfo> m_fsInfo;
  FileSystemPath m_inputFolder;
  FileSystemPath m_cacheFolder;
};

}  // namespace zandrel
