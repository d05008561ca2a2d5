#pragma once

#include <mutex>

#include "server/admin/upload_store.h"
#include "server/portal/item_store.h"
#include "server/services/service.h"

namespace zandrel::server {

// The server's folders and services. It keeps each service's portal items in step with the service.
class ServiceCatalog {
 public:
  ServiceCatalog(const ServerSite& site, RecordStore& records, ItemStore& items, UploadStore& uploads)
      : site_(site), records_(records), items_(items), uploads_(uploads) {}

  HRESULT CreateFolder(std::string_view name);
  // Gives `name` the case that it was created with. The empty name is the root.
  HRESULT FindFolder(std::string& name);
  HRESULT ListFolders(JsonArray& names);

  HRESULT Get(const ServiceId& id, Service& service);
  // Also finds the map service behind the ID of its feature extension.
  HRESULT GetWithExtension(const ServiceId& id, Service& service);
  bool Exists(const ServiceId& id);
  // Only the root has folders.
  HRESULT List(std::string folder, JsonArray& folders, std::vector<Service>& services);
  // Those of the root and of every folder.
  HRESULT ListAll(std::vector<Service>& services);

  // Both complete `service` to what is stored.
  HRESULT Create(Service& service);
  HRESULT Edit(const ServiceId& id, const JsonObject& configuration, Service& service);
  HRESULT SetStarted(const ServiceId& id, bool started);
  // Replaces the service's input folder with the contents of the upload `upload_id` (a Zip file), and its
  // configuration with `configuration` unless that is null. An upload that cannot be unpacked changes nothing.
  HRESULT ReplaceInput(const ServiceId& id, const std::string& upload_id, const JsonObject* configuration,
                       Service& service);
  // The folder stays the same.
  HRESULT Rename(const ServiceId& id, const std::string& new_name);
  // `keep_portal_items`: the items stay for a service of the same name that takes the place of this one.
  // `keep_item_info`: the item information stays for the service itself, should its configuration be added back (with
  // its `serviceId`) when the service that was to replace it cannot be made.
  HRESULT Delete(const ServiceId& id, bool keep_portal_items = false, bool keep_item_info = false);
  // Removes the item information that a deletion of `service` kept, once nothing is to be put back.
  HRESULT DropKeptItemInfo(const Service& service);

  // Makes `item_id` the service's own portal item, in place of the one that it had.
  HRESULT AssignItem(const ServiceId& id, const std::string& item_id);
  // The owner of the first portal item that `service` is to take over, or empty: a hosted service that is published for
  // a portal user's items belongs to that user.
  std::string OwnerOfItsItem(const Service& service) const;

 private:
  HRESULT Store(const Service& service);
  HRESULT UpdatePortalItems(const Service& service);
  HRESULT LinkItem(const Service& service, std::string_view type, std::string& item_id);
  HRESULT DeleteItemOf(const ServiceId& id, const std::string& item_id);
  void RestoreInput(const Service& service);
  HRESULT UnpackInput(const Service& service);

  const ServerSite& site_;
  RecordStore& records_;
  ItemStore& items_;
  UploadStore& uploads_;
  std::recursive_mutex restoring_;  // Held while an input folder is unpacked or replaced.
};

}  // namespace zandrel::server
