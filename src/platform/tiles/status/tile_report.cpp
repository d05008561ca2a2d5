#include "platform/tiles/status/tile_report.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/status/internal/geopackage.h"

namespace zandrel::CacheUtils {
namespace {

HRESULT FailAsNotOpen() { return Fail(E_UNEXPECTED, "No tile report is open."); }

}  // namespace

TileReport::TileReport() = default;
TileReport::~TileReport() = default;

HRESULT TileReport::CreateOutputFeatureClass(const FileSystemPath& folder, std::string_view name,
                                             const SpatialReference& reference) {
  database_.reset();
  table_ = ReplaceAll(name, ".", "_");
  FileSystemPath file;
  RETURN_IF_FAILED(folder.Child(fmt::format("{}.gpkg", name), file));
  RETURN_IF_FAILED(folder.CreateDirectories());
  auto database = std::make_unique<StatusDatabase>();
  RETURN_IF_FAILED(database->Open(file, true));
  const auto create_table = [&] {
    RETURN_IF_FAILED(geopackage::CreateCatalog(*database));
    return geopackage::CreatePolygonTable(
        *database, table_, "levelID INTEGER, tileRow INTEGER, tileColumn INTEGER, status TEXT", reference);
  };
  RETURN_IF_FAILED(database->Write(create_table));
  RETURN_IF_FAILED(database->Execute("BEGIN IMMEDIATE"));
  database_ = std::move(database);
  return S_OK;
}

HRESULT TileReport::InsertFeature(const Geometry& shape, int level, int row, int column, bool exists) {
  if (!database_) return FailAsNotOpen();
  SqlBlob blob;
  RETURN_IF_FAILED(geopackage::EncodeShape(*database_, table_, shape, blob));
  return database_->Execute(
      fmt::format("INSERT INTO {} (shape, levelID, tileRow, tileColumn, status) VALUES (?1, ?2, ?3, ?4, ?5)",
                  QuoteName(table_)),
      {blob, level, row, column, exists ? "Exists" : "Missing"});
}

HRESULT TileReport::Commit() {
  const std::unique_ptr<StatusDatabase> database = std::move(database_);
  return database ? database->Execute("COMMIT") : FailAsNotOpen();
}

}  // namespace zandrel::CacheUtils
