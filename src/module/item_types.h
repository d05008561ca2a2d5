#pragma once

#include <map>
#include <set>
#include <string_view>

// How the data store catalogs tell what an object is, and which type words they accept. Every lookup minds case, and
// extensions have their dot.
namespace zandrel {

using ItemTypeSet = std::set<std::string_view>;
using ItemTypeMap = std::map<std::string_view, std::string_view>;

// Cloud stores.
extern const ItemTypeMap CloudItemTypesByExtension;
extern const ItemTypeSet CloudCatalogTypes;
extern const ItemTypeSet CacheFolderExtensions;

// Entries of these types have no "fileSize".
extern const ItemTypeSet TypesWithoutFileSize;

// File shares: the types that are described through a workspace, and those that the catalog describes itself.
extern const ItemTypeSet DescribableDatasetTypes;
extern const ItemTypeSet FolderCatalogItemTypes;
extern const ItemTypeMap ItemTypesByExtension;
// Folders that are extracted caches.
extern const ItemTypeMap CacheItemTypesByExtension;
// By the key that a scan of the file system reports.
extern const ItemTypeMap ItemTypesByScanType;

}  // namespace zandrel
