#include "platform/client/admin/data_store_item.h"

#include <utility>

#include "platform/framework/text/text.h"

namespace zandrel {

std::string DataStoreItem::Name() const {
  const std::string path = Path();
  return path.substr(path.rfind('/') + 1);
}

DataStoreKind DataStoreItem::Kind() const {
  static constexpr std::pair<std::string_view, DataStoreKind> kKinds[] = {
      {"folder", DataStoreKind::kFolder},
      {"egdb", DataStoreKind::kEnterpriseDatabase},
      {"nosql", DataStoreKind::kNoSql},
      {"cloudStore", DataStoreKind::kCloudStore},
      {"objectStore", DataStoreKind::kObjectStore},
  };
  const std::string type = json["type"].Text();
  for (const auto& [name, kind] : kKinds) {
    if (EqualsNoCase(name, type)) return kind;
  }
  return DataStoreKind::kUnknown;
}

std::string DataStoreItem::Provider() const { return json["provider"].Text(); }

}  // namespace zandrel
