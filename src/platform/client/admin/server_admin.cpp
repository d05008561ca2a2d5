/*
 * Turns administrative operations into REST requests and copies the JSON replies into plain
 * structures. The connection is the only state, so nothing is cached here and each question goes
 * to the server again. Calls about one service mostly use that service's administration URL, while
 * questions for the portal first ask the server where its portal is. Inside a job of a server, the
 * job's ID goes along when a service is created or is stopped for the job, which lets the server
 * clean up if the job is lost.
 */
#include "platform/client/admin/server_admin.h"

#include <algorithm>

#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

// A name that matches none of these, an empty one included, becomes kSystem, so an unfamiliar kind
// of directory is still listed and does not fail the request.
ServerDirectoryType ParseDirectoryType(std::string_view name) {
  if (EqualsNoCase(name, "OUTPUT")) return ServerDirectoryType::kOutput;
  if (EqualsNoCase(name, "CACHE")) return ServerDirectoryType::kCache;
  if (EqualsNoCase(name, "JOBS")) return ServerDirectoryType::kJobs;
  if (EqualsNoCase(name, "INPUT")) return ServerDirectoryType::kInput;
  return ServerDirectoryType::kSystem;
}

// The root has no segment of its own: "" gives "services" and "City" gives "services/City". The
// name is encoded as a single segment, so that its characters cannot change the path.
std::string FolderResource(std::string_view folder) {
  return folder.empty() ? "services" : "services/" + EncodeSegment(folder);
}

}  // namespace

// The slash is added here, so `resource` starts without one.
HRESULT ServerAdmin::Get(std::string_view resource, JsonObject& reply, RequestParameters parameters) const {
  return connection_.Rest().Get(fmt::format("{}/{}", connection_.AdminUrl(), resource), reply, std::move(parameters));
}

HRESULT ServerAdmin::GetServiceTypes(JsonArray& types) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("services/types", reply));
  // Read as an optional array to tell a reply without the list, which fails, from an empty list,
  // which is a valid answer.
  const std::optional<JsonArray> listed = reply["types"].AsArray();
  if (!listed) return Fail(E_FAIL, "The server lists no service types.");
  types = *listed;
  return S_OK;
}

HRESULT ServerAdmin::ListServices(std::vector<ServiceListEntry>& services) const {
  std::vector<std::string> folders;
  RETURN_IF_FAILED(GetFolderNames(folders));
  // The empty name stands for the root folder, whose services therefore come first in the result.
  folders.insert(folders.begin(), "");

  // Each folder takes a request of its own. When one fails, the services of the folders before it
  // are already in the list, so a caller must go by the result and not by what the list holds.
  services.clear();
  for (const std::string& folder : folders) {
    JsonObject reply;
    RETURN_IF_FAILED(Get(FolderResource(folder), reply));
    for (const JsonValue& service : reply["services"].Elements()) {
      // The folder is put before the name: "Roads" in "City" is listed as "City/Roads", and in the
      // root as "Roads".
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
  // Either kind of slash ends the folder. In "City/Roads" it is found at 4, and the first 4
  // characters give "City"; in "Roads" none is found, and a length of 0 gives the empty name of
  // the root.
  const size_t slash = name.find_last_of("/\\");
  configuration = {std::string(name.substr(0, slash == std::string_view::npos ? 0 : slash)), std::move(reply)};
  return S_OK;
}

namespace {

// A service that a server's job creates names the job, so that the server deletes it if the job is lost half-way.
RequestParameters CreateServiceParameters(const ServiceConfiguration& configuration) {
  RequestParameters parameters{{"service", configuration.Json().ToString()}};
  // An empty job ID is treated like no server at all: the parameter is left out, not sent empty.
  if (const std::optional<ServerEnvironment> server = GetServerEnvironment(); server && !server->job_id.empty()) {
    parameters.emplace_back("jobId", server->job_id);
  }
  return parameters;
}

}  // namespace

// The URL carries the folder and the body the definition: a service in the root is posted to
// "services/createService", one in "City" to "services/City/createService".
HRESULT ServerAdmin::AddConfiguration(const ServiceConfiguration& configuration) const {
  return connection_.Rest().Post(
      fmt::format("{}/{}/createService", connection_.AdminUrl(), FolderResource(configuration.Folder())),
      CreateServiceParameters(configuration));
}

// The configuration's own name and type pick the service to edit, so a configuration whose name
// was changed addresses another service and does not rename the first; `RenameService` does that.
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
  // With no job ID there is nothing that the server could tie a restart to, so this is a plain
  // stop and starting the service again is up to the caller.
  if (!server || server->job_id.empty()) return StopConfiguration(name, type);
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/stop", {{"jobId", server->job_id}});
}

// One status takes two requests: the state comes from the first and the instances in use from
// `GetStatistics`. `status` is written only when both succeed. As they run one after the other,
// the count may be slightly newer than the state.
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
  // A count that is missing reads as 0 and is no failure, so 0 may also mean that the server sent
  // no figure.
  statistics = {.max = summary["max"].AsInt().value_or(0),
                .free = summary["free"].AsInt().value_or(0),
                .busy = summary["busy"].AsInt().value_or(0)};
  return S_OK;
}

HRESULT ServerAdmin::ClearRestCache() const {
  // Only the success of the request matters; the reply is dropped.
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

// Posts to the same resource as `EditItemInfo`, but as plain parameters, which is enough when
// there is no thumbnail to send.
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
  // An empty list becomes no answer, so a caller that gets a list can count on at least one level.
  return sizes.empty() ? std::nullopt : std::optional(std::move(sizes));
}

// Unlike the other calls about a service, this one goes to its REST URL, where the jobs of a
// geoprocessing service are found, and not to its administration URL.
HRESULT ServerAdmin::GetJobInfo(std::string_view gp_service, std::string_view job_id, JsonObject& info) const {
  return connection_.Rest().Get(
      fmt::format("{}/jobs/{}/status", connection_.ServiceRestUrl(gp_service, ServiceType::kGPServer),
                  EncodeSegment(job_id)),
      info);
}

// The root is not added to the list here, which is why `ListServices` puts it in and
// `FolderExists` answers for it without asking.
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
  // The list is required before `directories` is cleared, so a reply without it leaves the
  // caller's entries untouched.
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
  // Only the first directory of the type is considered: if its path is empty the call fails, even
  // when a later one of that type has a path.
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
  // Any text other than exactly "STARTED", a missing one included, gives 1, so an unknown state
  // does not pass for a running machine.
  state = reply["realTimeState"].Text() == "STARTED" ? 0 : 1;
  return S_OK;
}

HRESULT ServerAdmin::GetPortalUrl(std::string& url) const {
  JsonObject root;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.AdminUrl(), root));
  return root.Require("portalUrl", url);
}

// Takes two requests: the server names its portal, then the portal is asked through the same REST
// client. The server must therefore answer even though only the portal's data is wanted, and a
// failure to learn the portal's URL ends the call before the portal is reached.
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
  // Sent only when the items are to stay; without it the server removes them together with the
  // service.
  if (keep_portal_items) parameters.push_back({"keepPortalItems", "true"});
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/delete", std::move(parameters));
}

// Sends the request of `DeleteConfiguration` with one parameter more. A caller that may later need
// `DropManagedTables` should fetch the configuration before this call, because that method takes
// the whole configuration and the deleted service can no longer supply it.
HRESULT ServerAdmin::DeleteConfigurationKeepingTables(std::string_view name, std::string_view type,
                                                      bool keep_portal_items) const {
  RequestParameters parameters{{"keepManagedTables", "true"}};
  if (keep_portal_items) parameters.push_back({"keepPortalItems", "true"});
  return connection_.Rest().Post(connection_.ServiceAdminUrl(name, type) + "/delete", std::move(parameters));
}

// The service is already gone and has no URL of its own, so its definition is sent in full for the
// server to find the tables by. Its folder goes along separately, with the root written as "/".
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
  // Refused before anything is sent.
  if (upload_id.empty()) return Fail(E_INVALIDARG, "A service's input needs the ID of its upload.");
  // Built by the same function as in `AddConfiguration`, so a service made from an upload also
  // names the job that makes it.
  RequestParameters parameters = CreateServiceParameters(configuration);
  parameters.emplace_back("uploadId", std::string(upload_id));
  return connection_.Rest().Post(
      fmt::format("{}/{}/createService", connection_.AdminUrl(), FolderResource(configuration.Folder())),
      std::move(parameters));
}

// There are two kinds of no. S_OK with `can_create` false is the server's refusal, with its
// `reason` where it gives one; a failed result means that the question was not answered, and
// neither output should be used.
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
  // The multipart call needs a place for the reply, though nothing in it is used.
  JsonObject reply;
  return connection_.Rest().PostMultipart(connection_.ServiceAdminUrl(name, type) + "/iteminfo/upload", std::move(form),
                                          reply);
}

HRESULT ServerAdmin::EditItemInfo(std::string_view name, std::string_view type, std::string_view item_info,
                                  const FileSystemPath& thumbnail) const {
  MultipartForm form;
  form.AddValuePart("serviceItemInfo", std::string(item_info));
  // A path that is empty or names no file is passed over without an error, so the item information
  // is still sent, just without a thumbnail.
  if (!thumbnail.IsEmpty() && thumbnail.IsFile()) form.AddFilePart("thumbnail", thumbnail);
  JsonObject reply;
  return connection_.Rest().PostMultipart(connection_.ServiceAdminUrl(name, type) + "/iteminfo/edit", std::move(form),
                                          reply);
}

HRESULT ServerAdmin::FolderExists(std::string_view folder, bool& exists) const {
  // Set before the request, so the root is answered without one. If listing the folders then
  // fails, `exists` is still true, and the result must be checked first.
  exists = true;
  if (folder.empty() || folder == "/") return S_OK;
  std::vector<std::string> folders;
  RETURN_IF_FAILED(GetFolderNames(folders));
  // Case is ignored: with a folder "City" on the server, "city" exists too.
  exists = std::ranges::any_of(folders, [&](const std::string& name) { return EqualsNoCase(name, folder); });
  return S_OK;
}

// Looks for this connection's URL among the servers that the portal lists, by their public and
// their administration address, ignoring case and slashes at the ends. The connection may use
// either, so both are tried for each server before the next one.
HRESULT ServerAdmin::GetSelfServerUrl(std::string& url) const {
  std::vector<FederatedServer> servers;
  RETURN_IF_FAILED(GetFederatedServers(servers));
  const std::string own = connection_.Name().url;
  for (const FederatedServer& server : servers) {
    if (EqualsNoCase(Trim(server.url, "/"), Trim(own, "/")) ||
        EqualsNoCase(Trim(server.admin_url, "/"), Trim(own, "/"))) {
      // Whichever address matched, the public one is returned, since that is the one that clients
      // can use.
      url = server.url;
      return S_OK;
    }
  }
  // A portal with one server lists it by the address that its clients use, which need not be the one we reach.
  if (servers.size() == 1 && !servers.front().url.empty()) {
    url = servers.front().url;
    return S_OK;
  }
  // With several servers and no match, picking one could send clients to the wrong server, so the
  // call fails. The message shows the URL with its secrets removed.
  return Fail(E_FILENOTFOUND, "The portal does not list the server {}.", UrlWithoutSecrets(own));
}

}  // namespace zandrel
