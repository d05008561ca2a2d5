/*
 * Publishes a scene layer package by unpacking it into the server's managed object store and
 * putting a SceneServer service in front of the resulting tree. `Init` must run first, because it
 * finds the item id and file name from which `DoDeployPackage` builds the package's path. The
 * deployment then gathers its inputs and the store's connection in members that the later steps
 * read, creates the service stopped, copies the package, and starts the service. A failed copy
 * takes back both the service and the objects written so far.
 */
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

// The type under which the service is created, started and deleted; the three calls must agree, or
// the later ones would address a different service.
constexpr std::string_view kSceneServer = "SceneServer";

// Logs the start of a method on construction. The end is logged only by an explicit `Succeeded`,
// so a method that returns early on a failure leaves a start without an end in the log. It keeps a
// reference to the logger, which therefore has to outlive it; the callers' loggers are static.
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
  if (item_url_.empty()) return Fail(E_FAIL, "The scene layer package has no item.");
  // The id is cut from the URL's last segment below, so a URL of another shape would yield a wrong
  // id without any error. Letter case in the path does not matter.
  if (!ContainsNoCase(item_url_, "/sharing/rest/content/items/")) {
    return Fail(E_FAIL, "'{}' is not the URL of a portal item.", item_url_);
  }
  std::string url = item_url_;
  // With the slash left on, the text after the last "/" would be empty. For example,
  // ".../content/items/abc123/" becomes ".../content/items/abc123", which gives the id "abc123".
  if (url.ends_with('/')) url.pop_back();
  item_id_ = url.substr(url.rfind('/') + 1);
  log.Detail("Getting the slpk item from portal.");
  if (!portal_client_) return Fail(E_FAIL, "This needs a portal.");
  RETURN_IF_FAILED(portal_client_->GetItemJson(item_id_, item_json_));
  item_name_ = item_json_["name"].Text();
  if (item_name_.empty()) return Fail(E_FAIL, "The item '{}' has no file name.", item_id_);
  scope.Succeeded();
  return S_OK;
}

// The order of steps matters: `GetInputs` checks the server connection that the later steps use
// unchecked, and `GetMinioInfo` supplies the store id and bucket needed for the mark, the service
// configuration and the copy. A configuration that cannot be created ends the run before any
// object is copied.
HRESULT ScenePackageHandlerTarrowind::DoDeployPackage(const JsonObject& publish_parameters,
                                                      const std::optional<PropertySet>&, JsonObject* publish_options,
                                                      std::string&) {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::DoDeployPackage");
  const Scope scope(log);
  if (publish_options == nullptr) return Fail(E_FAIL, "The publish options are missing.");
  pub_params_ = publish_parameters;
  pub_options_ = *publish_options;
  RETURN_IF_FAILED(GetInputs());
  log.Log(LogLevel::kProgress, LogCode::kStep, "Publishing scene service {}", service_name_);
  RETURN_IF_FAILED(GetMinioInfo());
  log.Detail("m_bucketForCaches: {}", bucket_for_caches_);
  const std::string package = fmt::format("{}/{}/{}", "content", item_id_, item_name_);
  log.Detail("pathToSlpkBlob: {}", package);
  // A new GUID gives each run a tree of its own, so a repeated deployment does not write into an
  // earlier one's objects, and deleting this path on failure touches only this run's copy. The
  // leading "/" lets the path follow the bucket name directly, as in the log line below.
  path_in_cached_store_ = fmt::format("/tolvarcache/{}", "a" + PortalUtils::NewGuidString());
  log.Detail("m_pathInCachedStore: {}", path_in_cached_store_);
  log.Detail("pathToOutputI3sObj: {}{}", bucket_for_caches_, path_in_cached_store_);
  // A job that is killed before the service holds the tree leaves it to the server, which deletes it.
  RETURN_IF_FAILED(server_object_admin_->MarkObjectsInMaking(cache_store_id_, path_in_cached_store_));

  log.Detail("Creating the service configuration.");
  if (const HRESULT hr = CreateSvcConfig(); FAILED(hr)) {
    log.Error("Failed to create the service configuration.");
    return hr;
  }
  int readers = 0;
  int writers = 0;
  RETURN_IF_FAILED(GetThreadCounts(readers, writers));
  const std::string service = PortalUtils::JoinPath(target_folder_, service_name_);
  if (!publish_slpk(connection_string_, bucket_for_caches_, package, path_in_cached_store_, messages_, readers,
                    writers)) {
    log.Error("Failed to extract the slpk.");
    return TakeBackFailedCopy(service, log);
  }

  log.Detail("Starting the service.");
  // By now the copy is complete and the service exists, so a failed start is only a warning and
  // the deployment still returns S_OK. The error is cleared so that a successful result carries no
  // leftover error text.
  if (FAILED(server_object_admin_->StartConfiguration(service, kSceneServer))) {
    log.Warning("Failed to start the service.");
    log.Warning("{} {}", log.Tag(), GetErrorDescription());
    ClearErrorInfo();
  }
  log.Log(LogLevel::kProgress, LogCode::kStep, "Scene service published successfully: {}", service_name_);
  scope.Succeeded();
  return S_OK;
}

// Undoes a failed copy, then chooses the result: E_ABORT when the user cancelled, otherwise E_FAIL
// with the copy's own error text. The clean-up runs in both cases and its failures are only
// logged.
HRESULT ScenePackageHandlerTarrowind::TakeBackFailedCopy(const std::string& service, const ServerLogger& log) const {
  // The stopped service would have no whole tree to serve, and would keep its name from the next try.
  {
    // Keeps the copy's error while the service is deleted; otherwise a failed deletion could
    // replace the text that `GetErrorDescription` reads further down. The inner block ends its
    // lifetime before that read.
    const PreservedErrorInfo preserved;
    if (FAILED(server_object_admin_->DeleteConfiguration(service, kSceneServer))) {
      ServerMsgMgr::LogStepErrorAsWarning(log, "Deleting the service " + service);
    }
  }
  DeleteObjectTree();
  if (messages_ != nullptr && IsCancelled(messages_->CancelTracker())) return E_ABORT;
  // The copy's own words say what went wrong.
  const std::string cause = GetErrorDescription();
  return ChainError(E_FAIL, log.Tag(),
                    cause.empty() ? "The scene layer package cannot be unpacked into the object store."
                                  : "The scene layer package cannot be unpacked into the object store: " + cause);
}

HRESULT ScenePackageHandlerTarrowind::GetInputs() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::GetInputs");
  const Scope scope(log);
  // Only the first entry of "servicesPortalInfo" is used, for the portal item that the service
  // will be tied to. An empty list ends in the failure below.
  const JsonArray portal_info = pub_options_["servicesPortalInfo"].Elements();
  if (!portal_info.IsEmpty()) service_item_id_ = portal_info[0]["itemId"].Text();
  if (service_item_id_.empty()) return Fail(E_FAIL, "The publish options name no portal item for the service.");
  service_name_ = pub_params_["name"].Text();
  if (service_name_.empty()) return Fail(E_FAIL, "The publish parameters name no service.");
  target_folder_ = pub_options_["targetFolder"].Text();
  // The two come from the request and are joined into the path of the service that is started: a separator or ".."
  // in either would address another folder's service.
  if (!FileSystemPath::IsPlainName(service_name_) ||
      (!target_folder_.empty() && !FileSystemPath::IsPlainName(target_folder_))) {
    return Fail(E_INVALIDARG, "The service name '{}' or the folder '{}' is not one plain name.", service_name_,
                target_folder_);
  }
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");
  // An empty folder name is allowed and skips this step. A named folder is created when absent,
  // before the service is added to it.
  if (!target_folder_.empty()) {
    bool folder_exists = false;
    RETURN_IF_FAILED(server_object_admin_->FolderExists(target_folder_, folder_exists));
    if (!folder_exists) {
      log.Detail("Creating the target server folder.");
      RETURN_IF_FAILED(server_object_admin_->CreateFolder(target_folder_));
    }
  }
  scope.Succeeded();
  return S_OK;
}

// Works in two lookups: the first finds the managed store and gives its id and path, the second
// fetches the item at that path, from which the bucket and the connection string are read. Each
// value is checked for being empty here, so the later steps can use them as they are.
HRESULT ScenePackageHandlerTarrowind::GetMinioInfo() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::GetMinioInfo");
  const Scope scope(log);
  log.Detail("Finding the managed object store.");
  DataStoreItem store;
  RETURN_IF_FAILED(server_object_admin_->GetManagedObjectStore4Tiles(store));
  log.Detail("Getting the connection info.");
  cache_store_id_ = store.Id();
  if (cache_store_id_.empty()) return Fail(E_FAIL, "The managed object store has no id.");
  if (store.Path().empty()) return Fail(E_FAIL, "The managed object store has no path.");
  std::optional<DataStoreItem> decrypted;
  RETURN_IF_FAILED(server_object_admin_->FindDataStoreItem(store.Path(), decrypted));
  if (!decrypted || decrypted->json["info"].IsNull())
    return Fail(E_FAIL, "The managed object store has no information.");
  bucket_for_caches_ = decrypted->Info()["objectStore"].Text();
  if (bucket_for_caches_.empty()) return Fail(E_FAIL, "The managed object store names no bucket.");
  connection_string_ = decrypted->ConnectionString();
  if (connection_string_.empty()) return Fail(E_FAIL, "The managed object store has no connection.");
  // Kept last, after the bucket and connection have been read from it, since the move empties
  // `decrypted`. `DeleteObjectTree` opens the store from this item.
  object_store_ = std::move(decrypted);
  scope.Succeeded();
  return S_OK;
}

// Best effort: the deployment has already failed, so a store that cannot be opened or a deletion
// that fails gives only a warning. The caller's error information is preserved throughout.
void ScenePackageHandlerTarrowind::DeleteObjectTree() const {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::DeleteObjectTree");
  const PreservedErrorInfo preserved;
  std::shared_ptr<CloudStore> store;
  if (!object_store_ || FAILED(CloudStore::Open(*object_store_, store)) ||
      FAILED(store->DeleteDirectory(path_in_cached_store_))) {
    log.Warning("The objects that the copy wrote under {} stay in the store: {}", path_in_cached_store_,
                GetErrorDescription());
  }
}

// "cacheStoreId" and "pathInCachedStore" are what tie the service to its tree, so both members
// must be set before this runs and must be the same values that the copy uses. The "STOPPED" state
// keeps the service from running over a tree that is still being written; `DoDeployPackage` starts
// it afterwards.
HRESULT ScenePackageHandlerTarrowind::CreateServiceConfigJson() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::CreateServiceConfigJson");
  std::string capabilities;
  RETURN_IF_FAILED(ServiceUtilities::GetDefaultSceneCaps(*server_object_admin_, capabilities));
  service_config_json_ = HostedServiceDocument({.service_name = service_name_,
                                                .type = kSceneServer,
                                                .capabilities = capabilities,
                                                .provider = "Tiles",
                                                .with_interceptor = true,
                                                .configured_state = "STOPPED",
                                                .properties = JsonObject{{"clientCachingAllowed", "true"},
                                                                         {"cacheStoreId", cache_store_id_},
                                                                         {"pathInCachedStore", path_in_cached_store_}},
                                                .item_id = service_item_id_});
  if (verbose_log_) log.Detail("Service config json: {}", service_config_json_.ToString());
  return S_OK;
}

HRESULT ScenePackageHandlerTarrowind::CreateSvcConfig() {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::CreateSvcConfig");
  const Scope scope(log);
  log.Detail("Creating the service configuration json.");
  RETURN_IF_FAILED(CreateServiceConfigJson());
  log.Detail("Converting json into soConfig.");
  const ServiceConfiguration configuration(target_folder_, service_config_json_);
  log.Detail("Calling /admin/services/createService.");
  RETURN_IF_FAILED(server_object_admin_->AddConfiguration(configuration));
  scope.Succeeded();
  return S_OK;
}

// Splits a total evenly between readers and writers. Without the property the total is the
// hardware's count, capped at 6: 16 threads become 6, so 3 and 3. The property replaces that
// figure and is not capped: 20 gives 10 and 10, an odd 5 gives 2 and 2.
void ScenePackageHandlerTarrowind::ThreadCounts(unsigned hardware_threads, std::optional<int> total_property,
                                                int& readers, int& writers) {
  int n = static_cast<int>(hardware_threads);
  // `hardware_concurrency` may return 0 when the count is unknown; 4 is assumed then, giving 2 and
  // 2.
  if (n == 0) n = 4;
  if (n > 6) n = 6;
  n /= 2;
  // The lower bound of 2 leaves one reader and one writer even when the property is 0, 1 or
  // negative.
  if (total_property) n = std::max(2, *total_property) / 2;
  readers = writers = n;
}

// The server property is optional: when the properties cannot be read, or the value is no number,
// the count falls back on the hardware, and the method returns S_OK regardless.
HRESULT ScenePackageHandlerTarrowind::GetThreadCounts(int& readers, int& writers) const {
  static constexpr ServerLogger log("ScenePackageHandlerTarrowind::GetThreadCounts");
  const unsigned hardware = std::thread::hardware_concurrency();
  log.Detail("Max concurrent threads (reported by OS) is {}.", hardware);
  std::optional<int> total;
  JsonObject properties;
  if (server_object_admin_ && SUCCEEDED(server_object_admin_->GetServerProperties(properties))) {
    const JsonValue& value = properties["publishSlpkTotalThreadCount"];
    total = value.AsInt();
    // The property may also arrive as text, so "8" counts the same as 8.
    if (!total && value.IsString()) {
      if (const std::optional<int64_t> parsed = ParseInteger(value.Text())) total = static_cast<int>(*parsed);
    }
    if (total) log.Detail("publishSlpkTotalThreadCount value in system properties is {}.", *total);
  }
  // Drops the error of a failed property read, which is not a failure of the deployment.
  ClearErrorInfo();
  ThreadCounts(hardware, total, readers, writers);
  log.Detail("Will use {} reader threads and {} writer threads to copy the slpk data.", readers, writers);
  return S_OK;
}

}  // namespace zandrel
