#pragma once

#include <string>
#include <string_view>

#include "platform/client/cloud/cloud_store.h"
#include "platform/client/docdb/couch_db_client.h"
#include "server/admin/data_store_registry.h"
#include "server/http/request.h"
#include "server/services/service.h"

namespace zandrel::server {

// The cache of a scene service deployed from a scene layer package, which lies in a store rather than in files:
//   - in a database of the managed document store, one per layer, which the layer's "cache_config.json" names by the
//     "uuid" that ends the database's name: documents "nodes_<id>", "nodes_<id>_shared", "nodepage_<n>", ... and the
//     attachments of "nodes_<id>_resources";
//   - in the containerised deployment, as the package's entries in an object tree of the managed object store, at the
//     service's "pathInCachedStore";
//   - as an extracted cache, the package's entries unpacked into a file share or a cloud store, which the same road
//     reads.
class SceneStoreCache {
 public:
  // S_FALSE when the service's cache is neither (it is then served from its folder or its package).
  HRESULT Open(DataStoreRegistry& data_stores, const Service& service);

  // {"serviceName", "name", "layers"} from the object tree; the document-store road describes itself from its folder.
  HRESULT Describe(JsonObject& description);
  // `path` lies below "layers/<id>": "nodes/<id>", "nodes/<id>/shared", "nodes/<id>/features/0",
  // "nodes/<id>/geometries/0", "nodes/<id>/attributes/f_1/0", "nodes/<id>/textures/0", "nodepages/<n>",
  // "statistics/<field>". JSON documents are sent as JSON, resources as their bytes, decompressed.
  HRESULT SendResource(int layer_id, std::string_view path, Response& response);

 private:
  HRESULT OpenDatabase(int layer_id, std::string& database);
  HRESULT SendFromDatabase(int layer_id, std::string_view path, Response& response);
  HRESULT SendFromObjects(int layer_id, std::string_view path, Response& response);
  HRESULT ReadObjectJson(const std::string& key, JsonObject& json);
  // The layer's definition, on the object-tree road.
  HRESULT ReadLayer(JsonObject& layer);

  std::string name_;
  FileSystemPath cache_folder_;          // With "cache_config.json", on the document-store road.
  DataStoreItem document_store_;         // With its connection string.
  std::shared_ptr<CloudStore> objects_;  // On the object-tree road: the tree's folder.
};

}  // namespace zandrel::server
