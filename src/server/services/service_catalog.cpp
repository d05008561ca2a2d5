#include "server/services/service_catalog.h"

#include "platform/framework/files/zip.h"
#include "platform/framework/scope_exit.h"
#include "server/services/configuration_defaults.h"
#include "server/services/configuration_hooks.h"
#include "server/state/names.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kFolder = "folder";
constexpr std::string_view kService = "service";
// The item information that a deleted service left for itself: by the service's path, its `serviceId`.
constexpr std::string_view kKeptItemInfo = "keptItemInfo";

Service FromRecord(const JsonObject& record) {
  return {record["folder"].Text(), record["configuration"].Members(), record["owner"].Text(),
          record["inputUpload"].Text()};
}

std::string ItemIdOfType(const JsonArray& links, std::string_view type) {
  for (const JsonValue& link : links) {
    if (EqualsNoCase(link["type"].Text(), type)) return link["itemID"].Text();
  }
  return {};
}

bool StandsFor(const JsonObject& item, const ServiceId& id) {
  return EqualsNoCase(ServiceId::Parse(item["service"].Text()).FullName(), id.FullName());
}

}  // namespace

HRESULT ServiceCatalog::CreateFolder(std::string_view name) {
  RETURN_IF_FAILED(CheckName(kFolder, name));
  return records_.Insert(kFolder, name, {{"name", name}});
}

HRESULT ServiceCatalog::FindFolder(std::string& name) {
  if (name.empty()) return S_OK;
  JsonObject folder;
  RETURN_IF_FAILED(records_.Get(kFolder, name, folder));
  return folder.Require("name", name);
}

HRESULT ServiceCatalog::ListFolders(JsonArray& names) {
  std::vector<JsonObject> folders;
  RETURN_IF_FAILED(records_.List(kFolder, folders));
  for (const JsonObject& folder : folders) names.Add(folder["name"]);
  return S_OK;
}

HRESULT ServiceCatalog::Get(const ServiceId& id, Service& service) {
  JsonObject record;
  RETURN_IF_FAILED(records_.Get(kService, id.AdminPath(), record));
  service = FromRecord(record);
  RestoreInput(service);
  return S_OK;
}

HRESULT ServiceCatalog::GetWithExtension(const ServiceId& id, Service& service) {
  const bool is_extension = EqualsNoCase(id.type, ServiceType::kFeatureServer) && !Exists(id) &&
                            SUCCEEDED(Get({id.folder, id.name, std::string(ServiceType::kMapServer)}, service)) &&
                            service.FeatureExtension();
  return is_extension ? S_OK : Get(id, service);
}

bool ServiceCatalog::Exists(const ServiceId& id) { return records_.Has(kService, id.AdminPath()); }

HRESULT ServiceCatalog::List(std::string folder, JsonArray& folders, std::vector<Service>& services) {
  RETURN_IF_FAILED(folder.empty() ? ListFolders(folders) : FindFolder(folder));
  std::vector<JsonObject> all;
  RETURN_IF_FAILED(records_.List(kService, all));
  for (const JsonObject& record : all) {
    if (record["folder"].Text() == folder) services.push_back(FromRecord(record));
  }
  return S_OK;
}

HRESULT ServiceCatalog::ListAll(std::vector<Service>& services) {
  JsonArray folders;
  RETURN_IF_FAILED(List("", folders, services));
  for (const JsonValue& folder : folders) {
    JsonArray none;
    RETURN_IF_FAILED(List(folder.Text(), none, services));
  }
  return S_OK;
}

HRESULT ServiceCatalog::Create(Service& service) {
  RETURN_IF_FAILED(FindFolder(service.folder));
  const std::string given_id = service.Property("serviceId");
  RETURN_IF_FAILED(CompleteConfiguration(site_, nullptr, service));
  // The configuration of a service that was deleted with its item information kept, added back, takes it over.
  JsonObject kept;
  const bool takes_kept = !given_id.empty() && SUCCEEDED(records_.Get(kKeptItemInfo, service.Id().AdminPath(), kept)) &&
                          kept["serviceId"].Text() == given_id;
  if (takes_kept) service.configuration["properties"].Members().Set("serviceId", given_id);
  ClearErrorInfo();
  ScopeExit remove_input([&] { IgnoreFailure(InputFolder(site_, service).DeleteTree()); });
  RETURN_IF_FAILED(UnpackInput(service));
  const auto add = [&] {
    RETURN_IF_FAILED(records_.Insert(kService, service.Id().AdminPath(), {}));
    if (takes_kept) RETURN_IF_FAILED(records_.Erase(kKeptItemInfo, service.Id().AdminPath()));
    return Store(service);
  };
  RETURN_IF_FAILED(records_.Transaction(add));
  remove_input.Dismiss();
  if (service.IsStarted()) OnServiceStart(service);
  return S_OK;
}

HRESULT ServiceCatalog::Edit(const ServiceId& id, const JsonObject& configuration, Service& service) {
  const auto replace = [&] {
    Service previous;
    RETURN_IF_FAILED(Get(id, previous));
    service = previous;
    service.configuration = configuration;
    RETURN_IF_FAILED(CompleteConfiguration(site_, &previous, service));
    return Store(service);
  };
  RETURN_IF_FAILED(records_.Transaction(replace));
  if (service.IsStarted()) OnServiceStart(service);
  return S_OK;
}

HRESULT ServiceCatalog::ReplaceInput(const ServiceId& id, const std::string& upload_id, const JsonObject* configuration,
                                     Service& service) {
  const std::lock_guard lock(restoring_);
  Service previous;
  RETURN_IF_FAILED(Get(id, previous));
  // The new contents are unpacked beside the folder first, so that the service keeps its input until they are whole.
  const FileSystemPath folder = InputFolder(site_, previous);
  const FileSystemPath incoming = folder.Parent() / (folder.FileName() + ".incoming");
  IgnoreFailure(incoming.DeleteTree());
  ScopeExit remove_incoming([&] { IgnoreFailure(incoming.DeleteTree()); });
  Upload upload;
  RETURN_IF_FAILED(uploads_.Find(upload_id, upload));
  ZipReader archive;
  RETURN_IF_FAILED(archive.Open(upload.file));
  RETURN_IF_FAILED(archive.ExtractAll(incoming));

  const auto replace = [&] {
    RETURN_IF_FAILED(Get(id, service));
    service.input_upload = upload_id;
    if (configuration) {
      service.configuration = configuration->Clone();
      RETURN_IF_FAILED(CompleteConfiguration(site_, &previous, service));
    }
    return Store(service);
  };
  RETURN_IF_FAILED(records_.Transaction(replace));
  // Should the swap fail, the service's input is unpacked again from the new upload when it is next used.
  RETURN_IF_FAILED(folder.DeleteTree());
  RETURN_IF_FAILED(incoming.MoveTo(folder));
  remove_incoming.Dismiss();
  if (service.IsStarted()) OnServiceStart(service);
  return S_OK;
}

HRESULT ServiceCatalog::SetStarted(const ServiceId& id, bool started) {
  Service service;
  const auto change = [&] {
    RETURN_IF_FAILED(Get(id, service));
    service.SetStarted(started);
    return Store(service);
  };
  RETURN_IF_FAILED(records_.Transaction(change));
  if (started) OnServiceStart(service);
  return S_OK;
}

HRESULT ServiceCatalog::Rename(const ServiceId& id, const std::string& new_name) {
  Service service;
  RETURN_IF_FAILED(Get(id, service));
  RETURN_IF_FAILED(CheckName(kService, new_name));
  const ServiceId old_id = service.Id();
  const ServiceId new_id{old_id.folder, new_name, old_id.type};
  if (Exists(new_id)) return Fail(E_ALREADYEXISTS, "The service '{}' exists already.", new_id.AdminPath());
  // The input folder that a publisher made goes along, and so do the properties that point into it. Its item
  // information is kept under the service's ID, which does not change.
  const FileSystemPath old_input = NamedInputFolder(site_, old_id);
  const FileSystemPath new_input = NamedInputFolder(site_, new_id);
  const bool moves_input = old_input.IsDirectory();
  if (moves_input && new_input.Exists()) {
    return Fail(E_ALREADYEXISTS, "The input folder of '{}' exists already.", new_id.AdminPath());
  }
  RETURN_IF_FAILED(OnServiceRename(service, new_id));

  if (moves_input) RETURN_IF_FAILED(old_input.MoveTo(new_input));
  ScopeExit move_input_back([&] {
    if (moves_input) IgnoreFailure(new_input.MoveTo(old_input));
  });
  const FileSystemPath old_output = OutputFolder(service);
  const auto move = [&] {
    RETURN_IF_FAILED(Get(old_id, service));
    if (moves_input) {
      JsonObject properties = service.configuration["properties"].Members();
      for (const JsonMember& property : properties.Clone()) {
        const std::string value = property.value.Text();
        if (property.value.IsString() && value.starts_with(old_input.Text()) &&
            (value.size() == old_input.Text().size() || value[old_input.Text().size()] == '/')) {
          properties.Set(property.name, new_input.Text() + value.substr(old_input.Text().size()));
        }
      }
    }
    for (const JsonValue& link : service.PortalItems()) {
      IgnoreFailure(items_.Update(link["itemID"].Text(), [&](JsonObject& item) {
        if (StandsFor(item, old_id)) item.Remove("service");
        return S_OK;
      }));
    }
    service.configuration.Set("serviceName", new_name);
    RETURN_IF_FAILED(records_.Erase(kService, old_id.AdminPath()));
    RETURN_IF_FAILED(records_.Insert(kService, new_id.AdminPath(), {}));
    return Store(service);
  };
  RETURN_IF_FAILED(records_.Transaction(move));
  move_input_back.Dismiss();
  if (old_output.IsDirectory()) IgnoreFailure(old_output.MoveTo(OutputFolder(service)));
  return S_OK;
}

HRESULT ServiceCatalog::Delete(const ServiceId& id, bool keep_portal_items, bool keep_item_info) {
  Service service;
  // What an earlier deletion kept for this name gives way to what this one keeps.
  Service earlier;
  const auto erase = [&] {
    RETURN_IF_FAILED(Get(id, service));
    for (const JsonValue& link : service.PortalItems()) {
      if (!keep_portal_items) RETURN_IF_FAILED(DeleteItemOf(id, link["itemID"].Text()));
    }
    if (keep_item_info) {
      JsonObject kept;
      if (SUCCEEDED(records_.Get(kKeptItemInfo, id.AdminPath(), kept))) {
        earlier.configuration = {{"properties", JsonObject{{"serviceId", kept["serviceId"]}}}};
      }
      RETURN_IF_FAILED(records_.Put(kKeptItemInfo, id.AdminPath(), {{"serviceId", service.Property("serviceId")}}));
    }
    return records_.Erase(kService, id.AdminPath());
  };
  RETURN_IF_FAILED(records_.Transaction(erase));
  OnServiceRemove(service);
  RETURN_IF_FAILED(InputFolder(site_, service).DeleteTree());
  RETURN_IF_FAILED(NamedInputFolder(site_, service.Id()).DeleteTree());
  if (!earlier.Property("serviceId").empty()) IgnoreFailure(ItemInfoFolder(site_, earlier).DeleteTree());
  return keep_item_info ? S_OK : ItemInfoFolder(site_, service).DeleteTree();
}

HRESULT ServiceCatalog::DropKeptItemInfo(const Service& service) {
  const std::string service_id = service.Property("serviceId");
  JsonObject kept;
  if (service_id.empty() || FAILED(records_.Get(kKeptItemInfo, service.Id().AdminPath(), kept)) ||
      kept["serviceId"].Text() != service_id) {
    ClearErrorInfo();
    return S_OK;
  }
  RETURN_IF_FAILED(records_.Erase(kKeptItemInfo, service.Id().AdminPath()));
  return ItemInfoFolder(site_, service).DeleteTree();
}

HRESULT ServiceCatalog::AssignItem(const ServiceId& id, const std::string& item_id) {
  return records_.Transaction([&] {
    Service service;
    RETURN_IF_FAILED(Get(id, service));
    for (const JsonValue& link : service.PortalItems()) {
      if (link["type"].Text() == service.Type()) link.Members().Set("itemID", item_id);
    }
    if (JsonObject item; SUCCEEDED(items_.Get(item_id, item))) {
      service.owner = item["owner"].Text();
      item.Remove("service");
      RETURN_IF_FAILED(items_.Put(item));
    }
    return Store(service);
  });
}

std::string ServiceCatalog::OwnerOfItsItem(const Service& service) const {
  for (const JsonValue& link : service.PortalItems()) {
    JsonObject item;
    if (const std::string item_id = link["itemID"].Text(); !item_id.empty() && SUCCEEDED(items_.Get(item_id, item))) {
      return item["owner"].Text();
    }
    ClearErrorInfo();
  }
  return {};
}

HRESULT ServiceCatalog::Store(const Service& service) {
  RETURN_IF_FAILED(UpdatePortalItems(service));
  return records_.Put(kService, service.Id().AdminPath(),
                      {{"folder", service.folder},
                       {"configuration", service.configuration},
                       {"owner", service.owner},
                       {"inputUpload", service.input_upload}});
}

HRESULT ServiceCatalog::UpdatePortalItems(const Service& service) {
  const JsonArray given = service.PortalItems();
  std::vector<std::string> types;
  const ServiceKind* kind = FindServiceKind(service.Type());
  if (!kind->item_type.empty() && (!kind->item_only_when_named || !ItemIdOfType(given, service.Type()).empty())) {
    types.push_back(service.Type());
  }
  if (service.FeatureExtension()) {
    types.emplace_back(ServiceType::kFeatureServer);
  } else if (service.Type() == ServiceType::kMapServer) {
    RETURN_IF_FAILED(DeleteItemOf(service.Id(), ItemIdOfType(given, ServiceType::kFeatureServer)));
  }

  JsonArray links;
  for (const std::string& type : types) {
    std::string item_id = ItemIdOfType(given, type);
    RETURN_IF_FAILED(LinkItem(service, type, item_id));
    links.Add(JsonObject{{"itemID", item_id}, {"type", type}});
  }
  // The portal's items of a map service's web capabilities are the portal's own, and stay with the capability.
  for (const JsonValue& item : given) {
    const std::string type = item["type"].Text();
    if (!EqualsNoCase(type, "WMSServer") && !EqualsNoCase(type, "WFSServer")) continue;
    for (const JsonValue& extension : service.configuration["extensions"].Elements()) {
      if (EqualsNoCase(extension["typeName"].Text(), type) && extension["enabled"].AsBool().value_or(false)) {
        links.Add(item);
        break;
      }
    }
  }
  service.configuration["portalProperties"].Members().Set("portalItems", links);
  return S_OK;
}

// An item that exists is taken over, unless it stands for another service.
HRESULT ServiceCatalog::LinkItem(const Service& service, std::string_view type, std::string& item_id) {
  const ServiceId id{service.folder, service.Id().name, std::string(type)};
  JsonObject item;
  if (item_id.empty() || FAILED(items_.Get(item_id, item))) {
    item = ItemStore::NewItem(service.owner, id.name, FindServiceKind(type)->item_type, item_id);
    JsonArray keywords{"Service"};
    if (service.IsHosted()) keywords.Add("Hosted Service");
    item.Set("typeKeywords", keywords);
  }
  item_id = item["id"].Text();
  if (item["service"].Text() == id.RestPath()) return S_OK;
  if (item.Has("service")) return Fail(E_ALREADYEXISTS, "The item '{}' belongs to another service.", item_id);
  item.Set("service", id.RestPath());
  return items_.Put(item);
}

// An item that holds data of its own, such as the package that a service was deployed from and that was named as its
// item, outlives the service: it is only let go of, so that a service that goes takes no upload with it.
HRESULT ServiceCatalog::DeleteItemOf(const ServiceId& id, const std::string& item_id) {
  JsonObject item;
  if (FAILED(items_.Get(item_id, item))) {
    ClearErrorInfo();
    return S_OK;
  }
  if (!StandsFor(item, id)) return S_OK;
  if (!items_.DataFile(item).Exists()) return items_.Delete(item);
  item.Remove("service");
  return items_.Put(item);
}

// The caching workers of a containerised server delete the input folder after a run, as they would on machines of their
// own. Here it is the one that the service is drawn from.
void ServiceCatalog::RestoreInput(const Service& service) {
  if (service.input_upload.empty()) return;
  const std::lock_guard lock(restoring_);
  if (!InputFolder(site_, service).Exists()) IgnoreFailure(UnpackInput(service));
}

HRESULT ServiceCatalog::UnpackInput(const Service& service) {
  if (service.input_upload.empty()) return S_OK;
  Upload upload;
  RETURN_IF_FAILED(uploads_.Find(service.input_upload, upload));
  ZipReader archive;
  RETURN_IF_FAILED(archive.Open(upload.file));
  return archive.ExtractAll(InputFolder(site_, service));
}

}  // namespace zandrel::server
