#include "portal/publishing/published_services.h"

#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel::PortalUtils {
namespace {

HRESULT FindMemberOfService(const JsonArray& services, std::string_view type, std::string_view member,
                            std::string& value) {
  for (const JsonValue& service : services) {
    if (!service.AsObject()) continue;
    if (service["type"].Text().empty()) break;
    if (!EqualsNoCase(service["type"].Text(), type)) continue;
    if (service[member].Text().empty()) break;
    value = service[member].Text();
    return S_OK;
  }
  return Fail(E_UNEXPECTED, "The publishing results have no {} of a {}.", member, type);
}

HRESULT GetConnectionString(const DataStoreItem& item, std::string& text) {
  PropertySet connection;
  if (item.Kind() == DataStoreKind::kNoSql) {
    RETURN_IF_FAILED(ParseConnectString(item.ConnectionString(), connection));
  } else {
    WorkspacePtr workspace;
    RETURN_IF_FAILED(GetEgdbWithDSID(item, workspace, WorkspaceAccess::kReadOnly));
    connection = workspace->ConnectionProperties();
  }
  RETURN_IF_FAILED(BuildConnectString(connection, text));
  return text.empty() ? Fail(E_FAIL, "The data store '{}' has no connection.", item.Name()) : S_OK;
}

}  // namespace

HRESULT GetServicePortalItemId(const ServiceConfiguration& service, std::string_view type, std::string& item_id) {
  const auto incomplete = [&] {
    return Fail(E_FAIL, "The portal items of '{}' are missing or incomplete.", service.Name());
  };
  if (!service.Json()["portalProperties"]["portalItems"].AsArray()) return incomplete();
  item_id.clear();
  for (const ServicePortalItem& item : service.PortalItems()) {
    if (item.type.empty()) return incomplete();
    if (!EqualsNoCase(item.type, type)) continue;
    item_id = item.id;
    return item_id.empty() ? incomplete() : S_OK;
  }
  return S_OK;
}

HRESULT FindItemIdByType(const JsonArray& services, std::string_view type, std::string& item_id) {
  return FindMemberOfService(services, type, "itemId", item_id);
}

HRESULT GetServiceItemId(const PublishingResults& results, std::string_view type, std::string& item_id) {
  if (!EqualsNoCase(type, ServiceType::kFeatureServer) || !results.feature_service_item_id) {
    return FindItemIdByType(results.services, type, item_id);
  }
  item_id = *results.feature_service_item_id;
  return item_id.empty() ? Fail(E_FAIL, "The feature service has no portal item.") : S_OK;
}

HRESULT FindFeatureServerUrl(const PublishingResults& results, std::string& url) {
  return FindMemberOfService(results.services, ServiceType::kFeatureServer, "serviceUrl", url);
}

HRESULT CheckHostedService(const ServiceConfiguration& service) {
  return service.IsHosted() ? S_OK : Fail(E_INVALIDARG, "Unable to publish based on non-hosted service.");
}

HRESULT MakeAdminServiceUrl(std::string_view service_url, std::string& admin_url) {
  const size_t found = FindNoCase(service_url, "/rest/services/");
  if (found == std::string_view::npos) return Fail(E_FAIL, "The URL is not that of a service.");
  const size_t after_rest = found + std::string_view("/rest/").size();
  admin_url = fmt::format("{}admin/{}", service_url.substr(0, after_rest), service_url.substr(after_rest));
  return S_OK;
}

HRESULT GetHostedServiceAdminInfo(const ServerAdmin& admin, std::string_view service_url, JsonObject& description) {
  std::string url;
  JsonObject reply;
  RETURN_IF_FAILED(MakeAdminServiceUrl(service_url, url));
  RETURN_IF_FAILED(admin.Connection().Rest().Post(url, {}, reply));
  RETURN_IF_FAILED(InjectManagedDatabaseConnection(admin, reply));
  description = reply;
  return S_OK;
}

HRESULT GetAdminInfoDataStoreItem(const ServerAdmin& admin, const JsonObject& description, DataStoreItem& item) {
  const std::string name = description["adminServiceInfo"]["database"]["datasource"]["name"].Text();
  if (name.empty()) return Fail(E_UNEXPECTED, "The service's description names no data store.");
  std::optional<DataStoreItem> found;
  RETURN_IF_FAILED(admin.FindDataStoreItem(name, found));
  if (!found) return Fail(E_UNEXPECTED, "The server has no data store '{}'.", name);
  item = *found;
  return S_OK;
}

HRESULT InjectManagedDatabaseConnection(const ServerAdmin& admin, JsonObject& description) {
  DataStoreItem item;
  std::string connection;
  RETURN_IF_FAILED(GetAdminInfoDataStoreItem(admin, description, item));
  RETURN_IF_FAILED(GetConnectionString(item, connection));
  const char* factory = item.Kind() == DataStoreKind::kNoSql ? "NoSQL" : "Gvx";
  description["adminServiceInfo"].Members().Set(
      "database", JsonObject{{"cimWorkspaceFactory", factory}, {"cimConnectionString", connection}});
  return S_OK;
}

}  // namespace zandrel::PortalUtils
