#pragma once

#include <optional>

#include "platform/client/admin/server_admin.h"

// What can be learnt about a service once it is published.
namespace zandrel::PortalUtils {

struct PublishingResults {
  JsonArray services;                                  // Each with "type", "itemId" and "serviceUrl".
  std::optional<std::string> feature_service_item_id;  // When it is known beforehand.
};

// Empty when the service has no portal item of that type.
HRESULT GetServicePortalItemId(const ServiceConfiguration& service, std::string_view type, std::string& item_id);

// E_UNEXPECTED when there is no such service.
HRESULT FindItemIdByType(const JsonArray& services, std::string_view type, std::string& item_id);
HRESULT GetServiceItemId(const PublishingResults& results, std::string_view type, std::string& item_id);
HRESULT FindFeatureServerUrl(const PublishingResults& results, std::string& url);

HRESULT CheckHostedService(const ServiceConfiguration& service);
// ".../rest/services/Roads/FeatureServer" gives ".../rest/admin/services/Roads/FeatureServer".
HRESULT MakeAdminServiceUrl(std::string_view service_url, std::string& admin_url);

// The administrative description of a hosted service, with the name of its data store replaced by a connection that a
// new service can use. It then holds the store's credentials, and must not be logged.
HRESULT GetHostedServiceAdminInfo(const ServerAdmin& admin, std::string_view service_url, JsonObject& description);
HRESULT GetAdminInfoDataStoreItem(const ServerAdmin& admin, const JsonObject& description, DataStoreItem& item);
HRESULT InjectManagedDatabaseConnection(const ServerAdmin& admin, JsonObject& description);

}  // namespace zandrel::PortalUtils
