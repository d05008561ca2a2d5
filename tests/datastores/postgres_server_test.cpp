/*
 * Checks the PostgreSQL fixture that database tests stand on, from the outside: a separate client,
 * ogrinfo, connects over the server's socket folder, and SQL asks the server about its own
 * settings.
 */
#include "support/postgres_server.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace zandrel {
namespace {

TEST(PostgresServerTest, GivesEachTestADatabaseWithPostGisThatOnlyThePasswordOpens) {
  const PostgresDatabase database;
  database.Sql("CREATE TABLE places (id integer PRIMARY KEY, shape geometry(Point, 4326))");
  database.Sql("INSERT INTO places VALUES (1, ST_SetSRID(ST_MakePoint(5, 6), 4326))");
  EXPECT_EQ(database.Sql("SELECT ST_AsText(shape) FROM places"), "POINT(5 6)\n");

  const ProcessResult right = RunProgram({"ogrinfo", "-ro", "-so", "PG:" + database.UserConnection(), "places"});
  EXPECT_EQ(right.exit_status, 0) << right.err;
  EXPECT_NE(right.out.find("Feature Count: 1"), std::string::npos) << right.out;

  // The host and database are the real ones, so the refusal comes from the password check and not
  // from a missing socket or database.
  const std::string wrong =
      "PG:host=" + database.Server().Folder().Text() + " dbname=" + database.Name() + " user=zandrel password=wrong";
  const ProcessResult refused = RunProgram({"ogrinfo", "-ro", "-so", wrong});
  EXPECT_NE(refused.exit_status, 0);
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
}

TEST(PostgresServerTest, ListensOnlyOnTheSocketOfItsFolder) {
  const PostgresServer& server = PostgresServer::Shared();
  EXPECT_TRUE((server.Folder() / ".s.PGSQL.5432").Exists());
  // An empty listen_addresses turns TCP off in PostgreSQL; the newline ends the one empty row.
  EXPECT_EQ(server.Sql("postgres", "SHOW listen_addresses"), "\n");
  EXPECT_GT(server.ProcessId(), 0);
}

}  // namespace
}  // namespace zandrel
