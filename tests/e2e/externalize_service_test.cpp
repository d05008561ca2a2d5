#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The sample map, its layers and table reading the sample data as an enterprise geodatabase that is registered with
// the server, published as City/Town with the manifest that publishing leaves on the server.
class ExternalizeServiceConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    const FileSystemPath msd = WriteSampleMap(TestFolder() / "data");
    ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "data/sample.gpkg"), connection_));
    MapDocument document;
    ASSERT_OK(MapDocument::Load(msd, document));
    for (Map& map : document.maps) {
      for (std::vector<Layer>* list : {&map.layers, &map.tables}) {
        for (Layer& layer : *list) layer.data = {.dataset = layer.data.dataset, .connection_string = connection_};
      }
    }
    ASSERT_OK(document.Save(msd));
    msd_ = msd;

    const JsonObject item{{"path", "/enterpriseDatabases/Town"},
                          {"type", "egdb"},
                          {"info", JsonObject{{"connectionString", connection_}}}};
    store_id_ = server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}})["id"].Text();
    ASSERT_FALSE(store_id_.empty());
    url_ = server_.CreateMapService("City/Town", {}, msd_);
    UploadManifest();
  }

  void UploadManifest() {
    ServiceManifest manifest;
    manifest.kind = ManifestKind::kStaged;
    DatabaseElement database;
    database.name = "sample.gpkg";
    database.target_factory = WorkspaceFactoryProgID(WorkspaceKind::kEnterprise);
    database.target_connection_string = connection_;
    manifest.databases.push_back(database);
    ASSERT_OK((TestFolder() / "manifest").CreateDirectories());
    ASSERT_OK(WriteManifestFiles(TestFolder() / "manifest", manifest));
    for (const char* file : {kManifestXmlFile, kManifestJsonFile}) {
      MultipartForm form;
      form.AddValuePart("folder", "manifest");
      form.AddFilePart("file", TestFolder() / "manifest" / file);
      JsonObject reply;
      ASSERT_OK(server_.Rest().PostMultipart(AdminServiceUrl() + "/iteminfo/upload", std::move(form), reply));
    }
  }

  std::string AdminServiceUrl() const { return server_.Connection().ServiceAdminUrl("City/Town", "MapServer"); }

  JobOutcome Externalize(const std::string& name, const std::string& type, const std::string& folder) const {
    return server_.RunJob("PublishingTools", "ExternalizeServiceConnections", {name, type, folder});
  }

  // The names of the wells, as the service answers.
  std::vector<std::string> QueryWells() const {
    const JsonObject reply = server_.Get(url_ + "/0/query", {{"where", "1=1"}});
    std::vector<std::string> names;
    for (const JsonValue& feature : reply["features"].Elements()) names.push_back(feature["attributes"]["name"].Text());
    return names;
  }

  TestServer server_;
  std::string connection_;
  std::string store_id_;
  FileSystemPath msd_;
  std::string url_;
};

TEST_F(ExternalizeServiceConnections, RewritesAMapServiceToTheDataStoreIdAndStartsItAgain) {
  const std::vector<std::string> before = QueryWells();
  ASSERT_EQ(before.size(), 3u);

  const JobOutcome job = Externalize("Town", "MapServer", "City");
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  ASSERT_EQ(job.results.size(), 1u);
  EXPECT_EQ(std::get<std::string>(job.results[0]), R"({"result":"egdbConnsExternalized"})");

  std::string text;
  ASSERT_OK(msd_.Read(text));
  EXPECT_THAT(text, HasSubstr("INSTANCE=dsid:" + store_id_));
  EXPECT_THAT(text, Not(HasSubstr("sample.gpkg")));
  ServiceStatus status;
  ASSERT_OK(server_.Admin().GetConfigurationStatus("City/Town", "MapServer", status));
  EXPECT_TRUE(status.started);
  EXPECT_EQ(QueryWells(), before);

  // The manifest on the server names the database by its ID too.
  std::string manifest;
  ASSERT_OK(server_.Rest().GetBytes(AdminServiceUrl() + "/iteminfo/manifest/manifest.json", manifest));
  EXPECT_THAT(manifest, HasSubstr("INSTANCE=dsid:" + store_id_));

  // Nothing is left to rewrite the second time.
  const JobOutcome again = Externalize("Town", "MapServer", "City");
  ASSERT_EQ(again.status, JobStatus::kSucceeded) << again.messages;
  EXPECT_EQ(std::get<std::string>(again.results[0]), R"({"result":"noEgdbConnsUpdated"})");
}

// A service whose only layer reads two tables of the database has its connections externalized all the same.
TEST_F(ExternalizeServiceConnections, RewritesALayerOverSeveralSources) {
  MapDocument document;
  ASSERT_OK(MapDocument::Load(msd_, document));
  Map& map = document.maps[0];
  map.layers = {{.id = 0,
                 .name = "Joined",
                 .sources = {{.dataset = "wells", .connection_string = connection_},
                             {.dataset = "owners", .connection_string = connection_}}}};
  map.tables.clear();
  ASSERT_OK(document.Save(msd_));

  const JobOutcome job = Externalize("Town", "MapServer", "City");
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  EXPECT_EQ(std::get<std::string>(job.results[0]), R"({"result":"egdbConnsExternalized"})");
  MapDocument externalized;
  ASSERT_OK(MapDocument::Load(msd_, externalized));
  ASSERT_EQ(externalized.maps[0].layers[0].sources.size(), 2u);
  for (const DataConnection& source : externalized.maps[0].layers[0].sources) {
    EXPECT_EQ(source.connection_string, DataStoreIdConnectionString(store_id_));
  }
}

TEST_F(ExternalizeServiceConnections, AnswersForOtherTypesAndUnknownServices) {
  const JobOutcome gp = Externalize("PublishingTools", "GPServer", "System");
  ASSERT_EQ(gp.status, JobStatus::kSucceeded) << gp.messages;
  EXPECT_EQ(std::get<std::string>(gp.results[0]), R"({"result":"noOpForServiceType"})");

  const JobOutcome missing = Externalize("Nowhere", "MapServer", "City");
  EXPECT_EQ(missing.status, JobStatus::kFailed);
  EXPECT_THAT(missing.messages, HasSubstr("Service not found"));
}

}  // namespace
}  // namespace zandrel
