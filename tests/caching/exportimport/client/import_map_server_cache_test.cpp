#include <cstdlib>

#include "caching/exportimport/import/import_fixture.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ImportClientTest : public ImportFixture {
 protected:
  void SetUp() override { Serve(); }

  ToolOutcome Import(std::vector<std::string> arguments) const {
    arguments.push_back("input_service=" + url_);
    return server_.Run("ImportMapServerCache", std::move(arguments));
  }

  ToolOutcome ImportPackage(const FileSystemPath& package) const {
    return Import({"source_cache_type=TILE_PACKAGE", "source_tile_package=" + package.Text()});
  }

  // A ".tpk" of a cache folder as it is, with one more item if that is named.
  static FileSystemPath Pack(const FileSystemPath& cache, const std::string& map = "Layers",
                             const std::string& extra = {}) {
    FileSystemPath package = cache.Text() + ".tpk";
    std::vector<FileSystemPath> files;
    ZipWriter zip;
    EXPECT_OK(cache.ListFilesRecursively(files));
    EXPECT_OK(zip.Open(package));
    for (const FileSystemPath& file : files) {
      EXPECT_OK(zip.AddFile("v101/" + map + file.Text().substr(cache.Text().size()), file, ZipMethod::kStored));
    }
    if (!extra.empty()) {
      EXPECT_OK(zip.Add(extra, "x"));
    }
    EXPECT_OK(zip.Commit());
    return package;
  }

  static FileSystemPath Tamper(FileSystemPath file, std::string_view from, std::string_view to) {
    EXPECT_OK(file.Write(ReplaceAll(ReadTestFile(file), from, to)));
    return file;
  }
};

TEST_F(ImportClientTest, ByDefaultImportsTheLevelsThatTheSourceHas) {
  const FileSystemPath source = WriteSource("source", cache_, 1);
  const ToolOutcome outcome = Import({"source_cache_dataset=source"});
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(ReadStoredTiles(folder_), ReadStoredTiles(source));
  EXPECT_EQ(outcome.Parameter("num_of_caching_service_instances"), "2");
  EXPECT_THAT(outcome.Output("out_job_url"), HasSubstr("/System/CachingControllers/GPServer/ImportCache/jobs/"));

  const ToolOutcome asked = Import({"source_cache_dataset=source", std::string("scales=") + kAllScales});
  EXPECT_FALSE(asked.Succeeded());
  EXPECT_THAT(asked.Messages("error"), HasSubstr("Failed to import cache for  scale= 400000"));
  EXPECT_THAT(asked.Messages("warning"), IsEmpty());
  EXPECT_THAT(Import({"source_cache_dataset=source", "import_extent=50000 0 60000 100"}).Messages("warning"),
              HasSubstr("has no tiles"));
}

TEST_F(ImportClientTest, KeepsEveryGivenValueAndUploadsWhatAProjectedExtentReaches) {
  Envelope degrees;
  ASSERT_OK(
      Project(Envelope{22000, 2000, 28000, 8000, SpatialReference::WebMercator()}, SpatialReference::Wgs84(), degrees));
  for (const StorageFormat format : {StorageFormat::kCompact, StorageFormat::kExploded}) {
    CacheInfo cache = cache_;
    cache.storage.format = format;
    const FileSystemPath source = WriteSource(StorageFormatToString(format), cache);
    PutTile(source, 1, {3, 2, Encode({100, 100})});
    PutTile(folder_, 1, {3, 2, Encode({100, 100, kBlue})});

    const ToolOutcome outcome = Import({"source_cache_type=CACHE_DATASET", "source_cache_dataset=" + source.Text(),
                                        "upload_data_to_server=UPLOAD_DATA", "scales=400000", "overwrite=OVERWRITE",
                                        "num_of_caching_service_instances=1", "import_extent=" + ToText(degrees)});
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
    EXPECT_TRUE(outcome.HasMessage(static_cast<int>(Message::kUploadIsSlow)));
    EXPECT_EQ(outcome.Parameter("num_of_caching_service_instances"), "1");
    EXPECT_THAT(StoredNames(), ElementsAre("1/3/2"));
    EXPECT_EQ(StoredPixel("1/3/2", 5, 5), kTransparentPixel);
  }
}

TEST_F(ImportClientTest, KeepsWhatItStagedOnlyWhenTheUploadFails) {
  const FileSystemPath staging = TestFolder() / "staging";
  ASSERT_OK(staging.CreateDirectories());
  setenv("VELTMPDIR", staging.Text().c_str(), 1);
  const ScopeExit restore([] { unsetenv("VELTMPDIR"); });
  const std::vector<std::string> upload = {"source_cache_dataset=" + WriteSource("source", cache_).Text(),
                                           "upload_data_to_server=UPLOAD_DATA"};
  // A file where the server keeps its uploads.
  const FileSystemPath uploads = server_.Root() / "uploads";
  ASSERT_OK(uploads.DeleteTree());
  ASSERT_OK(uploads.Write(""));

  const ToolOutcome failed = Import(upload);
  EXPECT_TRUE(failed.HasMessage(static_cast<int>(Message::kCannotUploadCache))) << failed.Messages();
  std::vector<FileSystemPath> kept;
  ASSERT_OK(staging.List(kept));
  ASSERT_THAT(kept, ::testing::SizeIs(1)) << failed.Messages();
  EXPECT_THAT(failed.Messages(), HasSubstr(kept.front().Text()));
  EXPECT_TRUE((kept.front() / "_alllayers/L01/R0000C0000.bundle").IsFile());
  EXPECT_TRUE((kept.front() / (kept.front().FileName() + ".zip")).IsFile());
  EXPECT_THAT(StoredNames(), IsEmpty());

  ASSERT_OK(uploads.Delete());
  // Without an extent, all of the service's is staged.
  const ToolOutcome uploaded = Import({upload[0], upload[1], "import_extent="});
  EXPECT_TRUE(uploaded.Succeeded()) << uploaded.Messages();
  EXPECT_EQ(StoredNames().size(), 20);
  ASSERT_OK(staging.List(kept));
  EXPECT_THAT(kept, ::testing::SizeIs(1));
}

TEST_F(ImportClientTest, RefusesASourceThatDoesNotFit) {
  const struct {
    void (*change)(CacheInfo&);
    const char* scales;
    Message error;
  } cases[] = {
      {[](CacheInfo& c) { c.image.format = "PNG8"; }, kAllScales, Message::kTileFormatDiffers},
      {[](CacheInfo& c) { c.tiling.origin.x = 1e-9; }, kAllScales, Message::kTileOriginDiffers},
      {[](CacheInfo& c) { c.tiling.spatial_reference = SpatialReference::Wgs84(); }, kAllScales,
       Message::kSpatialReferenceDiffers},
      {[](CacheInfo& c) { c.tiling.tile_width = 200; }, kAllScales, Message::kTileFormatDiffers},
      {[](CacheInfo&) {}, "400000.001", Message::kScaleNotInCache},
      {[](CacheInfo& c) {
         c.tiling.lods[1] = {1, 200000, 50};
       },
       kAllScales, Message::kScaleNotInCache},
  };
  for (const auto& c : cases) {
    CacheInfo cache = cache_;
    c.change(cache);
    const ToolOutcome outcome =
        Import({"source_cache_dataset=" + WriteSource("source", cache).Text(), std::string("scales=") + c.scales});
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_TRUE(outcome.HasMessage(static_cast<int>(c.error))) << outcome.Messages();
  }
  EXPECT_THAT(Import({"source_cache_dataset=."}).Messages("error"), HasSubstr("is not a cache dataset"));
  EXPECT_THAT(Import({"source_tile_package=a.tpk"}).Messages("error"),
              HasSubstr("needs a value for source_cache_dataset"));
  EXPECT_THAT(StoredNames(), IsEmpty());
}

// A cache whose scheme has no spatial reference has nothing to hold the source's against.
TEST_F(ImportClientTest, ASourceFitsAServiceCacheWithoutASpatialReference) {
  const FileSystemPath source = WriteSource("source", cache_);
  cache_.tiling.spatial_reference = {};
  Serve("City/Unplaced");
  const ToolOutcome outcome = Import({"source_cache_dataset=" + source.Text()});
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(ReadStoredTiles(folder_), ReadStoredTiles(source));
}

TEST_F(ImportClientTest, ADamagedOrHostilePackageIsRefusedAndChangesNothing) {
  // Each fault is in the last bundle, so that an import that met it on the way would have changed the cache by then.
  const auto with_last_tile = [&](std::string_view name, std::string bytes) {
    const FileSystemPath source = WriteSource(name, cache_);
    PutTile(source, 1, {3, 3, std::move(bytes)});
    return Pack(source);
  };
  const auto with_file = [&](std::string name, const std::string& file, std::string_view content) {
    const FileSystemPath source = WriteSource(name, cache_);
    WriteTestFile(name + '/' + file, content);
    return Pack(source);
  };
  const std::string whole = ReadTestFile(Pack(WriteSource("whole", cache_)));
  const struct {
    FileSystemPath package;
    std::string error;
  } cases[] = {
      {WriteTestFile("text.tpk", "not an archive"), MessageText(Message::kUnsupportedPackage)},
      {WriteTestFile("cut.tpk", whole.substr(0, whole.size() / 2)), "cut.tpk"},
      {Tamper(with_last_tile("checksum", "marker"), "marker", "MARKER"), "R0002C0002.bundle"},
      {Tamper(Pack(WriteSource("escape", cache_), "Layers", "aa/aa/aa/evil"), "aa/aa/aa/", "../../../"), "evil"},
      {Pack(WriteSource("other-map", cache_), "Other"), "neither 'v101/Layers/conf.xml' nor 'root.json'"},
      {with_file("configuration", "conf.xml", "<CacheInfo>"), "conf.xml"},
      {with_file("bundle", "_alllayers/L01/R0002C0002.bundle", "damaged"), "Level 1 of the source is damaged"},
      {with_last_tile("no-image", "<script>"), "row 3, column 3 is not an image"},
      {with_last_tile("wrong-size", Encode({7, 7})), "row 3, column 3 is not an image of 100 by 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package.FileName());
    const ToolOutcome outcome = ImportPackage(c.package);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_THAT(outcome.Messages("error"), HasSubstr(c.error));
    EXPECT_THAT(StoredNames(), IsEmpty());
  }
  EXPECT_TRUE(ImportPackage(TestFolder() / "whole.tpk").Succeeded());
  EXPECT_EQ(StoredNames().size(), 20);
}

TEST_F(ImportClientTest, ADamagedDatasetChangesNothingUnlessTheImportAvoidsTheDamage) {
  cache_.storage.format = StorageFormat::kCompact;
  const FileSystemPath cut = WriteSource("cut", cache_) / "_alllayers/L01/R0002C0002.bundle";
  ASSERT_OK(cut.Write(ReadTestFile(cut).substr(0, 100)));
  ASSERT_OK((WriteSource("no-index", cache_) / "_alllayers/L01/R0002C0002.bundlx").Delete());
  PutTile(WriteSource("no-image", cache_), 1, {3, 3, "<script>"});

  for (const std::string source : {"cut", "no-index", "no-image"}) {
    for (const std::string upload : {"false", "true"}) {
      SCOPED_TRACE(source + ", upload " + upload);
      const ToolOutcome outcome = Import({"source_cache_dataset=" + source, "upload_data_to_server=" + upload});
      EXPECT_FALSE(outcome.Succeeded());
      EXPECT_THAT(outcome.Messages("error"), HasSubstr("Level 1 of the source is damaged"));
      EXPECT_THAT(StoredNames(), IsEmpty());
    }
  }
  EXPECT_TRUE(Import({"source_cache_dataset=cut", "scales=400000", "import_extent=0 0 19000 40000"}).Succeeded());
  EXPECT_EQ(StoredNames().size(), 8);
}

}  // namespace
}  // namespace zandrel
