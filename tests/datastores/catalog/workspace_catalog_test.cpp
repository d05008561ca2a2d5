/*
 * Checks the catalog of an enterprise database against a PostgreSQL database that each test gets
 * for itself. The fixture fills it with ten tables and puts its connection string into a data
 * store item; Describe then makes a catalog from that item for each call and parses its answer.
 * Progress and refusals both arrive in the same list of messages, which grows over the calls of a
 * test.
 */
#include "datastores/catalog/workspace_catalog.h"

#include "platform/geodatabase/connection_string.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

class WorkspaceCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string statements;
    // Nine plain tables and "places" make ten datasets, a number that divides evenly into fifths
    // for the progress test.
    for (int i = 1; i <= 9; ++i) statements += fmt::format("CREATE TABLE t{} (id integer PRIMARY KEY, v text);", i);
    database_.Sql(statements + "CREATE TABLE places (id integer PRIMARY KEY, shape geometry(Polygon, 4326));");
    const std::string text = database_.ConnectionString();
    item_.json = JsonObject{{"id", "db1"},
                            {"path", "/enterpriseDatabases/city"},
                            {"type", "egdb"},
                            {"info", JsonObject{{"connectionString", text}}},
                            {"portalProperties", JsonObject{{"itemID", "p1"}}}};
  }

  HRESULT Describe(std::string_view path, std::string_view type, JsonObject& json) {
    // The catalog keeps a reference to the manager, which must outlive it.
    const ServerMsgMgr manager(messages_.Get(), nullptr);
    WorkspaceCatalog catalog(manager, TestFolder(), ServerAdmin(), item_, id_);
    std::string text;
    RETURN_IF_FAILED(catalog.Describe(path, type, nullptr, text));
    return JsonObject::Parse(text, json);
  }

  PostgresDatabase database_;
  DataStoreItem item_;
  std::string id_ = "db1";
  ComPtr<IGPMessages> messages_ = NewGPMessages();
};

TEST_F(WorkspaceCatalogTest, ListsTheDatabaseWithProgressAtItsFifths) {
  JsonObject json;
  ASSERT_OK(Describe("/", "datastore", json));
  // The database is described in a member of its own, beside the children.
  EXPECT_EQ(json["datastore"].ToString(), R"({"name":"city","type":"egdb","path":"/","datastoreId":"db1"})");
  const JsonArray children = json["children"].Elements();
  ASSERT_EQ(children.Size(), 10U);
  // The full name has database, schema and table, and the path uses it whole; only displayName is
  // shortened.
  const std::string places = database_.Name() + ".public.places";
  EXPECT_EQ(children[0]["name"].Text(), places);
  EXPECT_EQ(children[0]["displayName"].Text(), "places");
  EXPECT_EQ(children[0]["path"].Text(), "/" + places);
  EXPECT_EQ(children[0]["geometryType"].Text(), "kelmGeometryPolygon");
  EXPECT_EQ(children[1]["type"].Text(), "table");
  std::vector<std::string> progress;
  for (const GPMessage& message : messages_->All()) progress.push_back(message.text);
  // A fifth of 10 is 2, so messages come at 2, 4, 6 and 8. None comes at 10, when the listing is
  // complete.
  EXPECT_EQ(progress, (std::vector<std::string>{R"({ "processingDataset": 2 })", R"({ "processingDataset": 4 })",
                                                R"({ "processingDataset": 6 })", R"({ "processingDataset": 8 })"}));
}

TEST_F(WorkspaceCatalogTest, DescribesOneDatasetOrSaysItIsNotThere) {
  JsonObject json;
  // The short name is enough to find the dataset, though the listing gives the path with the full
  // one.
  ASSERT_OK(Describe("/places", "featureClass", json));
  EXPECT_EQ(json["displayName"].Text(), "places");
  EXPECT_FALSE(json.Has("children"));
  // Here the type is a known one that doesn't fit the dataset, so the message names path and type
  // together. The misspelt "FeatureClass" below is refused for the type alone.
  EXPECT_EQ(Describe("/places", "table", json), E_FAIL);
  EXPECT_EQ(messages_->All().back().text, MessageText(Message::kInvalidValue, "path,type"));
  EXPECT_EQ(Describe("/places", "FeatureClass", json), E_FAIL);
  EXPECT_EQ(messages_->All().back().text, MessageText(Message::kInvalidValue, "type"));
}

}  // namespace
}  // namespace zandrel
