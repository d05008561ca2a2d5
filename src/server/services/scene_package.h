#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/zip.h"
#include "server/http/request.h"
#include "server/services/service.h"

namespace zandrel::server {

// A scene service whose "filePath" is a scene layer package (.slpk), served straight from the package: its one layer,
// the layer's nodes, and each node's resources, as the package stores them.
class ScenePackage {
 public:
  // E_NOTIMPL for a scene service of another kind.
  HRESULT Open(const Service& service);

  // {"serviceName", "name", "layers": [the layer]}
  HRESULT Describe(JsonObject& description);
  // `path` lies below "layers/<id>": empty for the layer, "nodes/<id>" for a node, and "nodes/<id>/shared",
  // "nodes/<id>/features/0", "nodes/<id>/attributes/f_1/0" and so on for what a node refers to. JSON documents are
  // sent decompressed, binary resources as the package stores them.
  HRESULT SendResource(int layer_id, std::string_view path, Response& response);

 private:
  HRESULT ReadJson(const std::string& entry, JsonObject& json);
  // The entry that holds a resource, whatever its extension. Empty when there is none.
  std::string FindEntry(std::string_view path) const;

  ZipReader package_;
  std::string name_;
};

}  // namespace zandrel::server
