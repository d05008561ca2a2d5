#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/client/admin/server_connection.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"

namespace zandrel {

// Reads the REST resources of one hosted feature service of the server.
class FSClient {
 public:
  virtual ~FSClient() = default;

  // The service's REST URL, from the connection and the full service name. E_UNEXPECTED without a connection, or when
  // it knows no URL of the service. Like the other steps of the build, it sets no error description: the preparation
  // of the overwrite says what failed.
  HRESULT connect(RestConnection& rest, std::string& service_url) const;
  // The resource below the service's URL ("0", "/2"; empty for the service itself). E_UNEXPECTED before `connect`.
  HRESULT getResource(std::string_view path, const RequestParameters& parameters, JsonObject& resource) const;

  const ServerMsgMgr* messages = nullptr;  // Not owned.
  std::string serviceType = "FeatureServer";
  std::string serviceName;
  std::string fullServiceName;  // With its folder.
  std::string folder;
  ServerConnection serverConnection;
  std::optional<RestConnection> restConnection;  // Set by `connect`.
  std::optional<ServerAdmin> serverObjectAdmin;
  std::string serviceUrl;       // Set by `connect`.
  std::string adminServiceUrl;  // "/rest/admin/" in place of "/rest/".
};

// Rebuilds the publish parameters of a hosted feature service that is to be overwritten, from the service as it is now
// and from the parameters stored with its item. One kind for each kind of item.
class OverwritePubParamsBuilder {
 public:
  explicit OverwritePubParamsBuilder(const ServerMsgMgr* messages = nullptr) : messages_(messages) {}
  virtual ~OverwritePubParamsBuilder() = default;

  virtual HRESULT buildPubParams(JsonObject& publish_parameters) = 0;
  // The layer of the stored parameters that the new layer replaces.
  virtual HRESULT getLayerInfo(const JsonObject& publish_parameters, std::optional<JsonObject>& layer_info) = 0;
  virtual HRESULT putLayerInfo(JsonObject& publish_parameters, const JsonObject& layer) = 0;
  virtual HRESULT copyLayerInfoProperties(JsonObject& new_layer, const JsonObject& old_layer_info);

  // The service's root resource, whose "layers" and "tables" hold each one's own resource without its fields.
  HRESULT getHfsServiceInfo(JsonObject& service_info);
  // The stored parameters with the service's first layer, or else its first table, as the layer, and the service's
  // other root members.
  HRESULT getNewLayerInfo(const JsonObject& service_info, JsonObject& publish_parameters);

  const ServerMsgMgr* messages_ = nullptr;  // Not owned.
  FSClient fs_client_;
  std::string service_item_id_;  // The service's portal item, whose "publishParameters.json" was last used.
  std::string service_name_;
  std::string target_folder_;
  // Reads the item's stored publish parameters; the portal's, unless a test gives another.
  std::function<HRESULT(std::string_view item_id, JsonObject& parameters)> readStoredParameters;
};

class OverwritePubParamsBuilder_CSV : public OverwritePubParamsBuilder {
 public:
  using OverwritePubParamsBuilder::OverwritePubParamsBuilder;
  HRESULT buildPubParams(JsonObject& publish_parameters) override;
  HRESULT getLayerInfo(const JsonObject& publish_parameters, std::optional<JsonObject>& layer_info) override;
  HRESULT putLayerInfo(JsonObject& publish_parameters, const JsonObject& layer) override;
};

class OverwritePubParamsBuilder_Excel : public OverwritePubParamsBuilder {
 public:
  using OverwritePubParamsBuilder::OverwritePubParamsBuilder;
  HRESULT buildPubParams(JsonObject& publish_parameters) override;
  HRESULT getLayerInfo(const JsonObject& publish_parameters, std::optional<JsonObject>& layer_info) override;
  HRESULT putLayerInfo(JsonObject& publish_parameters, const JsonObject& layer) override;
  HRESULT copyLayerInfoProperties(JsonObject& new_layer, const JsonObject& old_layer_info) override;
};

// The items whose services are described by their own data: the parameters are the service's description.
class OverwritePubParamsBuilderFromService : public OverwritePubParamsBuilder {
 public:
  OverwritePubParamsBuilderFromService(const ServerMsgMgr* messages, std::string_view kind)
      : OverwritePubParamsBuilder(messages), kind_(kind) {}
  HRESULT buildPubParams(JsonObject& publish_parameters) override;
  HRESULT getLayerInfo(const JsonObject& publish_parameters, std::optional<JsonObject>& layer_info) override;
  HRESULT putLayerInfo(JsonObject& publish_parameters, const JsonObject& layer) override;

 private:
  std::string_view kind_;
};

class OverwritePubParamsBuilder_FGDB : public OverwritePubParamsBuilderFromService {
 public:
  explicit OverwritePubParamsBuilder_FGDB(const ServerMsgMgr* messages = nullptr)
      : OverwritePubParamsBuilderFromService(messages, "FGDB") {}
};

class OverwritePubParamsBuilder_GeoJSON : public OverwritePubParamsBuilderFromService {
 public:
  explicit OverwritePubParamsBuilder_GeoJSON(const ServerMsgMgr* messages = nullptr)
      : OverwritePubParamsBuilderFromService(messages, "GeoJSON") {}
};

class OverwritePubParamsBuilder_SHP : public OverwritePubParamsBuilderFromService {
 public:
  explicit OverwritePubParamsBuilder_SHP(const ServerMsgMgr* messages = nullptr)
      : OverwritePubParamsBuilderFromService(messages, "SHP") {}
};

}  // namespace zandrel
