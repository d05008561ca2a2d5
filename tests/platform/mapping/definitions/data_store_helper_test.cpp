#include "platform/mapping/definitions/data_store_helper.h"

#include "platform/framework/settings/secrets.h"
#include "support/testing.h"

namespace zandrel {
namespace {

RegisteredDataStore Folder(std::string path, std::string client = {}) {
  return {.path = std::move(path), .client_path = std::move(client)};
}

RegisteredDataStore Database(std::string connection, std::string client = {}, std::string id = {}) {
  return {
      .id = std::move(id), .connection_string = std::move(connection), .client_connection_string = std::move(client)};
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

// Two stores of one PostgreSQL database that differ in what their connections ask for: a connection goes to the store
// that it is, whichever is listed first, and to the first of its database when it is neither.
TEST_F(DataStoreHelperTest, AConnectionGoesToTheStoreThatItIsBeforeAnotherOfItsDatabase) {
  const std::string plain = "DBCLIENT=postgresql;INSTANCE=/run/pg;DATABASE=gis;USER=u;PASSWORD=secret";
  const std::string upper = plain + ";NAME_CASE=UPPER";
  std::string encrypted;
  ASSERT_OK(Encrypt::FromString("secret", encrypted));
  const std::string plain_encrypted =
      "DBCLIENT=postgresql;INSTANCE=/run/pg;DATABASE=gis;USER=u;ENCRYPTED_PASSWORD=" + encrypted;
  const struct {
    const char* name;
    std::string connection;
    const char* id;
  } cases[] = {
      {"the plain store's connection", plain, "plain"},
      {"the upper-case store's connection", upper, "upper"},
      {"the password in its encrypted form", plain_encrypted, "plain"},
      {"the keys in another case and order", "database=gis;dbclient=postgresql;user=u;instance=/run/pg;password=secret",
       "plain"},
      {"another user of the database", "DBCLIENT=postgresql;INSTANCE=/run/pg;DATABASE=gis;USER=v", "first"},
      {"the same database name on another host", "DBCLIENT=postgresql;INSTANCE=/run/other;DATABASE=gis;USER=u", ""},
      {"a port that the stores leave to libpq", plain + ";PORT=5432", "first"},
  };
  for (const bool upper_first : {false, true}) {
    std::vector<RegisteredDataStore> stores{Database(plain, {}, "plain"), Database(upper, {}, "upper")};
    if (upper_first) std::swap(stores[0], stores[1]);
    const std::string first = stores[0].id;
    helper_.SetDataStores(stores, {});
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, the upper-case store {}", c.name, upper_first ? "first" : "second"));
      const std::string expected = std::string_view(c.id) == "first" ? first : c.id;
      const DataStoreMatch client = helper_.FindDataStore({.connection_string = c.connection});
      EXPECT_EQ(client.found, !expected.empty());
      EXPECT_EQ(client.id, expected);
      const DataStoreMatch server = helper_.MatchServerConnectionString(c.connection);
      EXPECT_EQ(server.id, expected);
    }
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
