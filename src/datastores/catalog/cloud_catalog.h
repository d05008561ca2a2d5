#pragma once

#include <memory>

#include "datastores/catalog/datastore_catalog.h"
#include "platform/client/cloud/cloud_store.h"

namespace zandrel {

// A path inside a cloud store, "/tiles/roads.tiles", in parts.
struct CloudPath {
  std::string path;
  std::string type;
  std::string name;    // The last part; empty for the root.
  std::string parent;  // "/tiles/": the folder part, with a slash at each end; "/" for the root and its children.
  bool is_root = false;
  bool ends_with_slash = false;

  static CloudPath Parse(std::string_view path, std::string_view type);
  // Whether every part is a plain name, so that the path stays inside the store: no "." or "..", no backslash.
  bool StaysInside() const;
};

// ".tiles/" for "a/b.tiles/": a dot and what follows the last dot, slash included; empty without a dot.
std::string CloudExtension(std::string_view text);
// Whether a name is that of a folder which holds an extracted cache, with or without its trailing slash.
bool IsCacheFolderName(std::string_view name);

// The catalog of a cloud store: its root, a folder, or one package or extracted cache in it.
class CloudCatalog : public DatastoreCatalog {
 public:
  using DatastoreCatalog::DatastoreCatalog;

  // The options are not read.
  HRESULT Describe(std::string_view path, std::string_view type, const JsonObject* options, std::string& text) override;

 private:
  HRESULT ValidateType() const;
  HRESULT DescribeRoot(JsonObject& json) const;
  HRESULT DescribeFolder(JsonObject& json) const;
  HRESULT DescribeItem(JsonObject& json) const;
  HRESULT CheckItemExists() const;
  HRESULT GetItemType(std::string& type) const;
  HRESULT IsElevationCache(bool& elevation) const;
  // The children of one listing, in its order; entries of no known type are left out.
  HRESULT ListChildren(std::string_view folder, std::string_view path_prefix, JsonArray& children) const;

  CloudPath path_;
  std::shared_ptr<CloudStore> store_;
};

}  // namespace zandrel
