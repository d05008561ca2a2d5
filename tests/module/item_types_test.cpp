/*
 * Pins down the lookup tables that turn file extensions and scan results into item types, and the
 * sets of type words that the catalogs accept. The tables are checked row by row and then by size,
 * so that an entry added to a table without a row here makes a test fail. Keys and words are
 * compared with their case.
 */
#include "module/item_types.h"

#include <optional>

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// Gives nullopt for a key that is not in the map, so that a row can state absence as its expected
// value.
std::optional<std::string_view> Find(const ItemTypeMap& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? std::nullopt : std::optional(found->second);
}

// The two catalogs type a file by its extension alike, but for one extension each; case counts.
TEST(ItemTypes, TypeAFileByItsExtension) {
  const struct {
    const char* extension;
    std::optional<std::string_view> in_cloud, in_folder;
  } cases[] = {
      {".vtpk", "vectorTilePackage", "vectorTilePackage"},
      {".tpk", "tilePackage", "tilePackage"},
      {".tpkx", "tilePackageX", "tilePackageX"},
      {".slpk", "scenePackage", "scenePackage"},
      {".spk", "scenePackage", "scenePackage"},
      {".mspk", "mobileScenePackage", "mobileScenePackage"},
      {".sd", "serviceDefinition", "serviceDefinition"},
      {".tiles", "cacheDataset", "cacheDataset"},
      {".vtiles", "vectorCacheDataset", "vectorCacheDataset"},
      {".i3srest", "i3sRestCache", std::nullopt},
      {".eslpk", std::nullopt, "extractedScenePackage"},
      {".SPK", std::nullopt, std::nullopt},
      {"vtpk", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(Find(CloudItemTypesByExtension, c.extension), c.in_cloud);
    EXPECT_EQ(Find(ItemTypesByExtension, c.extension), c.in_folder);
  }
  // Each column above has ten rows with a type, so equal sizes mean that the map holds nothing
  // else. Both .slpk and .spk give scenePackage, so a type does not lead back to a single
  // extension.
  EXPECT_EQ(CloudItemTypesByExtension.size(), 10);
  EXPECT_EQ(ItemTypesByExtension.size(), 10);
}

TEST(ItemTypes, KnowTheFoldersThatAreCaches) {
  // ElementsAre also checks the order, which is alphabetical here. The two lists differ: .i3srest
  // is a cache folder without an entry in the type map below, and .eslpk has an entry there but is
  // not among these folders.
  EXPECT_THAT(CacheFolderExtensions, ElementsAre(".i3srest", ".tiles", ".vtiles"));
  EXPECT_THAT(CacheItemTypesByExtension,
              ElementsAre(std::pair(".eslpk", "extractedScenePackage"), std::pair(".tiles", "cacheDataset"),
                          std::pair(".vtiles", "vectorCacheDataset")));
}

// A folder catalog takes a service definition, which a cloud catalog refuses, and what a folder holds it types itself.
TEST(ItemTypes, SayWhichTypeWordsEachCatalogTakes) {
  // Builds the same set type as the constants, so the words below can be listed in any order.
  const auto sorted = [](std::initializer_list<std::string_view> words) { return ItemTypeSet(words); };
  // These are the types that the cloud extension map can give, without serviceDefinition, plus
  // datastore and folder. An .sd file in the cloud thus has a type, but the catalog does not take
  // that word.
  EXPECT_EQ(CloudCatalogTypes,
            sorted({"datastore", "folder", "vectorTilePackage", "tilePackage", "tilePackageX", "scenePackage",
                    "mobileScenePackage", "i3sRestCache", "cacheDataset", "vectorCacheDataset"}));
  EXPECT_EQ(FolderCatalogItemTypes, sorted({"datastore", "folder", "vectorTilePackage", "tilePackage", "tilePackageX",
                                            "scenePackage", "mobileScenePackage", "serviceDefinition",
                                            "extractedScenePackage", "cacheDataset", "vectorCacheDataset"}));
  EXPECT_EQ(DescribableDatasetTypes, sorted({"fileGeodatabase", "shapefile", "featureDataset", "featureClass", "table",
                                             "relationshipClass", "networkDataset", "mobileGeodatabase"}));
  // The three types of CacheItemTypesByExtension, plus folder and datastore. A type that is stored
  // as a folder has no single file whose size could be given.
  EXPECT_EQ(TypesWithoutFileSize,
            sorted({"extractedScenePackage", "cacheDataset", "vectorCacheDataset", "folder", "datastore"}));
  EXPECT_FALSE(CloudCatalogTypes.contains("Folder"));
}

TEST(ItemTypes, TypeWhatAScanOfAShareReports) {
  const struct {
    const char *key, *type;
  } cases[] = {
      {"database_fgdb", "fileGeodatabase"}, {"database_mgdb", "mobileGeodatabase"},
      {"file_sd", "serviceDefinition"},     {"file_spk", "scenePackage"},
      {"file_tpk", "tilePackage"},          {"file_tpkx", "tilePackageX"},
      {"file_vtpk", "vectorTilePackage"},   {"folder_general", "folder"},
      {"map_mspk", "mobileScenePackage"},   {"shapefile_general", "shapefile"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(ItemTypesByScanType, c.key), c.type) << c.key;
  // With as many entries as rows, the map holds no other key. Upper case is not matched either, as
  // the next line shows.
  EXPECT_EQ(ItemTypesByScanType.size(), std::size(cases));
  EXPECT_EQ(Find(ItemTypesByScanType, "FILE_SD"), std::nullopt);
}

}  // namespace
}  // namespace zandrel
