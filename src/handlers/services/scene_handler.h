#pragma once

#include "handlers/services/feature_service_handler.h"

namespace zandrel {

// A scene service ("SceneService") over the layers of a hosted feature service on this server: its scene service
// definition is assembled from the source's own map document, and published.
class FeatureServiceToSceneHandler : public FeatureServiceHandler {
 public:
  using FeatureServiceHandler::FeatureServiceHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  // The options give the "outService" folder and scene cache location of the new service.
  HRESULT StageSceneService(const JsonObject& publish_parameters, const JsonObject& publish_options,
                            FileSystemPath& service_definition);
  static HRESULT GetSourceMapDocumentPath(const ServiceConfiguration& source, FileSystemPath& document);
  // Copies the document, and a ".mapx" beside it, into "v101" of the definition under the service's name.
  static HRESULT CopySourceMapDocument(const FileSystemPath& source, std::string_view service_name,
                                       const FileSystemPath& sd_folder, FileSystemPath& copied);
};

// The same for a tenant of the online service, whose source is reached by its admin URL with the caller's token.
class FeatureServiceToSceneVanuHandler : public FeatureServiceHandler {
 public:
  using FeatureServiceHandler::FeatureServiceHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  // The administrative description of the "inputService" of the options. Its URL must pass the guard of the URLs
  // that the server fetches for a caller; the token and referer go only into the request.
  static HRESULT GetInputServiceAdminInfo(const JsonObject& publish_options, JsonObject& admin_info);
  // ".../rest/services/Hosted/Roads/FeatureServer" gives ".../admin/services/Hosted/Roads.FeatureServer".
  static std::string ToAdminServiceUrl(std::string_view service_url);
  // The connection of the tenant's database that "tenantInfo" names by "tenantId" and "datasourceName": the server's
  // connection file of that tenant and data source. It holds the credentials, and must not be logged.
  static HRESULT GetTenantConnectionProperties(const JsonObject& publish_options, PropertySet& connection);
  // The tenant's connection in place of the database that the description gives, whose password it keeps only
  // encrypted. The description must not be logged.
  static HRESULT ApplyTenantDatabase(const PropertySet& connection, JsonObject& admin_info);
  // The map document of the description, as "v101/<name>.msd" of the definition.
  static HRESULT CreateMsdFromAdminInfo(const JsonObject& admin_info, const FileSystemPath& sd_folder,
                                        std::string_view service_name, FileSystemPath& document);
};

}  // namespace zandrel
