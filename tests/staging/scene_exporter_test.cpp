#include "staging/export/scene_exporter.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"
#include "support/process.h"
#include "support/sample_scene.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

int Occurrences(std::string_view text, std::string_view part) {
  return static_cast<int>((text.size() - ReplaceAll(text, part, "").size()) / part.size());
}

class SceneExport : public ::testing::Test {
 protected:
  SceneExport() { server_.Enter(); }

  void Publish(const SampleScene& scene = {}) {
    const FileSystemPath package = WriteSampleScenePackage(TestFolder() / "source/buildings.slpk", scene);
    server_.CreateService("City/Buildings", ServiceType::kSceneServer,
                          {{"properties", JsonObject{{"filePath", package.Text()}}}});
  }

  HRESULT Export(const JsonObject& options = {}, std::string_view type = ServiceType::kSceneServer) {
    SceneExporter exporter(ServerMsgMgr(), {"Buildings", std::string(type), "City"}, server_.Admin());
    const HRESULT hr = exporter.Export(TestFolder() / "out/Buildings.zip", options);
    if (FAILED(hr)) failure_ = GetErrorDescription();
    return hr;
  }

  FileSystemPath Package() const { return TestFolder() / "out/Buildings.slpk"; }

  // The files that the export left, below "out".
  std::vector<std::string> Written() const {
    std::vector<FileSystemPath> files;
    EXPECT_OK((TestFolder() / "out").ListFilesRecursively(files));
    std::vector<std::string> names;
    for (const FileSystemPath& file : files)
      names.push_back(file.Text().substr((TestFolder() / "out").Text().size() + 1));
    return names;
  }

  std::string NodeUrl(const std::string& node) const {
    return server_.RestUrl() + "/services/City/Buildings/SceneServer/layers/0/nodes/" + node;
  }

  TestServer server_;
  std::string failure_;
};

TEST_F(SceneExport, StoresEveryNodeAndItsResourcesAsTheServiceServesThem) {
  Publish();
  const std::string token = server_.CreateUser("ann");
  const std::string item = server_
                               .Post(server_.SharingUrl() + "/content/users/ann/addItem",
                                     {{"title", "Out"}, {"type", "Scene Package"}})["id"]
                               .Text();
  ASSERT_OK(
      Export({{"portalInfo", JsonObject{{"exportItemId", item}, {"exporterUser", "ann"}, {"exporterToken", token}}}}));
  EXPECT_THAT(Written(), ::testing::ElementsAre("Buildings.slpk"));

  const ProcessResult listing = RunProgram({"unzip", "-v", Package().Native()});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  EXPECT_EQ(Occurrences(listing.out, " Stored "), 14) << listing.out;
  EXPECT_FALSE(Contains(listing.out, "Defl")) << listing.out;

  ZipReader package;
  ASSERT_OK(package.Open(Package()));
  std::vector<std::string> entries;
  for (const ZipEntry& entry : package.Entries()) entries.push_back(entry.name);
  EXPECT_THAT(
      entries,
      UnorderedElementsAreArray(
          {"3dSceneLayer.json.gz", "metadata.json", "nodes/root/3dNodeIndexDocument.json.gz",
           "nodes/root/shared/sharedResource.json.gz", "nodes/root/features/0.json.gz",
           "nodes/root/geometries/0.bin.gz", "nodes/root/attributes/f_0/0.bin.gz", "nodes/root/attributes/f_1/0.bin.gz",
           "nodes/root/attributes/f_2/0.bin.gz", "nodes/root/textures/0_0.bin", "nodes/1/3dNodeIndexDocument.json.gz",
           "nodes/1/features/0.json.gz", "nodes/1/geometries/0.bin.gz", "nodes/2/3dNodeIndexDocument.json.gz"}));
  std::string metadata;
  ASSERT_OK(package.Read("metadata.json", metadata));
  EXPECT_EQ(metadata, R"({"nodeCount":3})");

  ASSERT_OK(package.ExtractAll(TestFolder() / "unpacked"));
  for (const std::string node : {"root", "1", "2"}) {
    const ProcessResult unzipped =
        RunProgram({"zcat", (TestFolder() / "unpacked/nodes" / node / "3dNodeIndexDocument.json.gz").Native()});
    JsonObject document;
    ASSERT_OK(JsonObject::Parse(unzipped.out, document)) << unzipped.err;
    EXPECT_EQ(document.ToString(), server_.Get(NodeUrl(node)).ToString()) << node;
  }
  const ProcessResult geometry = RunProgram({"zcat", (TestFolder() / "unpacked/nodes/1/geometries/0.bin.gz").Native()});
  EXPECT_EQ(geometry.out, "child geometry");

  EXPECT_EQ(server_.Get(server_.SharingUrl() + "/content/items/" + item)["typeKeywords"],
            JsonValue(JsonArray{"Scene Package"}));
  ASSERT_OK(
      server_.Rest().Download(server_.SharingUrl() + "/content/items/" + item + "/data", TestFolder() / "item.slpk"));
  EXPECT_EQ((TestFolder() / "item.slpk").FileSize(), Package().FileSize());
}

// A name from the service that is not one plain name would lead out of the package, or to another resource.
TEST_F(SceneExport, RefusesNamesThatLeadOutOfTheirFolder) {
  const std::string root = "nodes/root/3dNodeIndexDocument.json";
  const struct {
    const char* entry;
    std::string from;
    std::string to;
  } cases[] = {
      {"3dSceneLayer.json", "./nodes/root", "./nodes/../../x"},
      {"nodes/root/3dNodeIndexDocument.json", R"("href": "../1")", R"("href": "../../../../x")"},
      {"nodes/root/3dNodeIndexDocument.json", R"("id": "1")", R"("id": "..")"},
      {"nodes/root/3dNodeIndexDocument.json", R"("id": "1")", R"("id": "../../../x")"},
      {"nodes/root/3dNodeIndexDocument.json", "./features/0", "./features/../../../../x"},
      {"nodes/root/3dNodeIndexDocument.json", "./geometries/0", "./geometries/../x"},
      {"nodes/root/3dNodeIndexDocument.json", "./attributes/f_1/0", "./attributes/../0"},
      {"nodes/root/3dNodeIndexDocument.json", "./textures/0_0", "./textures/../../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    ASSERT_OK((TestFolder() / "out").DeleteTree());
    ASSERT_OK((TestFolder() / "source").DeleteTree());
    const std::string document = ReplaceAll(SampleSceneDocument(c.entry), c.from, c.to);
    ASSERT_NE(document, SampleSceneDocument(c.entry));
    bool exists = false;
    ASSERT_OK(server_.Admin().ServiceExists("City/Buildings", ServiceType::kSceneServer, exists));
    if (exists) {
      ASSERT_OK(server_.Rest().Post(server_.AdminUrl() + "/services/City/Buildings.SceneServer/delete"));
    }
    Publish({.documents = {{c.entry, document}}});

    EXPECT_EQ(Export(), E_FAIL);
    EXPECT_THAT(failure_, HasSubstr("not one plain name"));
    for (const std::string& file : Written()) EXPECT_TRUE(file.starts_with("Buildings/stage/")) << file;
    EXPECT_FALSE((TestFolder() / "x").Exists());
  }
}

TEST_F(SceneExport, FailsWhenAListedResourceCannotBeFetched) {
  const struct {
    const char* left_out;
    bool fails;
  } cases[] = {
      {"nodes/root/features/0.json", true},
      {"nodes/1/geometries/0.bin.gz", true},
      {"nodes/root/attributes/f_1/0.bin.gz", true},
      {"nodes/root/textures/0_0.bin", true},
      {"nodes/root/shared/sharedResource.json", false},  // Services may list one that they lack.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_out);
    ASSERT_OK((TestFolder() / "out").DeleteTree());
    ASSERT_OK((TestFolder() / "source").DeleteTree());
    bool exists = false;
    ASSERT_OK(server_.Admin().ServiceExists("City/Buildings", ServiceType::kSceneServer, exists));
    if (exists) {
      ASSERT_OK(server_.Rest().Post(server_.AdminUrl() + "/services/City/Buildings.SceneServer/delete"));
    }
    Publish({.left_out = {c.left_out}});

    EXPECT_EQ(SUCCEEDED(Export()), !c.fails) << failure_;
    EXPECT_EQ(Package().Exists(), !c.fails);
  }
  ZipReader package;
  ASSERT_OK(package.Open(Package()));
  EXPECT_EQ(package.Find("nodes/root/shared/sharedResource.json.gz"), nullptr);
}

TEST_F(SceneExport, RefusesOtherServicesAndAStageLeftFromBefore) {
  Publish();
  EXPECT_EQ(Export({}, ServiceType::kMapServer), E_INVALIDARG);
  ASSERT_OK((TestFolder() / "out/Buildings/stage").CreateDirectories());
  EXPECT_EQ(Export(), E_FAIL);
  EXPECT_THAT(failure_, HasSubstr("is there from before"));
  EXPECT_FALSE(Package().Exists());
}

// What a scene exporter does with a package above its limit, which is too large to write for a test.
class PartsUploader : public ExporterBase {
 public:
  PartsUploader(const ServerAdmin& admin, JsonObject options) : ExporterBase(ServerMsgMgr(), {}, admin) {
    options_ = std::move(options);
  }
  using ExporterBase::UpdatePortalItemDataInParts;
};

TEST_F(SceneExport, SendsAPackageAboveTheLimitInPartsAsTheExporter) {
  const std::string token = server_.CreateUser("ann");
  const std::string item = server_
                               .Post(server_.SharingUrl() + "/content/users/ann/addItem",
                                     {{"title", "Out"}, {"type", "Scene Package"}})["id"]
                               .Text();
  // Sparse: it takes no room until the parts are written.
  const FileSystemPath package = TestFolder() / "large.slpk";
  {
    File file;
    ASSERT_OK(file.Open(package, File::Mode::kCreate));
    ASSERT_OK(file.Resize(SceneExporter::kSingleUploadLimit + 1));
    ASSERT_OK(file.WriteAt(SceneExporter::kSingleUploadLimit - 2, "end"));
  }
  const JsonObject portal_info{{"exportItemId", item}, {"exporterUser", "ann"}, {"exporterToken", token}};
  ASSERT_OK(PartsUploader(server_.Admin(), {{"portalInfo", portal_info}})
                .UpdatePortalItemDataInParts(ExportFormatCode::kScenePackage, package));
  const FileSystemPath data = TestFolder() / "data.slpk";
  ASSERT_OK(server_.Rest().Download(server_.SharingUrl() + "/content/items/" + item + "/data", data));
  EXPECT_EQ(data.FileSize(), SceneExporter::kSingleUploadLimit + 1);
  File copy;
  std::string end(3, '?');
  ASSERT_OK(copy.Open(data, File::Mode::kRead));
  ASSERT_OK(copy.ReadAt(SceneExporter::kSingleUploadLimit - 2, end.data(), end.size()));
  EXPECT_EQ(end, "end");
  EXPECT_EQ(server_.Get(server_.SharingUrl() + "/content/items/" + item)["typeKeywords"],
            JsonValue(JsonArray{"Scene Package"}));
  EXPECT_FALSE((TestFolder() / "large.slpk.part").Exists());
  ASSERT_OK(data.Delete());

  // Another user's token, or none at all, changes nothing.
  const std::string bob = server_.CreateUser("bob");
  for (const std::string& other : {bob, std::string("not a token")}) {
    JsonObject as_other = portal_info.Clone();
    as_other.Set("exporterToken", other);
    EXPECT_FALSE(SUCCEEDED(PartsUploader(server_.Admin(), {{"portalInfo", as_other}})
                               .UpdatePortalItemDataInParts(ExportFormatCode::kScenePackage, package)));
  }
  JsonObject without_token = portal_info.Clone();
  without_token.Remove("exporterToken");
  EXPECT_EQ(PartsUploader(server_.Admin(), {{"portalInfo", without_token}})
                .UpdatePortalItemDataInParts(ExportFormatCode::kScenePackage, package),
            E_INVALIDARG);
}

TEST_F(SceneExport, ThePortalJoinsPartsInOrderAndRefusesAGap) {
  const std::string item =
      server_.Post(server_.SharingUrl() + "/content/users/admin/addItem", {{"title", "Out"}, {"type", "CSV"}})["id"]
          .Text();
  const std::string url = server_.SharingUrl() + "/content/items/" + item;
  const auto add_part = [&](int number, const std::string& content) {
    const FileSystemPath part = TestFolder() / ("part" + std::to_string(number));
    EXPECT_OK(part.Write(content));
    MultipartForm form;
    form.AddValuePart("partNum", std::to_string(number));
    form.AddFilePart("file", part);
    JsonObject reply;
    return server_.Rest().PostMultipart(url + "/addPart", std::move(form), reply);
  };
  EXPECT_FALSE(SUCCEEDED(add_part(1, "early")));  // Before the update that announces parts.
  server_.Post(url + "/update", {{"multipart", "true"}, {"filename", "rows.csv"}});
  ASSERT_OK(add_part(2, "b,2\n"));
  EXPECT_FALSE(SUCCEEDED(server_.Rest().Post(url + "/commit")));
  ASSERT_OK(add_part(1, "a,1\n"));
  EXPECT_FALSE(SUCCEEDED(add_part(0, "x")));
  server_.Post(url + "/commit");
  std::string data;
  ASSERT_OK(server_.Rest().GetBytes(url + "/data", data));
  EXPECT_EQ(data, "a,1\nb,2\n");
}

}  // namespace
}  // namespace zandrel
