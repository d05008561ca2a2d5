#pragma once

#include <string>
#include <vector>

#include "platform/client/http/rest_connection.h"

namespace zandrel {
namespace PortalUtils {

// The portal user whose request the server is running. E_UNEXPECTED when there is none.
HRESULT GetPortalUserName(std::string& user_name);

}  // namespace PortalUtils

// The sharing interface of the server's portal, used with the identity of the request in progress. It never signs in,
// retries or waits. Every request fails until `Initialize` has succeeded.
class PortalClient {
 public:
  HRESULT Initialize();

  // The client's requests, which carry the identity of the request in progress; null until `Initialize` has
  // succeeded. Range reads of an item's data go through it.
  const RestConnection* HttpRequest() const { return request_ ? &*request_ : nullptr; }

  std::string BuildItemUrl(std::string_view item_id) const;
  // `folder` is empty for the user's root folder.
  std::string BuildUserItemUrl(std::string_view folder, std::string_view item_id) const;
  // The URL without its closing "/data" and without its query.
  static HRESULT GetItemUrlFromDataUrl(std::string_view data_url, std::string& item_url);

  HRESULT GetItemJson(std::string_view item_id, JsonObject& item) const;
  // Leaves `folder` as it is for an item in the root folder.
  HRESULT GetPortalItemFolder(std::string_view item_id, std::string& folder) const;
  HRESULT GetItemInfoFile(std::string_view item_id, std::string_view file_name, JsonObject& content) const;
  HRESULT DownloadItemPackageMetadata(std::string_view item_url, const FileSystemPath& folder,
                                      FileSystemPath& file) const;

  // `item_ids` is joined by commas.
  HRESULT MoveItems(const std::string& item_ids, const std::string& folder, JsonObject& reply) const;
  HRESULT UpdateItemStatus(std::string_view folder, std::string_view item_id, const std::string& type,
                           const std::string& message) const;
  HRESULT UpdateItemInfoFile(const std::string& item_url, const FileSystemPath& file,
                             const std::string& content_type) const;
  HRESULT Refresh(const std::string& user_item_url) const;

  HRESULT GetItemTypeKeywords(std::string_view item_id, std::vector<std::string>& keywords) const;
  HRESULT UpdateItemTypeKeywords(std::string_view item_id, std::vector<std::string> keywords) const;
  // Appends, even a keyword that the item has.
  HRESULT AddItemTypeKeyword(std::string_view item_id, const std::string& keyword) const;

  HRESULT AddItemResource(const std::string& user_item_url, const std::string& prefix,
                          const FileSystemPath& file) const;
  HRESULT RemoveItemResource(const std::string& user_item_url, const std::string& prefix,
                             const std::string& name) const;
  HRESULT ReplaceItemResource(std::string_view item_id, const FileSystemPath& file) const;

  HRESULT GetDatastoreLayers(const std::string& datastore_id, JsonObject& reply) const;
  HRESULT SetLayerPublished(const std::string& datastore_id, const std::string& layer_id,
                            const JsonObject& dataset) const;
  HRESULT SetServicePublished(const std::vector<std::string>& datastore_ids,
                              const std::vector<std::string>& service_ids) const;

 private:
  HRESULT CheckInitialized() const;
  std::string UserContentUrl() const;
  std::string DatastoresUrl() const;
  HRESULT FindUserItemUrl(std::string_view item_id, std::string& url) const;
  HRESULT Post(const std::string& url, RequestParameters parameters, JsonObject* reply = nullptr) const;
  HRESULT UploadFile(const std::string& url, MultipartForm form) const;

  std::string user_name_;
  std::string portal_url_;
  std::optional<RestConnection> request_;
};

}  // namespace zandrel
