/*
 * Checks how the cache folder of a scene service is named, filled and replaced. The tests write a
 * source description below extracted_, let WriteSceneServiceDescriptions turn it into files below
 * cache_, and read those back. A replacement has two ends: MoveAside followed by Commit keeps the
 * new cache, and MoveAside alone brings the old one back when the object is destroyed.
 */
#include "publishing/scene_cache.h"

#include "platform/framework/data/json.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

class SceneCache : public ::testing::Test {
 protected:
  // The argument is the raw JSON of the layers member, so a case can also pass null.
  void WriteSource(std::string_view layers) {
    WriteTestFile("extracted/servicedescriptions/sceneserver/sceneserver.json",
                  fmt::format(R"({{"serviceName": "old", "currentVersion": 10.8, "layers": {}}})", layers));
  }
  JsonObject Read(std::string_view relative) {
    JsonObject json;
    EXPECT_OK(JsonObject::ReadFile(cache_ / relative, json));
    return json;
  }

  FileSystemPath extracted_ = TestFolder() / "extracted";
  FileSystemPath cache_ = TestFolder() / "cache/City/Buildings_SceneServer";
};

TEST_F(SceneCache, TheFolderLiesBelowTheCacheDirectoryAndTheServersFolder) {
  FileSystemPath folder;
  ASSERT_OK(GetSceneCacheFolder("/srv/cache", "City", "Buildings", "SceneServer", folder));
  EXPECT_EQ(folder.Text(), "/srv/cache/City/Buildings_SceneServer");
  // Without a server folder that level is left out, and the suffix is SceneServer even if the type
  // came in lower case.
  ASSERT_OK(GetSceneCacheFolder("/srv/cache", "", "Buildings", "sceneserver", folder));
  EXPECT_EQ(folder.Text(), "/srv/cache/Buildings_SceneServer");
  EXPECT_EQ(GetSceneCacheFolder("/srv/cache", "", "Buildings", "MapServer", folder), E_FAIL);
}

TEST_F(SceneCache, ABuildingLayerTakesTheServiceDescriptionAndTheOthersGetSublayers) {
  // The building layer is neither first nor of id 0 by position, and its type is in lower case.
  // The layer with id 7 has no layerType and passes here, although a list holding nothing but such
  // a layer is refused.
  WriteSource(R"([{"id": 3, "layerType": "3DObject"}, {"id": 0, "layerType": "building"}, {"id": 7}])");
  WriteTestFile("cache/City/Buildings_SceneServer/sublayers/99/sceneserver.json", "{}");  // Of an earlier publish.
  WriteTestFile("extracted/p310/city.msd", "{}");
  ASSERT_OK(WriteSceneServiceDescriptions(extracted_, cache_, "Buildings", extracted_ / "p310/city.msd"));

  const JsonObject top = Read("sceneserver.json");
  EXPECT_EQ(top["serviceName"].Text(), "Buildings");
  EXPECT_EQ(top["serviceVersion"].Text(), "1.9");
  ASSERT_EQ(top["layers"].Elements().Size(), 1u);
  EXPECT_EQ(top["layers"].Elements()[0]["id"].AsInt(), 0);
  for (const int id : {3, 7}) {
    const JsonObject sublayer = Read(fmt::format("sublayers/{}/sceneserver.json", id));
    EXPECT_EQ(sublayer["currentVersion"].AsDouble(), 10.8);
    ASSERT_EQ(sublayer["layers"].Elements().Size(), 1u);
    EXPECT_EQ(sublayer["layers"].Elements()[0]["id"].AsInt(), id);
  }
  // The sublayer of the earlier publish is cleared away, or the cache would offer a layer that the
  // service no longer has.
  EXPECT_FALSE((cache_ / "sublayers/99").Exists());
  EXPECT_TRUE((cache_ / "city.msd").IsFile());
}

TEST_F(SceneCache, WithoutABuildingLayerTheDescriptionIsCopied) {
  WriteSource(R"([{"id": 0, "layerType": "3DObject"}])");
  ASSERT_OK(WriteSceneServiceDescriptions(extracted_, cache_, "Buildings", {}));
  // The name is still the one in the source, so the description was copied without being
  // rewritten. The empty document path is accepted.
  EXPECT_EQ(Read("sceneserver.json")["serviceName"].Text(), "old");
}

TEST_F(SceneCache, RefusesDescriptionsThatAreIncompleteOrReachOutOfTheFolder) {
  const struct {
    const char* layers;
    const char* sentence;
  } cases[] = {
      {R"([{"id": 0, "layerType": "Building"}, {"id": "../../../escaped"}])", "not a plain name"},
      {R"([{"id": 0, "layerType": "Building"}, {"id": "a/b"}])", "not a plain name"},
      {R"([{"id": 0, "layerType": "Building"}, {"layerType": "3DObject"}])", "has no id"},
      {R"([{"id": 0}])", "no layerType"},
      {R"(null)", "no layers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    WriteSource(c.layers);
    EXPECT_EQ(WriteSceneServiceDescriptions(extracted_, cache_, "Buildings", {}), E_FAIL);
    EXPECT_THAT(DescribeFailure(E_FAIL), HasSubstr(c.sentence));
  }
  // Three steps up from the sublayers folder end at cache/escaped, and three from the cache folder
  // itself at escaped in the test folder, so both places are checked.
  EXPECT_FALSE((TestFolder() / "escaped").Exists());
  EXPECT_FALSE((TestFolder() / "cache/escaped").Exists());
}

TEST_F(SceneCache, AReplacedCacheIsPutBackUnlessTheReplacementStands) {
  WriteTestFile("cache/City/Buildings_SceneServer/sceneserver.json", R"({"old": true})");
  {
    SceneCacheReplacement replacement;
    // S_OK and not just success, since S_FALSE would mean that there was no cache to move.
    ASSERT_EQ(replacement.MoveAside(cache_), S_OK);
    EXPECT_FALSE(cache_.Exists());
    WriteTestFile("cache/City/Buildings_SceneServer/sceneserver.json", R"({"new": true})");
  }  // The publish failed.
  // Leaving the scope without Commit removed the new cache and moved the old one back, under its
  // own name.
  EXPECT_TRUE(Read("sceneserver.json")["old"].AsBool().value_or(false));
  EXPECT_FALSE((cache_.Parent() / "Buildings_SceneServer.replaced_1").Exists());

  SceneCacheReplacement replacement;
  ASSERT_OK(replacement.MoveAside(cache_));
  WriteTestFile("cache/City/Buildings_SceneServer/sceneserver.json", R"({"new": true})");
  ASSERT_OK(replacement.Commit());
  EXPECT_TRUE(Read("sceneserver.json")["new"].AsBool().value_or(false));
  std::vector<FileSystemPath> left;
  ASSERT_OK(cache_.Parent().List(left));
  // The one entry is the new cache: Commit has deleted the one that was set aside.
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(SceneCacheReplacement().MoveAside(TestFolder() / "none"), S_FALSE);
}

}  // namespace
}  // namespace zandrel
