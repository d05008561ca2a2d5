#include "handlers/scene/scene_package_handler_tarrowind.h"

#include <thread>

#include "handlers/hosted_service_document.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/client/cloud/publish_slpk.h"
#include "platform/client/docdb/couch_db_client.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_configuration.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr std::string_view kSceneServer = "SceneServer";

struct Scope {
  explicit Scope(const ServerLogger& log) : log_(log) {
    log_.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log_.Tag());
  }
  void Succeeded() const { log_.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log_.Tag()); }
  const ServerLogger& log_;
};

}  // namespace

HRESULT ScenePackageHandlerTarrowind::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::Init");
  const Scope scope(log);
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  if (m_itemUrl.empty()) return Fail(E_FAIL, "The scene layer package has no item.");
  if (!ContainsNoCase(m_itemUrl, "/sharing/rest/content/items/")) {
    return Fail(E_FAIL, "'{}' is not the URL of a portal item.", m_itemUrl);
  }
  std::string url = m_itemUrl;
  if (url.ends_with('/')) url.pop_back();
  m_itemId = url.substr(url.rfind('/') + 1);
  log.Detail("Getting the slpk item from portal.");
  if (!m_portalClient) return Fail(E_FAIL, "This needs a portal.");
  RETURN_IF_FAILED(m_portalClient->GetItemJson(m_itemId, m_ipItemJson));
  m_itemName = m_ipItemJson["name"].Text();
  if (m_itemName.empty()) return Fail(E_FAIL, "The item '{}' has no file name.", m_itemId);
  scope.Succeeded();
  return S_OK;
}

HRESULT ScenePackageHandlerTarrowind::DoDeployPackage(const JsonObject& publish_parameters,
                                                      const std::optional<PropertySet>&, JsonObject* publish_options,
                                                      std::string&) {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::DoDeployPackage");
  const Scope scope(log);
  if (publish_options == nullptr) return Fail(E_FAIL, "The publish options are missing.");
  m_ipPubParams = publish_parameters;
  m_ipPubOptions = *publish_options;
  RETURN_IF_FAILED(GetInputs());
  log.Log(LogLevel::kProgress, LogCode::kStep, "Publishing scene service {}", m_serviceName);
  RETURN_IF_FAILED(GetMinioInfo());
  log.Detail("m_bucketForCaches: {}", m_bucketForCaches);
  const std::string package = fmt::format("{}/{}/{}", "content", m_itemId, m_itemName);
  log.Detail("pathToSlpkBlob: {}", package);
  m_pathInCachedStore = fmt::format("/tolvarcache/{}", "a" + PortalUtils::NewGuidString());
  log.Detail("m_pathInCachedStore: {}", m_pathInCachedStore);
  log.Detail("pathToOutputI3sObj: {}{}", m_bucketForCaches, m_pathInCachedStore);
  // A job that is killed before the service holds the tree leaves it to the server, which deletes it.
  RETURN_IF_FAILED(m_serverObjectAdmin->MarkObjectsInMaking(m_cacheStoreId, m_pathInCachedStore));

  log.Detail("Creating the service configuration.");
  if (const HRESULT hr = CreateSvcConfig(); FAILED(hr)) {
    log.Error("Failed to create the service configuration.");
    return hr;
  }
  int readers = 0;
  int writers = 0;
  RETURN_IF_FAILED(GetThreadCounts(readers, writers));
  const std::string service = PortalUtils::JoinPath(m_targetFolder, m_serviceName);
  if (!publish_slpk(m_connectionString, m_bucketForCaches, package, m_pathInCachedStore, m_pMsgMgr, readers, writers)) {
    log.Error("Failed to extract the slpk.");
    // The stopped service would have no whole tree to serve, and would keep its name from the next try.
    {
      const PreservedErrorInfo preserved;
      if (FAILED(m_serverObjectAdmin->DeleteConfiguration(service, kSceneServer))) {
        ServerMsgMgr::LogStepErrorAsWarning(log, "Deleting the service " + service);
      }
    }
    DeleteObjectTree();
    if (m_pMsgMgr != nullptr && IsCancelled(m_pMsgMgr->CancelTracker())) return E_ABORT;
    // The copy's own words say what went wrong.
    const std::string cause = GetErrorDescription();
    return ChainError(E_FAIL, log.Tag(),
                      cause.empty() ? "The scene layer package cannot be unpacked into the object store."
                                    : "The scene layer package cannot be unpacked into the object store: " + cause);
  }

  log.Detail("Starting the service.");
  if (FAILED(m_serverObjectAdmin->StartConfiguration(service, kSceneServer))) {
    log.Warning("Failed to start the service.");
    log.LogErrorInfo(log.Tag(), E_FAIL);
    ClearErrorInfo();
  }
  log.Log(LogLevel::kProgress, LogCode::kStep, "Scene service published successfully: {}", m_serviceName);
  scope.Succeeded();
  return S_OK;
}

HRESULT ScenePackageHandlerTarrowind::GetInputs() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::GetInputs");
  const Scope scope(log);
  const JsonArray portal_info = m_ipPubOptions["servicesPortalInfo"].Elements();
  if (!portal_info.IsEmpty()) m_serviceItemId = portal_info[0]["itemId"].Text();
  if (m_serviceItemId.empty()) return Fail(E_FAIL, "The publish options name no portal item for the service.");
  m_serviceName = m_ipPubParams["name"].Text();
  if (m_serviceName.empty()) return Fail(E_FAIL, "The publish parameters name no service.");
  m_targetFolder = m_ipPubOptions["targetFolder"].Text();
  if (!FileSystemPath::IsPlainName(m_serviceName) ||
      (!m_targetFolder.empty() && !FileSystemPath::IsPlainName(m_targetFolder))) {
    return Fail(E_INVALIDARG, "The service name '{}' or the folder '{}' is not one plain name.", m_serviceName,
                m_targetFolder);
  }
  if (!m_serverObjectAdmin) return Fail(E_FAIL, "There is no connection to the server.");
  bool exists = false;
  RETURN_IF_FAILED(
      m_serverObjectAdmin->ServiceExists(PortalUtils::JoinPath(m_targetFolder, m_serviceName), kSceneServer, exists));
  if (exists) return Fail(E_ALREADYEXISTS, "There is a scene service '{}' already.", m_serviceName);
  if (!m_targetFolder.empty()) {
    bool folder_exists = false;
    RETURN_IF_FAILED(m_serverObjectAdmin->FolderExists(m_targetFolder, folder_exists));
    if (!folder_exists) {
      log.Detail("Creating the target server folder.");
      RETURN_IF_FAILED(m_serverObjectAdmin->CreateFolder(m_targetFolder));
    }
  }
  scope.Succeeded();
  return S_OK;
}

HRESULT ScenePackageHandlerTarrowind::GetMinioInfo() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::GetMinioInfo");
  const Scope scope(log);
  log.Detail("Finding the managed object store.");
  DataStoreItem store;
  RETURN_IF_FAILED(m_serverObjectAdmin->GetManagedObjectStore4Tiles(store));
  log.Detail("Getting the connection info.");
  m_cacheStoreId = store.Id();
  if (m_cacheStoreId.empty()) return Fail(E_FAIL, "The managed object store has no id.");
  if (store.Path().empty()) return Fail(E_FAIL, "The managed object store has no path.");
  std::optional<DataStoreItem> decrypted;
  RETURN_IF_FAILED(m_serverObjectAdmin->FindDataStoreItem(store.Path(), decrypted));
  if (!decrypted || decrypted->json["info"].IsNull())
    return Fail(E_FAIL, "The managed object store has no information.");
  m_bucketForCaches = decrypted->Info()["objectStore"].Text();
  if (m_bucketForCaches.empty()) return Fail(E_FAIL, "The managed object store names no bucket.");
  m_connectionString = decrypted->ConnectionString();
  if (m_connectionString.empty()) return Fail(E_FAIL, "The managed object store has no connection.");
  m_objectStore = std::move(decrypted);
  scope.Succeeded();
  return S_OK;
}

void ScenePackageHandlerTarrowind::DeleteObjectTree() const {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::DeleteObjectTree");
  const PreservedErrorInfo preserved;
  std::shared_ptr<CloudStore> store;
  if (!m_objectStore || FAILED(CloudStore::Open(*m_objectStore, store)) ||
      FAILED(store->DeleteDirectory(m_pathInCachedStore))) {
    log.Warning("The objects that the copy wrote under {} stay in the store: {}", m_pathInCachedStore,
                GetErrorDescription());
  }
}

HRESULT ScenePackageHandlerTarrowind::CreateServiceConfigJson() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::CreateServiceConfigJson");
  std::string capabilities;
  RETURN_IF_FAILED(ServiceUtilities::GetDefaultSceneCaps(*m_serverObjectAdmin, capabilities));
  m_ipServiceConfigJson = HostedServiceDocument({.service_name = m_serviceName,
                                                 .type = kSceneServer,
                                                 .capabilities = capabilities,
                                                 .provider = "Tiles",
                                                 .with_interceptor = true,
                                                 .configured_state = "STOPPED",
                                                 .properties = JsonObject{{"clientCachingAllowed", "true"},
                                                                          {"cacheStoreId", m_cacheStoreId},
                                                                          {"pathInCachedStore", m_pathInCachedStore}},
                                                 .item_id = m_serviceItemId});
  if (m_verboseLog) log.Detail("Service config json: {}", m_ipServiceConfigJson.ToString());
  return S_OK;
}

HRESULT ScenePackageHandlerTarrowind::CreateSvcConfig() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::CreateSvcConfig");
  const Scope scope(log);
  log.Detail("Creating the service configuration json.");
  RETURN_IF_FAILED(CreateServiceConfigJson());
  log.Detail("Converting json into soConfig.");
  const ServiceConfiguration configuration(m_targetFolder, m_ipServiceConfigJson);
  log.Detail("Calling /admin/services/createService.");
  RETURN_IF_FAILED(m_serverObjectAdmin->AddConfiguration(configuration));
  scope.Succeeded();
  return S_OK;
}

void ScenePackageHandlerTarrowind::ThreadCounts(unsigned hardware_threads, std::optional<int> total_property,
                                                int& readers, int& writers) {
  int n = static_cast<int>(hardware_threads);
  if (n == 0) n = 4;
  if (n > 6) n = 6;
  n /= 2;
  if (total_property) n = std::max(2, *total_property) / 2;
  readers = writers = n;
}

HRESULT ScenePackageHandlerTarrowind::GetThreadCounts(int& readers, int& writers) const {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::GetThreadCounts");
  const unsigned hardware = std::thread::hardware_concurrency();
  log.Detail("Max concurrent threads (reported by OS) is {}.", hardware);
  std::optional<int> total;
  JsonObject properties;
  if (m_serverObjectAdmin && SUCCEEDED(m_serverObjectAdmin->GetServerProperties(properties))) {
    const JsonValue& value = properties["publishSlpkTotalThreadCount"];
    total = value.AsInt();
    if (!total && value.IsString()) {
      if (const std::optional<int64_t> parsed = ParseInteger(value.Text())) total = static_cast<int>(*parsed);
    }
    if (total) log.Detail("publishSlpkTotalThreadCount value in system properties is {}.", *total);
  }
  ClearErrorInfo();
  ThreadCounts(hardware, total, readers, writers);
  log.Detail("Will use {} reader threads and {} writer threads to copy the slpk data.", readers, writers);
  return S_OK;
}

}  // namespace zandrel
