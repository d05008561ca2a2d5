/*
 * Checks the helpers that find, create, copy and measure the folders of a tile cache, against
 * small folder trees written under the test's own folder. The copy test builds on its own earlier
 * steps: files added to the source and those already copied to the target decide what the next
 * call does.
 */
#include "module/cache/cache_folders.h"

#include "support/small_cache.h"
#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

TEST(CopyCacheConfigFiles, KeepsExistingFilesAndReportsWhatIsMissingOrFails) {
  const FileSystemPath source = TestFolder() / "source";
  const FileSystemPath target = TestFolder() / "target";
  ASSERT_OK(target.CreateDirectory());
  WriteTestFile("source/Map/Layer/conf.cdi", "extent");
  // Conf.xml is still missing, so the call fails, yet conf.cdi has been copied by then. A failure
  // doesn't mean that the target is untouched.
  EXPECT_EQ(CopyCacheConfigFiles(source, target, "Layer", false, "Map"), E_FAIL);
  EXPECT_EQ(ReadTestFile(target / "conf.cdi"), "extent");

  WriteTestFile("source/Map/Layer/Conf.xml", "scheme");
  WriteTestFile("source/Map/Layer/conf.cdi", "newer");
  ASSERT_OK(CopyCacheConfigFiles(source, target, "Layer", false, "Map"));
  // The source has Conf.xml with a capital; the copy is named in lower case.
  EXPECT_EQ(ReadTestFile(target / "conf.xml"), "scheme");
  EXPECT_EQ(ReadTestFile(target / "conf.cdi"), "extent");
  EXPECT_TRUE(FAILED(CopyCacheConfigFiles(source, TestFolder() / "absent", "Layer", false, "Map")));

  // With the flag set, root.json in the source folder itself is needed, and the call fails until
  // it is there.
  EXPECT_EQ(CopyCacheConfigFiles(source, target, "Layer", true), E_FAIL);
  WriteTestFile("source/root.json", "{}");
  ASSERT_OK(CopyCacheConfigFiles(source, target, "Layer", true));
  EXPECT_TRUE((target / "root.json").Exists());
}

TEST(BuildCacheSubfolderPath, CreatesOnlyBelowAnExistingRoot) {
  FileSystemPath path;
  ASSERT_OK(BuildCacheSubfolderPath(TestFolder(), "Roads", "Layers", true, path));
  EXPECT_TRUE((TestFolder() / "Roads/Layers").IsDirectory());
  ASSERT_OK(BuildCacheSubfolderPath(TestFolder() / "absent", "", "Ortho", true, path));
  // Under a missing root the call succeeds and gives the path, but creates nothing.
  EXPECT_EQ(path, TestFolder() / "absent/Ortho");
  EXPECT_FALSE(path.Parent().Exists());
  EXPECT_EQ(BuildCacheSubfolderPath(TestFolder(), "..", "x", true, path), E_INVALIDARG);
}

TEST(CutCacheRootPath, DropsTheRootsLength) {
  std::string rest;
  ASSERT_OK(CutCacheRootPath("/tolvarcache/Roads", rest));
  EXPECT_EQ(rest, "Roads");
  // The cut goes by length, not by a matching prefix: "/tolvarcache/" is 13 characters, and
  // "/short" has only 6, so nothing is left.
  ASSERT_OK(CutCacheRootPath("/short", rest));
  EXPECT_EQ(rest, "");
  EXPECT_EQ(CutCacheRootPath("", rest), E_INVALIDARG);
}

TEST(GetLevelFolderSize, SumsTheLevelOfThatScale) {
  WriteTestFile("Layers/_alllayers/L02/R00000000/C00000000.png", "123");
  WriteTestFile("Layers/_alllayers/L02/a.bundle", "4567");
  double size = 0;
  // The scale picks level folder L02, and files in its subfolders count too: 3 + 4 = 7 bytes. A
  // relative difference of 1e-15 still matches the level's scale, while 1e-13 doesn't.
  ASSERT_OK(GetLevelFolderSize(TestFolder(), "Layers", 3779.52 * (1 + 1e-15), SmallCache().tiling, size));
  EXPECT_EQ(size, 7);
  EXPECT_EQ(GetLevelFolderSize(TestFolder(), "Layers", 3779.52 * (1 + 1e-13), SmallCache().tiling, size), E_FAIL);
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
