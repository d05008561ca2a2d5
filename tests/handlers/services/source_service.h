#pragma once

#include "handlers/services/service_handler.h"
#include "platform/geodatabase/workspace.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// A handler of any kind over the test server, with a work folder of its own.
template <class Handler>
class OnServer : public Handler {
 public:
  OnServer(const TestServer& server, const FileSystemPath& work) : Handler(&messages_, work, server.Connection()) {
    EXPECT_OK(work.CreateDirectories());
  }

 private:
  ServerMsgMgr messages_;
};

// A file geodatabase with points (wells: 3), lines (roads: 2), polygons (lots: 2) and a table (owners: 4), staged
// with the handler base and published as the hosted feature service Hosted/Town, as the portal's hosting server
// publishes it.
class SourceService : public ::testing::Test {
 protected:
  void SetUp() override;

  // The publish options of the portal for a service derived from Town.
  JsonObject DerivedOptions(std::string_view output_type, std::string_view service_type, std::string_view name) const;
  // The rows of each of the source's tables, "table=rows", as `ogrinfo` reads them from a GeoPackage export.
  std::string ExportedRows(const std::string& name) const;
  // The "name=rows" of each table of the managed database.
  std::string ManagedTables() const;
  JsonObject AdminConfiguration(std::string_view service) const;

  static constexpr char kSourceItem[] = "0123456789abcdef0123456789abcdef";
  const TestServer server_;
  const FileSystemPath work_ = TestFolder() / "work";
  std::string url_;  // The source's REST URL.
};

}  // namespace zandrel
