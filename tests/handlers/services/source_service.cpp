/*
 * Builds a small town geodatabase, stages it as a service definition and publishes it on a test
 * server, then gives derived tests ways to form further publish options and to read back what the
 * server holds. SetUp has to finish first, because it fills url_, which DerivedOptions puts into
 * its result. The helpers in the unnamed namespace report a failed step and carry on, whereas
 * SetUp stops at its own first failure. Reading back goes two ways: through a service export, or
 * straight from the managed database file under the server's folder.
 */
#include "source_service.h"

#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "portal/publishing/tool_runner.h"
#include "support/process.h"

namespace zandrel {
namespace {

// The shape index is asked for only where a geometry is given, so a table without a shape field,
// such as owners, can be filled by passing {} as the shape.
void AddRows(Table& table, const std::vector<std::pair<std::string, Geometry>>& rows) {
  for (const auto& [name, shape] : rows) {
    Row row = table.NewRow();
    row[table.FindField("name")] = name;
    if (!shape.IsNull()) row[table.ShapeIndex()] = shape;
    EXPECT_OK(table.InsertRow(row));
  }
}

Field ShapeField(GeometryType type) {
  return {.name = "Shape", .type = FieldType::kGeometry, .geometry = {type, SpatialReference::WebMercator()}};
}

// EXPECT and not ASSERT here and in the other helpers that return a value: a failed ASSERT returns
// nothing, which compiles only in a void function.
Geometry Line(double x0, double y0, double x1, double y1) {
  Geometry line;
  EXPECT_OK(Geometry::FromWkt(fmt::format("LINESTRING ({} {}, {} {})", x0, y0, x1, y1), SpatialReference::WebMercator(),
                              line));
  return line;
}

// x and y are the lower left corner, and the ring closes by repeating it: Square(5000, 0, 5000)
// runs 5000 0, 10000 0, 10000 5000, 5000 5000, 5000 0.
Geometry Square(double x, double y, double side) {
  Geometry square;
  EXPECT_OK(Geometry::FromWkt(
      fmt::format("POLYGON (({0} {1}, {2} {1}, {2} {3}, {0} {3}, {0} {1}))", x, y, x + side, y + side),
      SpatialReference::WebMercator(), square));
  return square;
}

FileSystemPath WriteTown(const FileSystemPath& gdb) {
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(gdb.Parent().CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, gdb, workspace));
  const Field name{"name", FieldType::kString, 20};
  EXPECT_OK(workspace->CreateTable("wells", {name, ShapeField(GeometryType::kPoint)}, table));
  const SpatialReference mercator = SpatialReference::WebMercator();
  // The layers fit together: Mill lies where the two roads cross and on the corner that both lots
  // share, South lies inside East, and North is outside both lots. Moving one shape changes these
  // relations.
  AddRows(*table, {{"North", Geometry::FromPoint({1000, 9000}, mercator)},
                   {"Mill", Geometry::FromPoint({5000, 5000}, mercator)},
                   {"South", Geometry::FromPoint({9000, 1000}, mercator)}});
  EXPECT_OK(workspace->CreateTable("roads", {name, ShapeField(GeometryType::kPolyline)}, table));
  AddRows(*table, {{"High Street", Line(0, 5000, 10000, 5000)}, {"Mill Lane", Line(5000, 0, 5000, 10000)}});
  EXPECT_OK(workspace->CreateTable("lots", {name, ShapeField(GeometryType::kPolygon)}, table));
  AddRows(*table, {{"West", Square(0, 0, 5000)}, {"East", Square(5000, 0, 5000)}});
  EXPECT_OK(workspace->CreateTable("owners", {name}, table));
  AddRows(*table, {{"Ada", {}}, {"Bo", {}}, {"Cy", {}}, {"Di", {}}});
  return gdb;
}

}  // namespace

void SourceService::SetUp() {
  server_.Enter();
  ASSERT_OK(LoadToolLibrary());
  const FileSystemPath gdb = WriteTown(TestFolder() / "data/town.gdb");
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Open(gdb, workspace));
  OnServer<PortalFileHandler> handler(server_, TestFolder() / "source");
  JsonObject parameters{{"name", "Town"}, {"layerInfo", JsonObject{{"capabilities", "Query,Extract"}}}};
  FileSystemPath definition;
  ASSERT_OK(handler.StageFSWorkspace(parameters, nullptr, *workspace, definition)) << GetErrorDescription();

  // The address is worked out before publishing because the options have to carry it as
  // serviceUrl; the tool must then answer with the same one.
  const std::string expected = server_.RestUrl() + "/services/Hosted/Town/FeatureServer";
  const JsonObject options{
      {"publishedThroughPortal", true},
      {"targetFolder", "Hosted"},
      {"sdFullPath", definition.Text()},
      {"servicesPortalInfo",
       JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", kSourceItem}, {"serviceUrl", expected}}}}};
  const ToolOutcome published =
      server_.RunInside("PublishServiceDefinition", {"in_sdp_id=-1", "in_publish_options=" + options.ToString()});
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << published.json.ToString();
  url_ = published.Output("out_rest_svc_url");
  ASSERT_EQ(url_, expected);
}

// The item id is 30 fixed characters plus the first two of the service type, 32 in all like
// kSourceItem: FeatureServer ends it in "Fe". Types that begin with the same two letters get the
// same id, whatever the name.
JsonObject SourceService::DerivedOptions(std::string_view output_type, std::string_view service_type,
                                         std::string_view name) const {
  return {{"serviceUrl", url_},
          {"outputType", output_type},
          {"publishedThroughPortal", true},
          {"targetFolder", "Hosted"},
          {"sourceItemID", kSourceItem},
          {"servicesPortalInfo",
           JsonArray{JsonObject{
               {"type", service_type},
               {"itemId", "fedcba9876543210fedcba98765432" + std::string(service_type.substr(0, 2))},
               {"serviceUrl", fmt::format("{}/services/Hosted/{}/{}", server_.RestUrl(), name, service_type)}}}}};
}

// The service is appended to the path as it stands, so the caller writes it in the form that the
// admin address uses.
JsonObject SourceService::AdminConfiguration(std::string_view service) const {
  return server_.Get(server_.AdminUrl() + "/services/Hosted/" + std::string(service));
}

// The item is added first, since the export is told its id, and the file is downloaded from that
// item afterwards. The name is both the item's title and the file's name, so a second export in
// one test needs another name to keep the first file.
std::string SourceService::ExportedRows(const std::string& name) const {
  const JsonObject token = server_.Post(server_.AdminUrl() + "/generateToken",
                                        {{"username", "admin"}, {"password", server_.AdministratorPassword()}});
  const std::string item =
      server_
          .Post(server_.SharingUrl() + "/content/users/admin/addItem", {{"title", name}, {"type", "GeoPackage"}})["id"]
          .Text();
  const JsonObject info{{"exportItemId", item}, {"exporterUser", "admin"}, {"exporterToken", token["token"].Text()}};
  const JsonObject options{{"dataOnly", true}, {"dataFormat", "GeoPackage"}, {"portalInfo", info}};
  const ToolOutcome exported = server_.RunInside(
      "ExportService",
      {"serviceName=Town", "serviceType=FeatureServer", "serviceFolder=Hosted", "exportOptions=" + options.ToString()});
  EXPECT_TRUE(exported.Succeeded()) << exported.Messages();
  const FileSystemPath file = TestFolder() / (name + ".gpkg");
  EXPECT_OK(server_.Rest().Download(server_.SharingUrl() + "/content/items/" + item + "/data", file));
  std::string rows;
  for (const char* table : {"wells", "roads", "lots", "owners"}) {
    // Sorting by name makes the text independent of the order in which the export wrote the rows.
    const ProcessResult listed = RunProgram(
        {"ogrinfo", "-ro", "-q", "-sql", fmt::format("SELECT name FROM {} ORDER BY name", table), file.Text()});
    rows += fmt::format("{}: {}\n", table, listed.out);
  }
  return rows;
}

std::string SourceService::ManagedTables() const {
  // Given neither a layer nor a query, ogrinfo lists the layers of the file and not their rows.
  const ProcessResult listed = RunProgram({"ogrinfo", "-ro", "-q", (server_.Root() / "data/managed.gpkg").Text()});
  return listed.out;
}

}  // namespace zandrel
