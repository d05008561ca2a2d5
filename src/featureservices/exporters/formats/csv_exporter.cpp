/*
 * Writes each table of an export to a comma-separated file through a text workspace, then uploads
 * the result. ExportToCsv settles the file names first, because both the archive and the tables
 * are made from them, and chooses between a single file and a Zip archive. For each table the
 * query, the output columns and the row copy must agree on whether the geometry becomes
 * coordinates, and HasCoordinateColumns decides that for all three.
 */
#include "featureservices/exporters/formats/csv_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/selection/layer_query.h"
#include "platform/geodatabase/copy/field_map.h"
#include "platform/geodatabase/field_checker.h"
#include "portal/archive/archive_writer.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToCsv", "ExportToCsv end", LogCode{106911}};
constexpr ServerLogger kLog{"ExportSerice.ExportToCsv"};
constexpr int64_t kRowsBetweenCancelChecks = 1000;

bool HasCoordinateColumns(const ExportTable& entry) {
  return entry.include_geometry && entry.table->GetGeometryDef().type == GeometryType::kPoint;
}

// A field that a view hides keeps its column, which stays empty. The coordinates come last.
Fields BuildOutputFields(const ExportTable& entry) {
  Fields fields;
  for (const Field& field : entry.table->GetFields()) {
    if (field.type == FieldType::kGeometry) continue;
    // An OID field is filled by the table that owns it, so the source's ids go into an ordinary
    // integer column, where they can be written.
    fields.push_back({field.name, field.type == FieldType::kOID ? FieldType::kBigInteger : field.type});
  }
  if (HasCoordinateColumns(entry)) {
    fields.push_back({entry.x_column, FieldType::kDouble});
    fields.push_back({entry.y_column, FieldType::kDouble});
  }
  // Validation may change names, so later steps must use the returned fields and not `x_column` or
  // `y_column`.
  return FieldChecker(WorkspaceKind::kText).Validate(fields);
}

void WriteCoordinates(const FieldValue& shape, FieldValue& x, FieldValue& y) {
  const auto* point = std::get_if<Geometry>(&shape);
  if (!point || point->IsEmpty()) {
    // `line` is reused for each row, so without this a row with no point would repeat the
    // coordinates of the row before.
    x = y = FieldValue();
    return;
  }
  // The extent of a point has no size, so its lower corner is the point itself.
  const Envelope position = point->Extent();
  x = position.xmin;
  y = position.ymin;
}

HRESULT CopyRows(const ExportTable& entry, Cursor& rows, const Fields& columns, Table& output,
                 const ServerMsgMgr& messages) {
  const FieldMap map = SetupFieldMap(entry.table->GetFields(), output.GetFields());
  // -1 also serves as the sign that no coordinates are to be written.
  const int shape = HasCoordinateColumns(entry) ? entry.table->ShapeIndex() : -1;
  // Relies on BuildOutputFields putting x and y last, in that order: of six columns, x is number 4
  // and y number 5, counted from 0. The position in the output is then found by name.
  const int x = shape < 0 ? -1 : output.FindField(columns[columns.size() - 2].name);
  const int y = shape < 0 ? -1 : output.FindField(columns.back().name);

  InsertCursor inserts;
  RETURN_IF_FAILED(output.Insert(inserts));
  Row line = output.NewRow();
  int64_t count = 0;
  const auto write_line = [&](Row& row) {
    // Checks at rows 0, 1000, 2000 and so on, so even a short table looks for a cancellation once.
    if (count++ % kRowsBetweenCancelChecks == 0) RETURN_IF_FAILED(messages.CheckTrackCancel());
    CopyRowBuffer(row, line, map);
    if (shape >= 0) WriteCoordinates(row[shape], line[x], line[y]);
    return inserts.Insert(line);
  };
  RETURN_IF_FAILED(rows.ForEach(write_line));
  return inserts.Finish();
}

}  // namespace

HRESULT CsvExporter::DoExportFS(ExportTableList& list) {
  FileSystemPath file;
  std::string_view content_type;
  RETURN_IF_FAILED(ExportToCsv(list, file, content_type));
  return UpdatePortalItemDataTVX(ExportFormatCode::kCsv, file, content_type);
}

// The whole service goes into a Zip archive, which is compressed while the files are written.
HRESULT CsvExporter::ExportToCsv(ExportTableList& list, FileSystemPath& file, std::string_view& content_type) const {
  const ScopedMethodLogger timer = TimeStage(kStage);
  std::vector<FileSystemPath> files;
  for (ExportTable& entry : list.tables) {
    // The extension is part of the stored name, since WriteTable creates the table under it and
    // `files` must hold the same path.
    entry.validated_name = FieldChecker(WorkspaceKind::kText).ValidateTableName(entry.target_name) + ".csv";
    RETURN_IF_FAILED(output_folder_.Child(entry.validated_name, files.emplace_back()));
  }
  if (!ExportsAllLayers(options_)) {
    file = files.front();
    content_type = "application/vnd.ms-excel";
    return WriteTables(list, nullptr);
  }
  file = output_path_;
  content_type = kZipContentType;
  kelmSevenZip::ZipWhileWriting zip;
  // Must start before the first table is written. FileWritten names no file, so `files` and
  // WriteTables have to follow the same order, that of `list.tables`.
  RETURN_IF_FAILED(zip.Start(output_path_, files, output_folder_));
  RETURN_IF_FAILED(WriteTables(list, &zip));
  return zip.Finish();
}

HRESULT CsvExporter::WriteTables(ExportTableList& list, kelmSevenZip::ZipWhileWriting* zip) const {
  WorkspacePtr output;
  RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kText, output_folder_, output));
  for (ExportTable& entry : list.tables) {
    RETURN_IF_FAILED(WriteTable(list, entry, *output));
    if (zip) zip->FileWritten();
  }
  return S_OK;
}

HRESULT CsvExporter::WriteTable(const ExportTableList& list, ExportTable& entry, Workspace& output) const {
  Table& source = *entry.table;
  QueryFilter filter = list.FilterOf(entry);
  if (HasCoordinateColumns(entry)) {
    // Coordinates are projected by the query itself, so CopyRows can write them as they come.
    filter.output_spatial_reference = target_reference_.IsUnknown() ? SpatialReference::Wgs84() : target_reference_;
  } else if (source.IsFeatureClass()) {
    // Lines, polygons and points exported without geometry have no use for their shape, so it
    // isn't fetched.
    std::erase(filter.sub_fields, source.GetFields()[source.ShapeIndex()].name);
  }
  Cursor rows;
  RETURN_IF_FAILED(source.Search(filter, rows));

  const Fields columns = BuildOutputFields(entry);
  TablePtr table;
  RETURN_IF_FAILED(
      LogIfFailed(output.CreateTable(entry.validated_name, columns, table), kLog, "Failed to create output table"));
  return CopyRows(entry, rows, columns, *table, messages_);
}

}  // namespace zandrel
