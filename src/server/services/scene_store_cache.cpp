#include "server/services/scene_store_cache.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"
#include "server/services/extracted_cache.h"
#include "server/services/published_services.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kCacheConfiguration = "cache_config.json";

HRESULT NoSuchResource() { return Fail(E_FILENOTFOUND, "There is no such resource."); }

// The parts of a resource path, which must each be plain names.
HRESULT SplitResourcePath(std::string_view path, std::vector<std::string>& parts) {
  parts = Split(path, '/');
  for (const std::string& part : parts) {
    if (!FileSystemPath::IsPlainName(part)) return NoSuchResource();
  }
  return parts.empty() ? NoSuchResource() : S_OK;
}

// Where a resource lies in a layer's database: a document, or an attachment of the node's resource document.
struct DocumentResource {
  std::string document;
  std::string attachment;  // Empty for a document.
};

HRESULT LocateInDatabase(const std::vector<std::string>& parts, DocumentResource& resource) {
  const size_t n = parts.size();
  if (parts[0] == "nodepages" && n == 2) {
    resource = {"nodepage_" + parts[1], ""};
  } else if (parts[0] == "statistics" && n == 2) {
    resource = {"statistics_" + parts[1], ""};
  } else if (parts[0] == "nodes" && n >= 2) {
    const std::string node = "nodes_" + parts[1];
    if (n == 2) {
      resource = {node, ""};
    } else if (n == 3 && parts[2] == "shared") {
      resource = {node + "_shared", ""};
    } else if (n == 4 && parts[2] == "features") {
      resource = {node + "_features_" + parts[3], ""};
    } else if ((n == 4 && (parts[2] == "geometries" || parts[2] == "textures")) ||
               (n == 5 && parts[2] == "attributes")) {
      resource = {node + "_resources", Join(parts, "_")};
    } else {
      return NoSuchResource();
    }
  } else {
    return NoSuchResource();
  }
  return S_OK;
}

// A stored document without the database's own members.
JsonObject WithoutBookkeeping(const JsonObject& document) {
  JsonObject clean;
  for (const JsonMember& member : document) {
    if (!member.name.starts_with('_')) clean.Set(member.name, member.value);
  }
  return clean;
}

}  // namespace

HRESULT SceneStoreCache::Open(DataStoreRegistry& data_stores, const Service& service) {
  name_ = service.Id().name;
  if (service.IsExtractedCache()) {
    ExtractedCache cache;
    RETURN_IF_FAILED(ExtractedCache::Open(data_stores, service, cache));
    objects_ = cache.objects;
    return S_OK;
  }
  if (const std::string store_id = service.Property("cacheStoreId"); !store_id.empty()) {
    DataStoreItem store;
    RETURN_IF_FAILED(data_stores.Find(store_id, WithSecrets::kYes, store));
    std::shared_ptr<CloudStore> root;
    RETURN_IF_FAILED(CloudStore::Open(store, root));
    std::string path = service.Property("pathInCachedStore");
    while (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) return Fail(E_FAIL, "The scene service '{}' names no place in its store.", name_);
    return root->Within(path, objects_);
  }
  FileSystemPath folder;
  const HRESULT found = FindSceneCache(service, folder);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE || !(folder / kCacheConfiguration).IsFile()) return S_FALSE;
  cache_folder_ = folder;
  return data_stores.Find(kManagedDocumentStorePath, WithSecrets::kYes, document_store_);
}

HRESULT SceneStoreCache::Describe(JsonObject& description) {
  if (!objects_) return E_UNEXPECTED;
  JsonObject layer;
  RETURN_IF_FAILED(ReadLayer(layer));
  if (!layer.Has("id")) layer.Set("id", 0);
  description = {
      {"currentVersion", kServerVersion}, {"serviceName", name_}, {"name", name_}, {"layers", JsonArray{layer}}};
  return S_OK;
}

HRESULT SceneStoreCache::SendResource(int layer_id, std::string_view path, Response& response) {
  if (objects_) return SendFromObjects(layer_id, path, response);
  return SendFromDatabase(layer_id, path, response);
}

HRESULT SceneStoreCache::OpenDatabase(int layer_id, std::string& database) {
  // A sublayer has a configuration of its own below the root's folder.
  FileSystemPath configuration = cache_folder_ / "sublayers" / std::to_string(layer_id) / kCacheConfiguration;
  if (!configuration.IsFile()) configuration = cache_folder_ / kCacheConfiguration;
  JsonObject cache;
  RETURN_IF_FAILED(JsonObject::ReadFile(configuration, cache));
  std::string uuid;
  for (const JsonValue& layer : cache["layers"].Elements()) {
    if (layer["id"].AsInt().value_or(0) == layer_id) uuid = layer["uuid"].Text();
  }
  if (uuid.empty()) return NoSuchResource();
  CouchDBClient client;
  RETURN_IF_FAILED(client.Connect(document_store_.ConnectionString()));
  std::vector<std::string> databases;
  RETURN_IF_FAILED(client.ListDBs(databases));
  for (const std::string& name : databases) {
    if (name.ends_with(uuid)) {
      database = name;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "The cache of the scene service '{}' is missing.", name_);
}

HRESULT SceneStoreCache::SendFromDatabase(int layer_id, std::string_view path, Response& response) {
  std::vector<std::string> parts;
  RETURN_IF_FAILED(SplitResourcePath(path, parts));
  DocumentResource resource;
  RETURN_IF_FAILED(LocateInDatabase(parts, resource));
  std::string database;
  RETURN_IF_FAILED(OpenDatabase(layer_id, database));
  CouchDBClient client;
  RETURN_IF_FAILED(client.Connect(document_store_.ConnectionString()));
  JsonObject document;
  const HRESULT read = client.GetDocument(database, resource.document, document);
  if (read == E_FILENOTFOUND) return NoSuchResource();
  RETURN_IF_FAILED(read);
  if (resource.attachment.empty()) return response.Send(WithoutBookkeeping(document));

  // A texture may be stored with its extension, as older layers keep it.
  std::string attachment;
  for (const JsonMember& member : document["_attachments"].Members()) {
    if (member.name == resource.attachment) attachment = member.name;
    if (attachment.empty() && parts[2] == "textures" && member.name.starts_with(resource.attachment + ".")) {
      attachment = member.name;
    }
  }
  if (attachment.empty()) return NoSuchResource();
  std::string bytes;
  std::string content_type;
  RETURN_IF_FAILED(client.GetAttachment(database, resource.document, attachment, bytes, &content_type));
  if (content_type.empty() || content_type.find(':') != std::string::npos) content_type = "application/octet-stream";
  return response.SendBytes(std::move(bytes), content_type);
}

HRESULT SceneStoreCache::ReadObjectJson(const std::string& key, JsonObject& json) {
  std::string bytes;
  const HRESULT read = objects_->Read(key, bytes);
  if (read == E_FILENOTFOUND) return NoSuchResource();
  RETURN_IF_FAILED(read);
  // No JSON text begins with the two bytes of a gzip stream.
  if (key.ends_with(".gz") || bytes.starts_with("\x1f\x8b")) {
    std::string text;
    RETURN_IF_FAILED(GunzipText(bytes, text));
    bytes = std::move(text);
  }
  return JsonObject::Parse(bytes, json);
}

HRESULT SceneStoreCache::ReadLayer(JsonObject& layer) {
  // An extracted cache may keep its definition under the older name, and one in a cloud store under the names of the
  // layer's resource, "0" or "layer": each name that publishing takes.
  HRESULT read = E_FILENOTFOUND;
  for (const char* key : {"3dSceneLayer.json.gz", "layer.json.gz", "0", "layer"}) {
    read = ReadObjectJson(key, layer);
    if (read != E_FILENOTFOUND) return read;
    ClearErrorInfo();
  }
  return NoSuchResource();
}

HRESULT SceneStoreCache::SendFromObjects(int layer_id, std::string_view path, Response& response) {
  JsonObject layer;
  RETURN_IF_FAILED(ReadLayer(layer));
  if (layer["id"].AsInt().value_or(0) != layer_id) return NoSuchResource();
  if (path.empty()) return response.Send(layer);
  std::vector<std::string> parts;
  RETURN_IF_FAILED(SplitResourcePath(path, parts));
  const std::string joined = Join(parts, "/");
  std::string key;
  if (parts[0] == "nodes" && parts.size() == 2) {
    key = joined + "/3dNodeIndexDocument.json.gz";
  } else if (parts[0] == "nodes" && parts.size() == 3 && parts[2] == "shared") {
    key = joined + "/sharedResource.json.gz";
  } else {
    // Any other resource is stored under its path with an extension: the first object of that name.
    std::vector<CloudEntry> entries;
    const size_t slash = joined.rfind('/');
    RETURN_IF_FAILED(objects_->List(joined.substr(0, slash), entries));
    const std::string stem = joined.substr(slash + 1) + ".";
    for (const CloudEntry& entry : entries) {
      if (!entry.is_folder && entry.name.starts_with(stem)) {
        key = joined.substr(0, slash + 1) + entry.name;
        break;
      }
    }
    if (key.empty()) return NoSuchResource();
  }
  if (key.ends_with(".json.gz") || key.ends_with(".json")) {
    JsonObject json;
    RETURN_IF_FAILED(ReadObjectJson(key, json));
    return response.Send(json);
  }
  std::string bytes;
  RETURN_IF_FAILED(objects_->Read(key, bytes));
  if (key.ends_with(".gz")) {
    std::string inflated;
    RETURN_IF_FAILED(GunzipText(bytes, inflated));
    bytes = std::move(inflated);
  }
  return response.SendBytes(std::move(bytes), "application/octet-stream");
}

}  // namespace zandrel::server
