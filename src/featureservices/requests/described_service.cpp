#include "featureservices/hosteddata/database_connection.h"
#include "featureservices/hosteddata/refusal.h"
#include "featureservices/requests/request_setup.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/features/feature_server.h"

namespace zandrel {
namespace {

constexpr std::string_view kAnonymousUser = "Kelm_Anonymous";
constexpr std::string_view kJobsSuffix = "_gpserver";

// A scratch folder is "<jobs directory>/<service>_gpserver/<job ID>/scratch". The service there is the feature service,
// unless the job runs under a system service.
std::string ScratchFolderUrl(std::string_view server_url, const FileSystemPath& scratch, std::string_view service) {
  const FileSystemPath job = scratch.Parent();
  std::string jobs = job.Parent().FileName();
  if (!jobs.ends_with(kJobsSuffix)) jobs = fmt::format("{}{}", service, kJobsSuffix);
  return fmt::format("{}/rest/directories/tolvarjobs/{}/{}/scratch/", server_url, jobs, job.FileName());
}

void BuildJobProperties(const FileSystemPath& scratch, const JsonObject& context, RequestSetup& setup) {
  setup.user = context["serverLoggedInUser"].AsString().value_or(std::string(kAnonymousUser));
  setup.is_service_owner = context["isServiceOwner"].AsBool().value_or(false);
  setup.portal_privileges = context["portalPrivileges"].AsArray();
  setup.request_context_url = GetServerProperty(ServerProperty::kRequestContextUrl).Text();
  setup.map_settings.output_directory = scratch;
  setup.map_settings.virtual_output_directory =
      ScratchFolderUrl(setup.request_context_url, scratch, setup.service_name);
}

HRESULT ReadTenantConnection(const JsonObject& info, IGPMessages& messages, PropertySet& connection) {
  FileSystemPath folder;
  RETURN_IF_FAILED(GetTenantConnectionFolder(messages, folder));
  const std::string data_source = info["dataSourceName"].Text();
  if (data_source.empty()) return Fail(E_INVALIDARG, "The data source name is empty.");
  const std::string tenant_id = info["tenantId"].Text();
  if (tenant_id.empty()) return Fail(E_UNEXPECTED, "The tenant ID is empty.");

  std::string name;
  if (FAILED(MakeTenantConnectionFileName(tenant_id, data_source, name)) || Contains(name, ":") ||
      !(folder / name).IsFile()) {
    return Refuse(messages, E_UNEXPECTED, "ERROR: connection file for tenant not found: {}/{}", folder.Text(), name);
  }
  std::string text;
  RETURN_IF_FAILED((folder / name).Read(text));
  return ParseConnectString(Trim(text), connection);
}

HRESULT ReadManagedConnection(IGPMessages& messages, PropertySet& connection) {
  ServerAdmin admin;
  DataStoreItem item;
  if (FAILED(ConnectToHostedServer(admin))) return Refuse(messages, E_FAIL, "ERROR: Error in ConnectToHostedServer.");
  if (FAILED(admin.GetManagedEgdbDataStoreItem(item))) {
    return Refuse(messages, E_FAIL, "ERROR: Error in getting ManagedEgdbDataStoreItem.");
  }
  if (item.ConnectionString().empty()) {
    return Refuse(messages, E_INVALIDARG, "ERROR: Error in getting connectionString value.");
  }
  const HRESULT hr = ParseConnectString(item.ConnectionString(), connection);
  return FAILED(hr) ? Refuse(messages, hr, "ERROR: Error in getting Connection Properties.") : S_OK;
}

HRESULT ReadConnection(const JsonObject& info, IGPMessages& messages, PropertySet& connection) {
  if (info.Has("tenantId")) return ReadTenantConnection(info, messages, connection);
  if (info.Has("useManaged")) return ReadManagedConnection(messages, connection);
  return Refuse(messages, E_FAIL, "ERROR: Wrong Database Connection Info format.");
}

HRESULT GenerateMapDocument(const JsonObject& root, const PropertySet& connection, const FileSystemPath& scratch,
                            IGPMessages& messages, FileSystemPath& document) {
  std::string attributes;
  if (const HRESULT hr = GetConnectionJsonFromProperties(connection, attributes); FAILED(hr)) {
    return Refuse(messages, hr, "ERROR: Error in getting Connection Attributes JSON.");
  }
  const HRESULT hr = CreateMsdFromServiceProperties(scratch, attributes, root.ToString(), document);
  return FAILED(hr) ? Refuse(messages, hr, "ERROR: Error in getting Msd file path.") : S_OK;
}

}  // namespace

PropertySet BuildFeatureServerProperties(const JsonObject& service_root, const JsonObject& service_properties) {
  using namespace FeatureServerProperty;
  PropertySet properties;
  const auto copy = [&](std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) properties.Set(name, service_root[name].Text());
  };
  const auto copy_flag_if_present = [&](const JsonObject& source, std::string_view name) {
    if (source.Has(name)) properties.Set(name, source[name].AsBool().value_or(false) ? "true" : "false");
  };

  copy({"creatorPresent", "dataInGdb", "xssPreventionEnabled", kAllowGeometryUpdates});
  copy_flag_if_present(service_root, kSyncEnabled);
  copy({"editorTrackingTimeZoneID", "enableZDefaults", "realm"});
  copy_flag_if_present(service_properties, kSyncRowsMovedOutsideFilter);

  const auto ownership = service_root["layers"].Elements()[0]["ownershipBasedAccessControlForFeatures"].AsObject();
  properties.Set(kOwnershipBasedAccess, ownership ? "true" : "false");
  for (const std::string_view name : {kAllowOthersToQuery, kAllowOthersToUpdate, kAllowOthersToDelete}) {
    properties.Set(name, ownership ? (*ownership)[name].Text() : "true");
  }

  copy({"editorTrackingRespectsDayLightSavingTime", "zDefaultValue", "editorTrackingTimeInUTC",
        "allowTrueCurvesUpdates"});
  constexpr std::string_view kTopologicalSort = "canUseTopologicalSortForRelationshipOrdering";
  if (service_root.Has(kTopologicalSort)) copy({kTopologicalSort});
  return properties;
}

HRESULT SetUpDescribedService(const FeatureServiceCall& call, const FileSystemPath& scratch, IGPMessages& messages,
                              RequestSetup& setup) {
  JsonObject properties;
  if (FAILED(JsonObject::Parse(call.service_properties, properties))) {
    return Refuse(messages, E_FAIL, "ERROR: Feature service properties json is not valid.");
  }
  if (!properties.Has("fsRoot")) return Refuse(messages, E_UNEXPECTED, "ERROR: The fsRoot element is not found.");
  const std::optional<JsonObject> root = properties["fsRoot"].AsObject();
  if (!root) return Refuse(messages, E_FAIL, "Failed to initialize feature service root object.");

  setup.capabilities = (*root)["capabilities"].Text();
  setup.service_name = (*root)["adminServiceInfo"]["name"].Text();
  setup.service_url = properties["serviceUrl"].Text();
  setup.feature_server_properties = BuildFeatureServerProperties(*root, properties);
  setup.map_settings.is_ferrow_service = (*root)["isFerrowService"].AsBool().value_or(false);
  BuildJobProperties(scratch, ParseOrEmpty(call.request_context), setup);

  PropertySet connection;
  RETURN_IF_FAILED(ReadConnection(properties["databaseConnectionInfo"].Members(), messages, connection));
  RETURN_IF_FAILED(GenerateMapDocument(*root, connection, scratch, messages, setup.temporary));
  setup.map_document = setup.temporary;
  return S_OK;
}

}  // namespace zandrel
