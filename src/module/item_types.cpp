#include "module/item_types.h"

namespace zandrel {

const ItemTypeMap CloudItemTypesByExtension = {
    {".vtpk", "vectorTilePackage"},    {".tpk", "tilePackage"},      {".tpkx", "tilePackageX"},
    {".slpk", "scenePackage"},         {".spk", "scenePackage"},     {".mspk", "mobileScenePackage"},
    {".sd", "serviceDefinition"},      {".i3srest", "i3sRestCache"}, {".tiles", "cacheDataset"},
    {".vtiles", "vectorCacheDataset"},
};

const ItemTypeSet CloudCatalogTypes = {
    "datastore",          "folder",       "vectorTilePackage", "tilePackage",        "tilePackageX", "scenePackage",
    "mobileScenePackage", "i3sRestCache", "cacheDataset",      "vectorCacheDataset",
};

const ItemTypeSet CacheFolderExtensions = {".i3srest", ".tiles", ".vtiles"};

const ItemTypeSet TypesWithoutFileSize = {
    "extractedScenePackage", "cacheDataset", "vectorCacheDataset", "folder", "datastore",
};

const ItemTypeSet DescribableDatasetTypes = {
    "fileGeodatabase", "shapefile",         "featureDataset", "featureClass",
    "table",           "relationshipClass", "networkDataset", "mobileGeodatabase",
};

const ItemTypeSet FolderCatalogItemTypes = {
    "datastore",
    "folder",
    "vectorTilePackage",
    "tilePackage",
    "tilePackageX",
    "scenePackage",
    "mobileScenePackage",
    "serviceDefinition",
    "extractedScenePackage",
    "cacheDataset",
    "vectorCacheDataset",
};

const ItemTypeMap ItemTypesByExtension = {
    {".vtpk", "vectorTilePackage"}, {".tpk", "tilePackage"},
    {".tpkx", "tilePackageX"},      {".spk", "scenePackage"},
    {".slpk", "scenePackage"},      {".mspk", "mobileScenePackage"},
    {".sd", "serviceDefinition"},   {".eslpk", "extractedScenePackage"},
    {".tiles", "cacheDataset"},     {".vtiles", "vectorCacheDataset"},
};

const ItemTypeMap CacheItemTypesByExtension = {
    {".eslpk", "extractedScenePackage"},
    {".tiles", "cacheDataset"},
    {".vtiles", "vectorCacheDataset"},
};

const ItemTypeMap ItemTypesByScanType = {
    {"database_fgdb", "fileGeodatabase"}, {"database_mgdb", "mobileGeodatabase"},
    {"file_sd", "serviceDefinition"},     {"file_spk", "scenePackage"},
    {"file_tpk", "tilePackage"},          {"file_tpkx", "tilePackageX"},
    {"file_vtpk", "vectorTilePackage"},   {"folder_general", "folder"},
    {"map_mspk", "mobileScenePackage"},   {"shapefile_general", "shapefile"},
};

}  // namespace zandrel
