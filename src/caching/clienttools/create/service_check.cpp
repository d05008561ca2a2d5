/*
 * Connects to the service that is to get a cache, makes sure that it has none, and offers the
 * places where its server can keep one. The connection must belong to an administrator.
 * `CheckInputService` opens the service in each validation that names one, but looks for a cache
 * and fills in the origin and directory only when the service has just been changed. What it
 * learns about stores goes into `CacheStores`, which later checks the user's choice and translates
 * it for the job.
 */
#include "caching/clienttools/create/service_check.h"

#include <algorithm>

#include "caching/clienttools/create/parameter_indices.h"
#include "caching/jobs/client/input_service.h"
#include "module/hosting/data_store_calls.h"
#include "module/hosting/server_objects.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/tiles/scheme/scheme_for_extent.h"
#include "resources/string_table.h"

namespace zandrel::CacheCreation {
namespace {

// Each step runs only if the one before it succeeded, and a failure in any of them gets the same
// message. Missing administrator rights are told apart, since there the server was reached.
HRESULT Connect(IArray& values, IGPMessages& messages, InputService& service) {
  HRESULT hr = ZandrelHelper::ResolveService(GetValue(values, kService), messages, service);
  // A tile service that an online portal hosts has no server on which a cache could be created.
  if (SUCCEEDED(hr) && service.connection.IsEmpty()) hr = E_FAIL;
  // A connection whose flag is zero skips this call, and `service.server` stays as
  // `ResolveService` left it.
  if (SUCCEEDED(hr) && !ZandrelHelper::IsConnectionFlagZero(service.connection)) {
    hr = ZandrelHelper::GetServerObjectManager(service.connection, service.server);
  }
  if (FAILED(hr)) return RefuseInputService(hr, Message::kCannotAccessService, messages);
  if (!service.server.IsAdministrator()) return RefuseInputService(E_FAIL, Message::kNoAdministrativeAccess, messages);
  return S_OK;
}

HRESULT RequireNoCache(const RemoteService& running, IGPMessages& messages) {
  // A service with neither images nor a default map is refused as inaccessible before its cache
  // state is asked for.
  if (!running.IsImageService() && running.DefaultMapName().empty()) {
    return RefuseInputService(E_FAIL, Message::kCannotAccessService, messages);
  }
  return running.IsCached() ? RefuseInputService(E_FAIL, Message::kServiceAlreadyCached, messages) : S_OK;
}

bool IsManagedStore(const std::string& name) { return EqualsNoCase(name, "System Managed Data Store"); }

// A server that does not answer offers nothing, and the user is then asked for a directory.
GPDomain ListCacheDirectories(const ServerConnection& server) {
  const PreservedErrorInfo preserved;
  std::vector<std::string> paths;
  IgnoreFailure(ZandrelHelper::GetCacheDirectoryPath(server, paths));
  return MakeValueListDomain(paths);
}

GPDomain ListCacheStores(const ServerConnection& server, CacheStores& stores) {
  const PreservedErrorInfo preserved;
  std::vector<CacheUtils::CacheStoreChoice> found;
  IgnoreFailure(CacheUtils::GetTarrowindServerCacheStore(ServerAdmin(server), found));
  // The map holds one ID for each name, so if two stores share a name, the later one counts.
  for (const CacheUtils::CacheStoreChoice& store : found) stores.ids_by_name[store.name] = store.id;

  GPDomain domain;
  for (const auto& [name, id] : stores.ids_by_name) {
    domain.choices.emplace_back(name);
    // Only the label comes from the string table. The choice itself stays the store's own name,
    // because `Offers` and `JobDirectory` look it up by that.
    domain.labels.push_back(IsManagedStore(name) ? LoadString(StringId::kSystemManagedDataStore) : name);
  }
  return domain;
}

// The server's own store if it has one, else the first choice.
GPData DefaultDirectory(const std::vector<GPData>& choices) {
  const auto managed = std::ranges::find_if(choices, IsManagedStore, ToText);
  if (managed != choices.end()) return *managed;
  return choices.empty() ? GPData() : choices.front();
}

void OfferCacheDirectories(IArray& values, const ServerConnection& server, CacheStores& stores) {
  // The stores are listed even when the user has named one, for the job needs its ID.
  GPDomain domain = stores.is_tarrowind ? ListCacheStores(server, stores) : ListCacheDirectories(server);
  // A directory that the user has given is kept, and the list of choices is then left as it was.
  if (HasValue(values, kCacheDirectory) && GetParameter(values, kCacheDirectory).HoldsUserValue()) return;
  // The default must be picked before the domain is moved away on the next line.
  SetValue(values, kCacheDirectory, DefaultDirectory(domain.choices));
  PutDomain(values, kCacheDirectory, std::move(domain));
}

}  // namespace

// Names must match exactly, including upper and lower case, unlike in `IsManagedStore`.
bool CacheStores::Offers(const std::string& choice) const { return !is_tarrowind || ids_by_name.contains(choice); }

std::string CacheStores::JobDirectory(const std::string& choice) const {
  if (!is_tarrowind) return choice;
  const auto found = ids_by_name.find(choice);
  return found == ids_by_name.end() ? "" : found->second;
}

HRESULT CheckInputService(IArray& values, IGPMessages& messages, CacheStores& stores, RemoteService& running) {
  // With no service named, `running` stays unopened and `stores` keeps what it had.
  if (!HasValue(values, kService)) return S_OK;
  InputService service;
  RETURN_IF_FAILED(Connect(values, messages, service));
  // The kind of server must be known before `OfferCacheDirectories`, which goes by it to list
  // either stores or directories.
  stores.is_tarrowind = service.server.IsTarrowind();
  RETURN_IF_FAILED(OpenInputService(service, messages, running));
  // The service had to be opened even if it has not changed, because the scheme and scale steps
  // read `running` after this.
  if (!GetAltered(values, kService)) return S_OK;

  RETURN_IF_FAILED(RequireNoCache(running, messages));
  // An origin marked as altered is kept. Otherwise a newly chosen service replaces it with one
  // derived from its own extent.
  if (!GetAltered(values, kOrigin)) SetValue(values, kOrigin, DefaultTileOrigin(running.FullExtent()));
  OfferCacheDirectories(values, service.server, stores);
  return S_OK;
}

}  // namespace zandrel::CacheCreation
