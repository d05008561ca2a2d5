#include "portal/client/portal_client.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {

HRESULT PortalUtils::GetPortalUserName(std::string& user_name) {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server) return Fail(E_UNEXPECTED, "The tool is not running in a server.");
  if (server->user_name.empty()) return Fail(E_UNEXPECTED, "The request names no portal user.");
  user_name = server->user_name;
  return S_OK;
}

HRESULT PortalClient::Initialize() {
  RETURN_IF_FAILED(PortalUtils::GetPortalUserName(user_name_));
  const Variant portal_url = GetServerProperty(ServerProperty::kOwningSystemPrivateUrl);
  if (!portal_url.IsString() || portal_url.Text().empty()) return Fail(E_FAIL, "The server belongs to no portal.");
  AccessToken token;
  RETURN_IF_FAILED(GetCurrRequestIdentity(token));
  portal_url_ = portal_url.Text();
  if (portal_url_.ends_with('/')) portal_url_.pop_back();
  request_.emplace(ExternalIdentity(portal_url_, std::move(token)));
  return S_OK;
}

std::string PortalClient::BuildItemUrl(std::string_view item_id) const {
  return fmt::format("{}/sharing/rest/content/items/{}", portal_url_, PercentEncode(item_id));
}

std::string PortalClient::BuildUserItemUrl(std::string_view folder, std::string_view item_id) const {
  return fmt::format("{}{}{}/items/{}", UserContentUrl(), folder.empty() ? "" : "/", PercentEncode(folder),
                     PercentEncode(item_id));
}

HRESULT PortalClient::GetItemUrlFromDataUrl(std::string_view data_url, std::string& item_url) {
  constexpr std::string_view kData = "/data";
  std::optional<Url> url = ParseUrl(data_url);
  if (!url || !EndsWithNoCase(url->path, kData)) return Fail(E_FAIL, "The URL is not that of an item's data.");
  url->path.resize(url->path.size() - kData.size());
  url->query.clear();
  url->user_info.clear();
  item_url = BuildUrl(*url);
  return S_OK;
}

HRESULT PortalClient::GetItemJson(std::string_view item_id, JsonObject& item) const {
  if (item_id.empty()) return Fail(E_FAIL, "No portal item is named.");
  RETURN_IF_FAILED(CheckInitialized());
  return request_->Get(BuildItemUrl(item_id), item);
}

HRESULT PortalClient::GetPortalItemFolder(std::string_view item_id, std::string& folder) const {
  JsonObject item;
  RETURN_IF_FAILED(GetItemJson(item_id, item));
  if (std::string owner_folder = item["ownerFolder"].Text(); !owner_folder.empty()) folder = std::move(owner_folder);
  return S_OK;
}

HRESULT PortalClient::GetItemInfoFile(std::string_view item_id, std::string_view file_name, JsonObject& content) const {
  RETURN_IF_FAILED(CheckInitialized());
  return request_->Get(fmt::format("{}/info/{}", BuildItemUrl(item_id), file_name), content);
}

HRESULT PortalClient::DownloadItemPackageMetadata(std::string_view item_url, const FileSystemPath& folder,
                                                  FileSystemPath& file) const {
  if (item_url.empty()) return Fail(E_FAIL, "No portal item is named.");
  if (!folder.IsDirectory()) return Fail(E_FAIL, "'{}' is not a folder.", folder.Text());
  RETURN_IF_FAILED(CheckInitialized());
  const FileSystemPath target = folder / "pkgmetadata.txt";
  const std::string url = fmt::format("{}{}info/pkgmetadata.txt", item_url, item_url.ends_with('/') ? "" : "/");
  if (const HRESULT hr = request_->Download(url, target); FAILED(hr)) {
    ServerLogger("PortalClient::DownloadItemPackageMetadata").Error("Failed to download package http range metadata.");
    return hr;
  }
  file = target;
  return S_OK;
}

HRESULT PortalClient::MoveItems(const std::string& item_ids, const std::string& folder, JsonObject& reply) const {
  return Post(UserContentUrl() + "/moveItems", {{"items", item_ids}, {"folder", folder}}, &reply);
}

HRESULT PortalClient::UpdateItemStatus(std::string_view folder, std::string_view item_id, const std::string& type,
                                       const std::string& message) const {
  if (type.empty()) return Fail(E_INVALIDARG, "An item's status needs a type.");
  RequestParameters parameters{{"type", type}};
  if (!message.empty()) parameters.emplace_back("message", message);
  return Post(BuildUserItemUrl(folder, item_id) + "/status/update", std::move(parameters));
}

HRESULT PortalClient::UpdateItemInfoFile(const std::string& item_url, const FileSystemPath& file,
                                         const std::string& content_type) const {
  MultipartForm form;
  form.AddValuePart("f", "json");
  form.AddFilePart("file1", file, content_type);
  return UploadFile(item_url + "/updateInfo", std::move(form));
}

HRESULT PortalClient::Refresh(const std::string& user_item_url) const { return Post(user_item_url + "/refresh", {}); }

HRESULT PortalClient::GetItemTypeKeywords(std::string_view item_id, std::vector<std::string>& keywords) const {
  JsonObject item;
  RETURN_IF_FAILED(GetItemJson(item_id, item));
  keywords.clear();
  for (const JsonValue& keyword : item["typeKeywords"].Elements()) keywords.push_back(keyword.Text());
  return S_OK;
}

HRESULT PortalClient::UpdateItemTypeKeywords(std::string_view item_id, std::vector<std::string> keywords) const {
  std::string url;
  RETURN_IF_FAILED(FindUserItemUrl(item_id, url));
  std::erase(keywords, "");
  MultipartForm form;
  form.AddValuePart("typeKeywords", Join(keywords, ","));
  form.AddValuePart("f", "json");
  JsonObject reply;
  return request_->PostMultipart(url + "/update", std::move(form), reply);
}

HRESULT PortalClient::AddItemTypeKeyword(std::string_view item_id, const std::string& keyword) const {
  if (item_id.empty() || keyword.empty()) return Fail(E_INVALIDARG, "Both an item and a keyword are needed.");
  std::vector<std::string> keywords;
  RETURN_IF_FAILED(GetItemTypeKeywords(item_id, keywords));
  keywords.push_back(keyword);
  return UpdateItemTypeKeywords(item_id, std::move(keywords));
}

HRESULT PortalClient::AddItemResource(const std::string& user_item_url, const std::string& prefix,
                                      const FileSystemPath& file) const {
  MultipartForm form;
  form.AddValuePart("f", "json");
  if (!prefix.empty()) form.AddValuePart("resourcesPrefix", prefix);
  form.AddFilePart("file1", file, "application/json");
  return UploadFile(user_item_url + "/addResources", std::move(form));
}

HRESULT PortalClient::RemoveItemResource(const std::string& user_item_url, const std::string& prefix,
                                         const std::string& name) const {
  if (name.empty()) return Fail(E_INVALIDARG, "No resource is named.");
  const std::string resource = prefix + (prefix.empty() || prefix.ends_with('/') ? "" : "/") + name;
  return Post(user_item_url + "/removeResources", {{"resource", resource}});
}

HRESULT PortalClient::ReplaceItemResource(std::string_view item_id, const FileSystemPath& file) const {
  std::string url;
  RETURN_IF_FAILED(FindUserItemUrl(item_id, url));
  IgnoreFailure(RemoveItemResource(url, "", file.FileName()));  // There may be none yet.
  return AddItemResource(url, "", file);
}

HRESULT PortalClient::GetDatastoreLayers(const std::string& datastore_id, JsonObject& reply) const {
  return Post(DatastoresUrl() + "/allDatasets/getLayers", {{"datastoreId", datastore_id}}, &reply);
}

HRESULT PortalClient::SetLayerPublished(const std::string& datastore_id, const std::string& layer_id,
                                        const JsonObject& dataset) const {
  return Post(DatastoresUrl() + "/allDatasets/layerPublished",
              {{"datastoreId", datastore_id}, {"layerId", layer_id}, {"dataset", dataset.ToString()}});
}

HRESULT PortalClient::SetServicePublished(const std::vector<std::string>& datastore_ids,
                                          const std::vector<std::string>& service_ids) const {
  return Post(DatastoresUrl() + "/servicePublished",
              {{"datastoreIds", Join(datastore_ids, ",")}, {"serviceIds", Join(service_ids, ",")}});
}

HRESULT PortalClient::CheckInitialized() const {
  return request_ ? S_OK : Fail(E_UNEXPECTED, "There is no connection to the portal.");
}

std::string PortalClient::UserContentUrl() const {
  return fmt::format("{}/sharing/rest/content/users/{}", portal_url_, PercentEncode(user_name_));
}

std::string PortalClient::DatastoresUrl() const { return portal_url_ + "/sharing/rest/portals/self/datastores"; }

HRESULT PortalClient::FindUserItemUrl(std::string_view item_id, std::string& url) const {
  std::string folder;
  RETURN_IF_FAILED(GetPortalItemFolder(item_id, folder));
  url = BuildUserItemUrl(folder, item_id);
  return S_OK;
}

HRESULT PortalClient::Post(const std::string& url, RequestParameters parameters, JsonObject* reply) const {
  RETURN_IF_FAILED(CheckInitialized());
  return reply ? request_->Post(url, std::move(parameters), *reply) : request_->Post(url, std::move(parameters));
}

HRESULT PortalClient::UploadFile(const std::string& url, MultipartForm form) const {
  RETURN_IF_FAILED(CheckInitialized());
  RestConnection direct = *request_;
  direct.SetAutoRedirect(false);
  JsonObject reply;
  return direct.PostMultipart(url, std::move(form), reply);
}

}  // namespace zandrel
