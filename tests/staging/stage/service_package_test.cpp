/*
 * Checks which package extension a service gets, that a draft without a tiling scheme yields no
 * package, and how the tile caching folder is tried out. DraftOf builds the drafts, and the facts
 * are filled in by hand instead of being read from them, so type and server version can vary
 * freely.
 */
#include "staging/stage/service_package.h"

#include "support/testing.h"

namespace zandrel::staging {
namespace {

ServiceDraft DraftOf(std::string_view type, bool with_cache, std::string_view storage = "compact") {
  ServiceDraft draft = ServiceDraft::Create("Roads", "", type, ServerType::kServer);
  // Without a cache the tiling scheme stays an empty optional, which is what the test of a missing
  // description relies on. Any storage text but "compactV2" means the plain compact format.
  if (with_cache) {
    CacheInfo& cache = draft.Manifest().tiling_scheme.emplace();
    cache.storage.format = storage == "compactV2" ? StorageFormat::kCompactV2 : StorageFormat::kCompact;
  }
  return draft;
}

TEST(ServicePackage, TheExtensionFollowsTheServiceTheServerAndTheStorage) {
  // Map tiles become .tpkx from server 10.7 on, or on an older server if the storage is compactV2.
  // Scenes and geoprocessing services fail with different codes.
  const struct {
    ServiceType type;
    double server_version;
    const char* storage;
    const char* sub_type;
    HRESULT hr;
    const char* extension;
  } cases[] = {
      {ServiceType::kMap, 10.6, "compact", "", S_OK, ".tpk"},
      {ServiceType::kMap, 10.7, "compact", "", S_OK, ".tpkx"},
      {ServiceType::kMap, 0, "compact", "", S_OK, ".tpkx"},  // A server that the draft does not name is current.
      {ServiceType::kMap, 10.6, "compactV2", "", S_OK, ".tpkx"},
      {ServiceType::kVectorTile, 10.6, "compact", "", S_OK, ".vtpk"},
      {ServiceType::kScene, 11, "compact", "SceneServicePointCloud", E_NOTIMPL, ""},
      {ServiceType::kGP, 11, "compact", "", E_FAIL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    // The type comes from the facts alone; the draft says MapServer in every row.
    DraftFacts facts{.service_sub_type = c.sub_type, .service_type = c.type, .server_version = c.server_version};
    std::string extension;
    EXPECT_EQ(PackageExtension(DraftOf("MapServer", true, c.storage), facts, extension), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(extension, c.extension);
    }
  }
}

TEST(ServicePackage, ADraftWithoutATileCacheDescriptionWritesNoPackage) {
  const ServiceDraft draft = DraftOf("MapServer", false);
  const DraftFacts facts{.service_type = ServiceType::kMap, .server_version = 10.6};
  FileSystemPath output = TestFolder() / "roads.sd";
  const PackageStaging staging{.draft = draft, .facts = facts, .document = TestFolder() / "roads.msd"};
  EXPECT_EQ(CreateServicePackage(staging, output), E_FAIL);
  // These facts would give .tpk, so the name checked is the one a package would have had.
  EXPECT_FALSE((TestFolder() / "roads.tpk").Exists());
}

TEST(ServicePackage, TheCachingFolderIsTestedWithAFileOfItsOwn) {
  const FileSystemPath folder = TestFolder() / "caching";
  ASSERT_OK(folder.CreateDirectories());
  // A file of the name that a test file might have had is left as it was.
  ASSERT_OK((folder / "TempFile1234.txt").Write("the user's"));
  ServiceDraft draft = DraftOf("MapServer", true);
  ASSERT_OK(draft.SetProperty("tileCachingPath", DraftPropertyGroup::kServiceProperties, folder.Text()));
  std::string found;
  EXPECT_TRUE(GetTileCachePath(draft, found));
  EXPECT_EQ(found, folder.Text());
  std::vector<FileSystemPath> entries;
  ASSERT_OK(folder.List(entries));
  // One entry means that the trial file was removed again and the user's own file was not.
  ASSERT_EQ(entries.size(), 1u);
  std::string kept;
  ASSERT_OK((folder / "TempFile1234.txt").Read(kept));
  EXPECT_EQ(kept, "the user's");

  const std::string missing = (TestFolder() / "missing").Text();
  ASSERT_OK(draft.SetProperty("tileCachingPath", DraftPropertyGroup::kServiceProperties, missing));
  EXPECT_FALSE(GetTileCachePath(draft, found));
  // The path is handed back even on failure, so a caller can name the folder that did not work.
  EXPECT_EQ(found, missing);
}

}  // namespace
}  // namespace zandrel::staging
