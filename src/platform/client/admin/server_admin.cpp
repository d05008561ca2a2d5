#include "platform/client/admin/server_admin.h"

#include <unistd.h>

#include <algorithm>

#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

ServerDirectoryType ParseDirectoryType(std::string_view name) {
  if (EqualsNoCase(name, "OUTPUT")) return ServerDirectoryType::kOutput;
  if (EqualsNoCase(name, "CACHE")) return ServerDirectoryType::kCache;
  if (EqualsNoCase(name, "JOBS")) return ServerDirectoryType::kJobs;
  if (EqualsNoCase(name, "INPUT")) return ServerDirectoryType::kInput;
  return ServerDirectoryType::kSystem;
}

std::string FolderResource(std::string_view folder) {
  return folder.empty() ? "services" : "services/" + EncodeSegment(folder);
}

}  // namespace

HRESULT ServerAdmin::Get(std::string_view resource, JsonObject& reply, RequestParameters parameters) const {
  return connection_.Rest().Get(fmt::format("{}/{}", connection_.AdminUrl(), resource), reply, std::move(parameters));
}

HRESULT ServerAdmin::GetServiceTypes(JsonArray& types) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("services/types", reply));
  const std::optional<JsonArray> listed = reply["types"].AsArray();
  if (!listed) return Fail(E_FAIL, "The server lists no service types.");
  types = *listed;
  return S_OK;
}

HRESULT ServerAdmin::ListServices(std::vector<ServiceListEntry>& services) const {
  std::vector<std::string> folders;
  RETURN_IF_FAILED(GetFolderNames(folders));
  folders.insert(folders.begin(), "");

  services.clear();
  for (const std::string& folder : folders) {
    JsonObject reply;
    RETURN_IF_FAILED(Get(FolderResource(folder), reply));
    for (const JsonValue& service : reply["services"].Elements()) {
      services.push_back(
          {(folder.empty() ? "" : folder + '/') + service["serviceName"].Text(), service["type"].Text()});
    }
  }
  return S_OK;
}

HRESULT ServerAdmin::ServiceExists(std::string_view name, std::string_view type, bool& exists) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("services/exists", reply, {{"serviceName", std::string(name)}, {"type", std::string(type)}}));
  return reply.Require("exists", exists);
}

HRESULT ServerAdmin::GetConfiguration(std::string_view name, std::string_view type,
                                      ServiceConfiguration& configuration) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.ServiceAdminUrl(name, type), reply));
  const size_t slash = name.find_last_of("/\\");
  configuration = {std::string(name.substr(0, slash == std::string_view::npos ? 0 : slash)), std::move(reply)};
  return S_OK;
}

namespace {

// A service that a server's job creates names the job, so that the server deletes it if the job is lost half-way.
RequestParameters CreateServiceParameters(const ServiceConfiguration& configuration) {
  RequestParameters parameters{{"service", configuration.Json().ToString()}};
  if (const std::optional<ServerEnvironment> server = GetServerEnvironment(); server && !server->job_id.empty()) {
    parameters.emplace_back("jobId", server->job_id);
  }
  return parameters;
}

}  // namespace

HRESULT ServerAdmin::AddConfiguration(const ServiceConfiguration& configuration) const {
  return connection_.Rest().Post(
      fmt::format("{}/{}/createService", connection_.AdminUrl(), FolderResource(configuration.Folder())),
      CreateServiceParameters(configuration));
}

HRESULT ServerAdmin::UpdateConfiguration(const ServiceConfiguration& configuration) const {
  return connection_.Rest().Post(connection_.ServiceAdminUrl(configuration.Name(), configuration.Type()) + "/edit",
                                 {{"service", configuration.Json().ToString()}});
}

HRESULT ServerAdmin::StartConfiguration(std::string_view name, std::string_view type) const {
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/start");
}

HRESULT ServerAdmin::StopConfiguration(std::string_view name, std::string_view type) const {
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/stop");
}

HRESULT ServerAdmin::StopConfigurationForTheJob(std::string_view name, std::string_view type) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return StopConfiguration(name, type);
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/stop", {{"jobId", server->job_id}});
}

HRESULT ServerAdmin::GetConfigurationStatus(std::string_view name, std::string_view type, ServiceStatus& status) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.ServiceAdminUrl(name, type) + "/status", reply));
  ServiceStatistics statistics;
  RETURN_IF_FAILED(GetStatistics(name, type, statistics));
  status = {EqualsNoCase(reply["realTimeState"].Text(), "STARTED"), statistics.busy};
  return S_OK;
}

HRESULT ServerAdmin::GetStatistics(std::string_view name, std::string_view type, ServiceStatistics& statistics) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.ServiceAdminUrl(name, type) + "/statistics", reply));
  const JsonValue& summary = reply["summary"];
  statistics = {.max = summary["max"].AsInt().value_or(0),
                .free = summary["free"].AsInt().value_or(0),
                .busy = summary["busy"].AsInt().value_or(0)};
  return S_OK;
}

HRESULT ServerAdmin::ClearRestCache() const {
  JsonObject reply;
  return Get("system/handlers/rest/cache/clear", reply);
}

HRESULT ServerAdmin::RefreshService(std::string_view name, std::string_view type) const {
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/refresh");
}

HRESULT ServerAdmin::RefreshServices() const {
  return connection_.Rest().Post(connection_.AdminUrl() + "/services/refresh");
}

HRESULT ServerAdmin::GetItemInfo(std::string_view name, std::string_view type, JsonObject& info) const {
  return connection_.Rest().Get(connection_.ServiceAdminUrl(name, type) + "/iteminfo", info);
}

HRESULT ServerAdmin::PutItemInfo(std::string_view name, std::string_view type, const JsonObject& info) const {
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/iteminfo/edit",
                                 {{"serviceItemInfo", info.ToString()}});
}

std::optional<std::vector<LevelSize>> ServerAdmin::GetCacheSizes(std::string_view name, std::string_view type) const {
  const PreservedErrorInfo preserved;
  JsonObject reply;
  if (FAILED(connection_.Rest().Get(connection_.ServiceAdminUrl(name, type) + "/cacheSizes", reply)))
    return std::nullopt;

  std::vector<LevelSize> sizes;
  for (const JsonValue& level : reply["levels"].Elements()) {
    sizes.push_back({level["scale"].AsDouble().value_or(0), level["sizeMB"].AsDouble().value_or(0)});
  }
  return sizes.empty() ? std::nullopt : std::optional(std::move(sizes));
}

HRESULT ServerAdmin::GetJobInfo(std::string_view gp_service, std::string_view job_id, JsonObject& info) const {
  return connection_.Rest().Get(
      fmt::format("{}/jobs/{}/status", connection_.ServiceRestUrl(gp_service, ServiceType::kGPServer),
                  EncodeSegment(job_id)),
      info);
}

HRESULT ServerAdmin::GetFolderNames(std::vector<std::string>& folders) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("services", reply));
  folders.clear();
  for (const JsonValue& folder : reply["folders"].Elements()) folders.push_back(folder.Text());
  return S_OK;
}

HRESULT ServerAdmin::CreateFolder(std::string_view folder) const {
  return connection_.Rest().Post(connection_.AdminUrl() + "/services/createFolder",
                                 {{"folderName", std::string(folder)}});
}

HRESULT ServerAdmin::GetServerProperties(JsonObject& properties) const { return Get("system/properties", properties); }

HRESULT ServerAdmin::GetServerDirectories(std::vector<ServerDirectory>& directories) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("system/directories", reply));
  JsonArray listed;
  RETURN_IF_FAILED(reply.Require("directories", listed));
  directories.clear();
  for (const JsonValue& directory : listed) {
    directories.push_back({directory["name"].Text(), ParseDirectoryType(directory["directoryType"].Text()),
                           directory["physicalPath"].Text(), directory["virtualPath"].Text()});
  }
  return S_OK;
}

HRESULT ServerAdmin::GetServerDirectory(ServerDirectoryType type, ServerDirectory& directory) const {
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(GetServerDirectories(directories));
  const auto found = std::ranges::find(directories, type, &ServerDirectory::type);
  if (found == directories.end() || found->physical_path.empty()) {
    return Fail(E_FAIL, "The server has no directory of the kind that is needed.");
  }
  directory = std::move(*found);
  return S_OK;
}

HRESULT ServerAdmin::GetClusterNames(std::vector<std::string>& clusters) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("clusters", reply));
  clusters.clear();
  for (const JsonValue& cluster : reply["clusters"].Elements()) clusters.push_back(cluster["clusterName"].Text());
  return S_OK;
}

HRESULT ServerAdmin::GetClusterMachines(std::string_view cluster, std::vector<std::string>& machines) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get(fmt::format("clusters/{}/machines", EncodeSegment(cluster)), reply));
  machines.clear();
  for (const JsonValue& machine : reply["machines"].Elements()) machines.push_back(machine["machineName"].Text());
  return S_OK;
}

HRESULT ServerAdmin::GetMachineState(std::string_view machine, int& state) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("machines/" + EncodeSegment(machine), reply));
  state = reply["realTimeState"].Text() == "STARTED" ? 0 : 1;
  return S_OK;
}

HRESULT ServerAdmin::ListDataStoreItems(std::string_view parent, std::vector<DataStoreItem>& items) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("data/items", reply, {{"parentPath", std::string(parent)}, {"decrypt", "true"}}));
  items.clear();
  for (const JsonValue& item : reply["items"].Elements()) items.push_back({item.Members()});
  return S_OK;
}

HRESULT ServerAdmin::FindDataStoreItem(std::string_view key, std::optional<DataStoreItem>& item) const {
  item.reset();
  if (key.empty()) return S_OK;
  JsonObject reply;
  const HRESULT hr = Get("data/item", reply, {{"item", std::string(key)}, {"decrypt", "true"}});
  if (hr == E_FILENOTFOUND) {
    ClearErrorInfo();
    return S_OK;
  }
  RETURN_IF_FAILED(hr);
  item = DataStoreItem{std::move(reply)};
  return S_OK;
}

HRESULT ServerAdmin::GetManagedItem(DataStoreKind kind, std::string_view what, DataStoreItem& item) const {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(ListDataStoreItems("/", items));
  const auto found =
      std::ranges::find_if(items, [&](const DataStoreItem& each) { return each.IsManaged() && each.Kind() == kind; });
  if (found == items.end()) return Fail(E_FILENOTFOUND, "The server has no managed {}.", what);
  item = std::move(*found);
  return S_OK;
}

HRESULT ServerAdmin::GetManagedEgdbDataStoreItem(DataStoreItem& item) const {
  return GetManagedItem(DataStoreKind::kEnterpriseDatabase, "database", item);
}

HRESULT ServerAdmin::GetManagedNoSqlDataStoreItem(DataStoreItem& item) const {
  return GetManagedItem(DataStoreKind::kNoSql, "document store", item);
}

HRESULT ServerAdmin::GetManagedObjectStore4Tiles(DataStoreItem& item) const {
  return GetManagedItem(DataStoreKind::kObjectStore, "object store", item);
}

HRESULT ServerAdmin::MarkDocumentDatabase(std::string_view database, bool made) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(
      connection_.AdminUrl() + "/data/machine/databaseInMaking",
      {{"database", std::string(database)}, {"jobId", server->job_id}, {"made", made ? "true" : "false"}});
}

HRESULT ServerAdmin::MarkServiceMade(std::string_view full_name, std::string_view type) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.ServiceAdminUrl(full_name, type) + "/made", {{"jobId", server->job_id}});
}

HRESULT ServerAdmin::MarkObjectsInMaking(std::string_view store_id, std::string_view prefix) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(
      connection_.AdminUrl() + "/data/machine/objectsInMaking",
      {{"store", std::string(store_id)}, {"prefix", std::string(prefix)}, {"jobId", server->job_id}});
}

HRESULT ServerAdmin::OpenClientRun(std::string_view tool, std::string& job_id, int& heartbeat_seconds,
                                   int process) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Post(
      connection_.AdminUrl() + "/data/machine/clientRuns/open",
      {{"tool", std::string(tool)}, {"process", std::to_string(process > 0 ? process : getpid())}}, reply));
  RETURN_IF_FAILED(reply.Require("jobId", job_id));
  heartbeat_seconds = static_cast<int>(reply["heartbeatSeconds"].AsInt().value_or(0));
  return S_OK;
}

HRESULT ServerAdmin::BeatClientRun(std::string_view job_id) const {
  return connection_.Rest().Post(
      fmt::format("{}/data/machine/clientRuns/{}/heartbeat", connection_.AdminUrl(), EncodeSegment(job_id)));
}

HRESULT ServerAdmin::CloseClientRun(std::string_view job_id, bool succeeded) const {
  return connection_.Rest().Post(
      fmt::format("{}/data/machine/clientRuns/{}/close", connection_.AdminUrl(), EncodeSegment(job_id)),
      {{"succeeded", succeeded ? "true" : "false"}});
}

std::string ServerAdmin::UploadUrl(std::string_view item_id) const {
  return connection_.AdminUrl() + "/uploads/" + EncodeSegment(item_id);
}

HRESULT ServerAdmin::Upload(const FileSystemPath& file, std::string& item_id, int64_t part_size) const {
  if (part_size > 0 && file.FileSize() > part_size) return UploadInParts(file, part_size, item_id);
  MultipartForm form;
  form.AddFilePart("itemFile", file);
  JsonObject reply;
  RETURN_IF_FAILED(
      connection_.Rest().PostMultipart(connection_.AdminUrl() + "/uploads/upload", std::move(form), reply));
  return reply.Require("itemID", item_id);
}

HRESULT ServerAdmin::UploadInParts(const FileSystemPath& file, int64_t part_size, std::string& item_id) const {
  File source;
  RETURN_IF_FAILED(source.Open(file, File::Mode::kRead));
  TempFolder parts;
  RETURN_IF_FAILED(parts.Create());
  JsonObject reply;
  RETURN_IF_FAILED(
      connection_.Rest().Post(connection_.AdminUrl() + "/uploads/register", {{"itemName", file.FileName()}}, reply));
  std::string id;
  RETURN_IF_FAILED(reply.Require("itemID", id));
  std::string buffer(static_cast<size_t>(part_size), '\0');
  for (int number = 1;; ++number) {
    size_t count = 0;
    RETURN_IF_FAILED(source.Read(buffer.data(), buffer.size(), count));
    if (count == 0) break;
    const FileSystemPath part = parts.Path() / "part";
    RETURN_IF_FAILED(part.Write(std::string_view(buffer.data(), count)));
    MultipartForm form;
    form.AddValuePart("partNumber", std::to_string(number));
    form.AddFilePart("partFile", part);
    RETURN_IF_FAILED(connection_.Rest().PostMultipart(UploadUrl(id) + "/uploadPart", std::move(form), reply));
  }
  RETURN_IF_FAILED(connection_.Rest().Post(UploadUrl(id) + "/commit", {}, reply));
  return reply.Require("itemID", item_id);
}

HRESULT ServerAdmin::GetUpload(std::string_view item_id, UploadItem& item) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(UploadUrl(item_id), reply));
  item = {std::string(item_id), reply["itemName"].Text(), reply["pathOnServer"].Text()};
  return S_OK;
}

HRESULT ServerAdmin::DownloadUpload(std::string_view item_id, const FileSystemPath& file) const {
  return connection_.Rest().Download(UploadUrl(item_id) + "/download", file);
}

HRESULT ServerAdmin::DeleteUpload(std::string_view item_id) const {
  return connection_.Rest().Post(UploadUrl(item_id) + "/delete");
}

HRESULT ServerAdmin::GetPortalUrl(std::string& url) const {
  JsonObject root;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.AdminUrl(), root));
  return root.Require("portalUrl", url);
}

HRESULT ServerAdmin::GetFromPortal(std::string_view resource, JsonObject& reply) const {
  std::string portal_url;
  RETURN_IF_FAILED(GetPortalUrl(portal_url));
  return connection_.Rest().Get(fmt::format("{}/{}", SharingUrl(portal_url), resource), reply);
}

HRESULT ServerAdmin::GetPortalProperties(JsonObject& properties) const {
  return GetFromPortal("portals/self", properties);
}

HRESULT ServerAdmin::GetFederatedServers(std::vector<FederatedServer>& servers) const {
  JsonObject reply;
  RETURN_IF_FAILED(GetFromPortal("portals/self/servers", reply));
  servers.clear();
  for (const JsonValue& server : reply["servers"].Elements()) {
    servers.push_back({server["url"].Text(), server["adminUrl"].Text()});
  }
  return S_OK;
}

HRESULT ServerAdmin::DeleteConfiguration(std::string_view name, std::string_view type, bool keep_portal_items) const {
  RequestParameters parameters;
  if (keep_portal_items) parameters.push_back({"keepPortalItems", "true"});
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/delete", std::move(parameters));
}

HRESULT ServerAdmin::DeleteConfigurationKeepingTables(std::string_view name, std::string_view type,
                                                      bool keep_portal_items) const {
  RequestParameters parameters{{"keepManagedTables", "true"}};
  if (keep_portal_items) parameters.push_back({"keepPortalItems", "true"});
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/delete", std::move(parameters));
}

HRESULT ServerAdmin::DropManagedTables(const ServiceConfiguration& configuration) const {
  return connection_.Rest().Post(connection_.AdminUrl() + "/services/dropManagedTables",
                                 {{"service", configuration.Json().ToString()},
                                  {"folderName", configuration.Folder().empty() ? "/" : configuration.Folder()}});
}

HRESULT ServerAdmin::RenameService(std::string_view name, std::string_view type, std::string_view new_name) const {
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/rename",
                                 {{"serviceNewName", std::string(new_name)}});
}

HRESULT ServerAdmin::AddConfigurationWithUpload(const ServiceConfiguration& configuration,
                                                std::string_view upload_id) const {
  if (upload_id.empty()) return Fail(E_INVALIDARG, "A service's input needs the ID of its upload.");
  RequestParameters parameters = CreateServiceParameters(configuration);
  parameters.emplace_back("uploadId", std::string(upload_id));
  return connection_.Rest().Post(
      fmt::format("{}/{}/createService", connection_.AdminUrl(), FolderResource(configuration.Folder())),
      std::move(parameters));
}

HRESULT ServerAdmin::GetServiceInput(std::string_view name, std::string_view type, const FileSystemPath& folder) const {
  const std::string url = connection_.ServiceAdminUrl(name, type) + "/input";
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(url, reply));
  const std::string input_id = reply["inputs"].Elements()[0].Text();
  if (input_id.empty()) {
    return Fail(E_FILENOTFOUND, "The service '{}' has no input folder on the server.", name);
  }
  TempFolder download;
  RETURN_IF_FAILED(download.Create());
  const FileSystemPath archive = download.Path() / "input.zip";
  RETURN_IF_FAILED(connection_.Rest().Download(fmt::format("{}/{}/download", url, EncodeSegment(input_id)), archive));
  RETURN_IF_FAILED(folder.CreateDirectories());
  ZipReader zip;
  RETURN_IF_FAILED(zip.Open(archive));
  return zip.ExtractAll(folder);
}

HRESULT ServerAdmin::SetServiceInput(const ServiceConfiguration& configuration, const FileSystemPath& folder) const {
  if (!folder.IsDirectory()) return Fail(E_FILENOTFOUND, "The input folder '{}' does not exist.", folder.Text());
  TempFolder packed;
  RETURN_IF_FAILED(packed.Create());
  const FileSystemPath archive = packed.Path() / "input.zip";
  ZipWriter zip;
  RETURN_IF_FAILED(zip.Open(archive));
  RETURN_IF_FAILED(zip.AddFolder(folder));
  RETURN_IF_FAILED(zip.Commit());
  std::string upload_id;
  RETURN_IF_FAILED(Upload(archive, upload_id));
  return connection_.Rest().Post(connection_.ServiceAdminUrl(configuration.Name(), configuration.Type()) + "/input",
                                 {{"uploadId", upload_id}, {"service", configuration.Json().ToString()}});
}

// The server keeps the input folder under the service's ID: what follows that is the place within the copy.
HRESULT ServerAdmin::InputCopyPath(const ServiceConfiguration& configuration, std::string_view server_path,
                                   const FileSystemPath& copy, FileSystemPath& path) {
  const std::string id = configuration.Property("serviceId");
  const size_t at = id.empty() ? std::string_view::npos : server_path.find("/" + id + "/");
  if (at == std::string_view::npos) {
    return Fail(E_FAIL, "The file '{}' lies outside the input folder of the service '{}'.", server_path,
                configuration.Name());
  }
  return copy.Descendant(server_path.substr(at + id.size() + 2), path);
}

HRESULT ServerAdmin::CanCreateService(const ServiceConfiguration& configuration, const JsonObject* options,
                                      bool& can_create, std::string& reason) const {
  RequestParameters parameters{{"service", configuration.Json().ToString()}, {"folderName", configuration.Folder()}};
  if (options) parameters.push_back({"options", options->ToString()});
  JsonObject reply;
  RETURN_IF_FAILED(
      connection_.Rest().Post(connection_.AdminUrl() + "/services/canCreateService", std::move(parameters), reply));
  RETURN_IF_FAILED(reply.Require("canCreate", can_create));
  reason = reply["reason"].Text();
  return S_OK;
}

HRESULT ServerAdmin::UploadItemInfoFile(std::string_view name, std::string_view type, const FileSystemPath& file,
                                        std::string_view folder) const {
  MultipartForm form;
  form.AddValuePart("folder", std::string(folder));
  form.AddFilePart("file", file);
  JsonObject reply;
  return connection_.Rest().PostMultipart(connection_.ServiceAdminUrl(name, type) + "/iteminfo/upload", std::move(form),
                                          reply);
}

HRESULT ServerAdmin::EditItemInfo(std::string_view name, std::string_view type, std::string_view item_info,
                                  const FileSystemPath& thumbnail) const {
  MultipartForm form;
  form.AddValuePart("serviceItemInfo", std::string(item_info));
  if (!thumbnail.IsEmpty() && thumbnail.IsFile()) form.AddFilePart("thumbnail", thumbnail);
  JsonObject reply;
  return connection_.Rest().PostMultipart(connection_.ServiceAdminUrl(name, type) + "/iteminfo/edit", std::move(form),
                                          reply);
}

HRESULT ServerAdmin::FolderExists(std::string_view folder, bool& exists) const {
  exists = true;
  if (folder.empty() || folder == "/") return S_OK;
  std::vector<std::string> folders;
  RETURN_IF_FAILED(GetFolderNames(folders));
  exists = std::ranges::any_of(folders, [&](const std::string& name) { return EqualsNoCase(name, folder); });
  return S_OK;
}

HRESULT ServerAdmin::GetCopyDataAllowed(bool& allowed) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.AdminUrl(), reply));
  allowed = reply["copyDataAllowed"].AsBool().value_or(true);
  return S_OK;
}

HRESULT ServerAdmin::GetSelfServerUrl(std::string& url) const {
  std::vector<FederatedServer> servers;
  RETURN_IF_FAILED(GetFederatedServers(servers));
  const std::string own = connection_.Name().url;
  for (const FederatedServer& server : servers) {
    if (EqualsNoCase(Trim(server.url, "/"), Trim(own, "/")) ||
        EqualsNoCase(Trim(server.admin_url, "/"), Trim(own, "/"))) {
      url = server.url;
      return S_OK;
    }
  }
  // A portal with one server lists it by the address that its clients use, which need not be the one we reach.
  if (servers.size() == 1 && !servers.front().url.empty()) {
    url = servers.front().url;
    return S_OK;
  }
  return Fail(E_FILENOTFOUND, "The portal does not list the server {}.", UrlWithoutSecrets(own));
}

}  // namespace zandrel
