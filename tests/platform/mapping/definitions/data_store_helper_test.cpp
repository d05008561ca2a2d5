#include "platform/mapping/definitions/data_store_helper.h"

#include "support/testing.h"

namespace zandrel {
namespace {

RegisteredDataStore Folder(std::string path, std::string client = {}) {
  return {.path = std::move(path), .client_path = std::move(client)};
}

RegisteredDataStore Database(std::string connection, std::string client = {}) {
  return {.connection_string = std::move(connection), .client_connection_string = std::move(client)};
}

class DataStoreHelperTest : public ::testing::Test {
 protected:
  void TearDown() override { helper_.Reset(); }
  DataStoreHelper& helper_ = DataStoreHelper::Get();
};

TEST_F(DataStoreHelperTest, RegisteredStoresAreMatchedWhereThePublisherSeesThem) {
  helper_.SetMode(DataCopyMode::kUnregistered);
  helper_.SetDataStores({Database("DATABASE=/srv/town.gpkg", "DATABASE=/home/me/town.gpkg")},
                        {Folder("/srv/data", "/home/me/data"), Folder("/srv/deep", "/home/me/data/deep")});
  const struct {
    const char* name;
    WorkspaceLocation workspace;
    bool found;
    const char* client;
    const char* server;
  } cases[] = {
      {"a file below the client folder", {.path = "/home/me/data/a.gpkg"}, true, "/home/me/data", "/srv/data"},
      {"the deepest folder wins", {.path = "/home/me/data/deep/b.gdb"}, true, "/home/me/data/deep", "/srv/deep"},
      {"a database by its client's connection",
       {.connection_string = "DATABASE=/home/me/town.gpkg"},
       true,
       "DATABASE=/home/me/town.gpkg",
       "DATABASE=/srv/town.gpkg"},
      {"the server's path is not the client's", {.path = "/srv/data/a.gpkg"}, false, "", ""},
      {"a folder's name that only begins alike", {.path = "/home/me/database/a.gpkg"}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DataStoreMatch match = helper_.FindDataStore(c.workspace);
    EXPECT_EQ(match.found, c.found);
    EXPECT_EQ(match.client, c.client);
    EXPECT_EQ(match.server, c.server);
    EXPECT_EQ(helper_.IsRegistered(c.workspace), c.found);
  }
}

TEST_F(DataStoreHelperTest, TheModeDecidesWhatStaysInPlace) {
  helper_.SetDataStores({}, {Folder("/data")});
  helper_.AddWorkspaceText("/listed/a.gpkg");
  const WorkspaceLocation registered{.path = "/data/a.gpkg"};
  const WorkspaceLocation listed{.path = "/listed/a.gpkg"};

  helper_.SetMode(DataCopyMode::kAll);
  EXPECT_FALSE(helper_.IsRegistered(registered));
  EXPECT_FALSE(helper_.IsRegistered(listed));
  helper_.SetMode(DataCopyMode::kUnlisted);
  EXPECT_FALSE(helper_.IsRegistered(registered));
  EXPECT_TRUE(helper_.IsRegistered(listed));
  helper_.SetMode(DataCopyMode::kUnregistered);
  EXPECT_TRUE(helper_.IsRegistered(registered));
  EXPECT_FALSE(helper_.IsRegistered(listed));

  helper_.Reset();
  EXPECT_EQ(helper_.Mode(), DataCopyMode::kAll);
  EXPECT_FALSE(helper_.FindDataStore(registered).found);
}

}  // namespace
}  // namespace zandrel
