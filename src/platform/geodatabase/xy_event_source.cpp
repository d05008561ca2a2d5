/*
 * Presents a table as a point feature class whose shapes are computed from two of its fields
 * whenever rows are read. `MakeXYEventSource` lays out the new fields and wraps the source in a
 * row source, which it places in a text workspace of its own. Each read opens an `EventRows`,
 * which turns one source row into one event, in the same order as those fields.
 */
#include "platform/geodatabase/xy_event_source.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {
namespace {

// Takes a real, an integer or text such as " 12.5 ". Null, other types, unparsable text, NaN and
// infinity give none.
std::optional<double> Coordinate(const FieldValue& value) {
  std::optional<double> number;
  if (const auto* real = std::get_if<double>(&value)) number = *real;
  if (const auto* integer = std::get_if<int64_t>(&value)) number = static_cast<double>(*integer);
  if (const auto* text = std::get_if<std::string>(&value)) number = ParseDouble(Trim(*text));
  return number && std::isfinite(*number) ? number : std::nullopt;
}

std::string FreeName(std::string name, const Fields& fields) {
  while (FindField(fields, name) >= 0) name += '_';
  return name;
}

// The events of a table, read from it as they are asked for: the object ID, the point, then the table's other
// fields.
class EventRows final : public RowReader {
 public:
  // These are positions in the source row, not in the event, where the object ID and shape shift
  // the rest.
  struct Columns {
    int x;
    int y;
    std::vector<int> others;
    SpatialReference reference;
  };

  EventRows(TablePtr table, std::shared_ptr<const Columns> columns)
      : table_(std::move(table)), columns_(std::move(columns)) {}

  HRESULT Open() { return table_->Search({}, cursor_); }

  // Object IDs count from 1 in each reader, in the order the cursor gives the rows; they are not
  // the source's own IDs. Any result but S_OK is passed on with `event` untouched.
  HRESULT Next(Row& event) override {
    const HRESULT hr = cursor_.Next(row_);
    if (hr != S_OK) return hr;
    event.clear();
    event.emplace_back(++object_id_);
    event.emplace_back(Geometry());
    const std::optional<double> px = Coordinate(row_[columns_->x]);
    const std::optional<double> py = Coordinate(row_[columns_->y]);
    // Without both coordinates the event keeps its empty geometry but is still returned, so the
    // source's row count stays right for the events.
    if (px && py) event[1] = Geometry::FromPoint({*px, *py}, columns_->reference);
    // Moving comes after the coordinates are read, because the x and y columns can be among these
    // fields.
    for (const int i : columns_->others) event.push_back(std::move(row_[i]));
    return S_OK;
  }

 private:
  TablePtr table_;
  std::shared_ptr<const Columns> columns_;
  Cursor cursor_;
  Row row_;
  int64_t object_id_ = 0;
};

}  // namespace

HRESULT MakeXYEventSource(Table& table, std::string_view x_field, std::string_view y_field,
                          const SpatialReference& reference, TablePtr& feature_class) {
  const Fields& source = table.GetFields();
  const int x = FindField(source, x_field);
  const int y = FindField(source, y_field);
  if (x < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", table.Name(), x_field);
  if (y < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", table.Name(), y_field);

  // The object ID and the shape first, then the table's other fields in their order.
  Fields fields{{.name = "OBJECTID", .type = FieldType::kOID, .nullable = false, .editable = false, .required = true}};
  std::vector<int> sources;
  for (int i = 0; i < static_cast<int>(source.size()); ++i) {
    if (source[i].type == FieldType::kOID || source[i].type == FieldType::kGeometry) continue;
    fields.push_back(source[i]);
    sources.push_back(i);
  }
  // The search leaves out the placeholder at index 0, which would otherwise clash with itself. An
  // ordinary source field named "OBJECTID" makes this one "OBJECTID_"; a source object ID of that
  // name was skipped above and doesn't clash.
  fields[0].name = FreeName("OBJECTID", {fields.begin() + 1, fields.end()});
  fields.insert(fields.begin() + 1, {.name = FreeName("Shape", fields),
                                     .type = FieldType::kGeometry,
                                     .geometry = {.type = GeometryType::kPoint, .spatial_reference = reference}});

  const auto columns =
      std::make_shared<const EventRows::Columns>(EventRows::Columns{x, y, std::move(sources), reference});
  // The row source's functions share ownership of the table, so it outlives the caller's
  // reference. The table must already be held by a `TablePtr`.
  const TablePtr source_table = table.shared_from_this();
  RowSource rows{.open =
                     [source_table, columns](std::unique_ptr<RowReader>& reader) {
                       // A fresh reader has its own cursor and ID counter, and is handed over only
                       // once its search has opened.
                       auto events = std::make_unique<EventRows>(source_table, columns);
                       RETURN_IF_FAILED(events->Open());
                       reader = std::move(events);
                       return S_OK;
                     },
                 .count = [source_table](int64_t& count) { return source_table->Count({}, count); }};

  // Only an enterprise geodatabase qualifies its names; a text file's name has dots of its own.
  std::string name =
      table.GetWorkspace().Kind() == WorkspaceKind::kEnterprise ? ParseTableName(table.Name()).table : table.Name();
  // Both extensions are four characters long: "wells.csv" becomes "wells_Events.csv".
  if (EndsWithNoCase(name, ".csv") || EndsWithNoCase(name, ".txt")) name.resize(name.size() - 4);
  name += "_Events.csv";
  std::unique_ptr<Store> store;
  RETURN_IF_FAILED(OpenRowsStore(table.GetWorkspace().Path(), name, std::move(fields), std::move(rows), store));
  const WorkspacePtr workspace(new Workspace(WorkspaceKind::kText, table.GetWorkspace().Path(), std::move(store)));
  return workspace->OpenTable(name, feature_class);
}

}  // namespace zandrel
