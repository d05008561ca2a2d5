/*
 * Serves text files, or rows that a source makes, as read-only tables. Opening a text file's table
 * scans the file once for its layout, fields and row count; each reader then opens the file again
 * and pulls one record at a time. The inner row source gives full rows, and the table's own reader
 * cuts them down to the object IDs and fields asked for. A field's place in the table's list is
 * also its place in the full row, so both must keep one order. Readers of a text file borrow the
 * table's layout and cancel object, so the table must outlive them.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/internal/text/column_scan.h"
#include "platform/geodatabase/internal/text/text_records.h"
#include "platform/geodatabase/text_files.h"
#include "platform/geometry/grid_references.h"

namespace zandrel {
namespace {

// The rows of a file, read anew as they are asked for, by the layout that its scan found. A cancel of the run ends the
// reading inside a record too, as it does the scan's.
class FileRows final : public RowReader {
 public:
  // Keeps only a pointer to the layout, which must stay alive and unmoved while rows are read.
  HRESULT Open(const FileSystemPath& path, const TextLayout& layout, ITrackCancel* cancel) {
    layout_ = &layout;
    RETURN_IF_FAILED(stream_.Open(path, layout.delimiter, cancel));
    if (!layout.header) return S_OK;
    // The header record is read into the buffer and dropped, so it gets no object ID. An empty
    // file gives S_FALSE here, which counts as success; the first call of Next then reports the
    // end.
    const HRESULT hr = stream_.Next(record_);
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT Next(Row& row) override {
    const HRESULT hr = stream_.Next(record_);
    if (hr != S_OK) return hr;
    row.clear();
    // Object IDs are the 1-based places of the records after the header, counted anew by each
    // reader. They stay the same between readers only while the file does.
    row.emplace_back(++object_id_);
    for (size_t c = 0; c < layout_->columns.size(); ++c) {
      const TextLayout::Column& column = layout_->columns[c];
      const Cell empty;
      // A record shorter than the layout is filled up with empty cells, and cells beyond the last
      // column are ignored, so each row has the same width.
      const Cell& cell = c < record_.size() ? record_[c] : empty;
      row.push_back(ToValue(cell, column.type));
      // A grid reference column takes three places in the row: its own value, then longitude, then
      // latitude. With columns A, B and C, of which B is such a column, the row is ID, A, B,
      // longitude, latitude, C, and C lies at index 5.
      if (!column.grid_reference) continue;
      double latitude = 0;
      double longitude = 0;
      if (!TrimView(cell.text).empty() && SUCCEEDED(GridReferenceToLatLon(cell.text, latitude, longitude))) {
        row.emplace_back(longitude);
        row.emplace_back(latitude);
      } else {
        // A reference that cannot be read costs the row only its coordinates. The error it left on
        // the thread is cleared, so that it is not taken for the cause of a later failure, and two
        // empty values keep the following columns in place.
        ClearErrorInfo();
        row.emplace_back();
        row.emplace_back();
      }
    }
    return S_OK;
  }

 private:
  const TextLayout* layout_ = nullptr;
  RecordStream stream_;
  std::vector<Cell> record_;
  int64_t object_id_ = 0;
};

// A read-only table whose rows are made as a reader asks for them, each with its object ID first, and never held
// together.
class StreamedTable : public TableStore {
 public:
  StreamedTable(FileSystemPath path, Fields fields) : path_(std::move(path)), fields_(std::move(fields)) {}

  HRESULT ReadFields(Fields& fields) override {
    fields = fields_;
    return S_OK;
  }
  // Nothing is stored about the extent, so each call reads all the rows and joins the extents of
  // their shapes. A table without a shape field, or with no shape that holds anything, gives the
  // empty extent.
  HRESULT GetExtent(Envelope& extent) override {
    extent = {};
    const int shape = FindField(fields_, FieldType::kGeometry);
    if (shape < 0) return S_OK;
    std::unique_ptr<RowReader> rows;
    RETURN_IF_FAILED(OpenRows(rows));
    Row row;
    HRESULT hr = S_OK;
    while ((hr = rows->Next(row)) == S_OK) {
      const auto* geometry = std::get_if<Geometry>(&row[shape]);
      if (geometry == nullptr || geometry->IsEmpty()) continue;
      // The first shape's extent replaces the empty one, and only later ones are joined to it.
      extent = extent.IsEmpty() ? geometry->Extent() : extent.Union(geometry->Extent());
    }
    return FAILED(hr) ? hr : S_OK;
  }

  // Turns the fields asked for into places in the full row before any row is opened, so a search,
  // a sort order or a field name that the table cannot serve fails here and not in the middle of
  // reading.
  HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) override {
    RETURN_IF_FAILED(CheckSearch(scan.where));
    if (!scan.order_by.empty()) return Fail(E_NOTIMPL, "The rows of '{}' cannot be sorted.", path_.Text());
    std::vector<int> columns;
    for (const Field& field : fields) {
      const int index = FindField(fields_, field.name);
      if (index < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "'{}' has no column '{}'.", path_.Text(), field.name);
      columns.push_back(index);
    }
    std::unique_ptr<RowReader> rows;
    RETURN_IF_FAILED(OpenRows(rows));
    reader = std::make_unique<Reader>(std::move(rows), std::move(columns), scan);
    return S_OK;
  }

  // The where clause must be blank, as for a reader, since the count is that of the whole table.
  HRESULT Count(std::string_view where, int64_t& count) override {
    RETURN_IF_FAILED(CheckSearch(where));
    return CountRows(count);
  }

  HRESULT Evaluate(int64_t, std::string_view, FieldValue&) override { return Refuse("calculate values"); }
  HRESULT OpenWriter(const Fields&, std::unique_ptr<RowWriter>&) override { return ReadOnly(); }
  HRESULT UpdateRow(const Fields&, const Row&) override { return ReadOnly(); }
  HRESULT DeleteRow(int64_t) override { return ReadOnly(); }
  HRESULT AddField(const Field&) override { return ReadOnly(); }
  HRESULT DeleteField(const std::string&) override { return ReadOnly(); }
  HRESULT RenameField(const std::string&, const std::string&) override { return ReadOnly(); }
  // Questions about indexes and metadata succeed with an empty answer, while changes to them are
  // refused.
  HRESULT GetIndexes(std::vector<Index>& indexes) override {
    indexes.clear();
    return S_OK;
  }
  HRESULT AddIndex(const Index&) override { return ReadOnly(); }
  HRESULT DeleteIndex(const Index&) override { return ReadOnly(); }
  HRESULT RebuildSpatialIndex() override { return ReadOnly(); }
  HRESULT GetMetadata(std::string& xml) override {
    xml.clear();
    return S_OK;
  }
  HRESULT SetMetadata(std::string_view) override { return ReadOnly(); }
  HRESULT Drop() override { return ReadOnly(); }

 protected:
  // Every row from the first, with all the fields.
  virtual HRESULT OpenRows(std::unique_ptr<RowReader>& rows) = 0;
  virtual HRESULT CountRows(int64_t& count) = 0;

  const FileSystemPath& Path() const { return path_; }

 private:
  // The rows that the scan asks for, with the fields that it asks for.
  class Reader final : public RowReader {
   public:
    Reader(std::unique_ptr<RowReader> rows, std::vector<int> columns, Scan scan)
        : rows_(std::move(rows)), columns_(std::move(columns)), scan_(std::move(scan)) {}

    HRESULT Next(Row& row) override {
      HRESULT hr = S_OK;
      // Rows are read in order and dropped until one is wanted, so even a scan for a single object
      // ID reads on to the end of the rows. The end and a failure both leave the loop with their
      // own result.
      while ((hr = rows_->Next(source_)) == S_OK) {
        // Each source of rows must put the object ID first, as an int64_t; std::get throws for a
        // value of another type.
        const int64_t object_id = std::get<int64_t>(source_[0]);
        // The binary search needs the scan's object IDs in ascending order. A scan without a list
        // takes each row, whereas an empty list takes none.
        if (scan_.object_ids && !std::binary_search(scan_.object_ids->begin(), scan_.object_ids->end(), object_id)) {
          continue;
        }
        row.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
          // A column beyond the end of the fetch flags is fetched. With three columns and the
          // flags {true, false}, the first and third get their values and the second an empty one,
          // so the row keeps its width.
          const bool fetch = i >= scan_.fetch.size() || scan_.fetch[i];
          row[i] = fetch ? source_[columns_[i]] : FieldValue();
        }
        return S_OK;
      }
      return hr;
    }

   private:
    std::unique_ptr<RowReader> rows_;
    std::vector<int> columns_;
    Scan scan_;
    Row source_;
  };

  // A clause of blanks alone counts as no clause.
  HRESULT CheckSearch(std::string_view where) const {
    return Trim(where).empty() ? S_OK : Refuse("search by a where clause");
  }
  HRESULT Refuse(std::string_view action) const {
    return Fail(E_NOTIMPL, "The text file '{}' cannot {}.", path_.Text(), action);
  }
  HRESULT ReadOnly() const { return RefuseChangeOfReadOnly(path_.Text()); }

  FileSystemPath path_;
  Fields fields_;
};

// One text file, scanned once when it is opened for its fields and count, and read again by each reader.
class TextFileTable final : public StreamedTable {
 public:
  static HRESULT Open(const FileSystemPath& path, const TextFileOptions& options, std::unique_ptr<TableStore>& table) {
    TextLayout layout;
    RETURN_IF_FAILED(ScanFile(path, options, layout));
    // The table is made only after the scan succeeded, so a failure leaves the caller's pointer as
    // it was.
    table = std::make_unique<TextFileTable>(path, std::move(layout), options.cancel);
    return S_OK;
  }

  // The base class is initialised first and copies the fields out of the layout; only then is the
  // layout moved into its member. Moving it for the base would leave the fields empty for one of
  // the two.
  TextFileTable(FileSystemPath path, TextLayout layout, ComPtr<ITrackCancel> cancel)
      : StreamedTable(std::move(path), layout.fields), layout_(std::move(layout)), cancel_(std::move(cancel)) {}

 protected:
  HRESULT OpenRows(std::unique_ptr<RowReader>& rows) override {
    auto file = std::make_unique<FileRows>();
    // Each reader gets its own stream and starts at the first record, so several can read the same
    // table side by side.
    RETURN_IF_FAILED(file->Open(Path(), layout_, cancel_.Get()));
    rows = std::move(file);
    return S_OK;
  }
  HRESULT CountRows(int64_t& count) override {
    // The count is the one the scan found, so it costs no reading and does not follow later
    // changes of the file.
    count = layout_.rows;
    return S_OK;
  }

 private:
  TextLayout layout_;
  ComPtr<ITrackCancel> cancel_;
};

// A table of rows that its source makes as they are read.
class MadeTable final : public StreamedTable {
 public:
  MadeTable(FileSystemPath path, Fields fields, RowSource source)
      : StreamedTable(std::move(path), std::move(fields)), source_(std::move(source)) {}

 protected:
  // Called once for each reader and for each extent, so the source must be able to start its rows
  // over again.
  HRESULT OpenRows(std::unique_ptr<RowReader>& rows) override { return source_.open(rows); }
  HRESULT CountRows(int64_t& count) override { return source_.count(count); }

 private:
  RowSource source_;
};

// A folder of text files, or one table of rows that a source makes.
class TextFileStore final : public Store {
 public:
  // This constructor leaves made_ empty, and that alone decides that the store serves the folder's
  // files.
  TextFileStore(FileSystemPath folder, TextFileOptions options) : folder_(std::move(folder)), options_(options) {}
  TextFileStore(FileSystemPath folder, std::string name, Fields fields, RowSource rows)
      : folder_(std::move(folder)), made_(Made{std::move(name), std::move(fields), std::move(rows)}) {}

  HRESULT ListTables(std::vector<DatasetName>& names) override {
    names.clear();
    if (made_) {
      const bool shapes = FindField(made_->fields, FieldType::kGeometry) >= 0;
      names.push_back({made_->name, shapes ? DatasetType::kFeatureClass : DatasetType::kTable});
      return S_OK;
    }
    std::vector<FileSystemPath> files;
    RETURN_IF_FAILED(folder_.List(files));
    for (const FileSystemPath& file : files) {
      // Files are listed by their extension without being opened, so a listed file may still fail
      // to open as a table. The name keeps its extension, as OpenTable needs it to find the file.
      if (file.IsFile() && (file.HasExtension(".csv") || file.HasExtension(".txt"))) {
        names.push_back({file.FileName(), DatasetType::kTable});
      }
    }
    return S_OK;
  }

  HRESULT OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) override {
    if (made_) {
      if (!EqualsNoCase(name, made_->name)) {
        return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found in '{}'.", name, folder_.Text());
      }
      // The table gets copies of the fields and the source, so the store can open it again. The
      // path is built from the stored name, whatever case the caller used, and serves only for
      // messages.
      table = std::make_unique<MadeTable>(folder_ / made_->name, made_->fields, made_->rows);
      return S_OK;
    }
    FileSystemPath path;
    RETURN_IF_FAILED(folder_.Child(name, path));
    // The test is for a file, not for the extensions that ListTables looks for, so a text file
    // with another extension can be opened by its full name.
    if (!path.IsFile())
      return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found in '{}'.", name, folder_.Text());
    return TextFileTable::Open(path, options_, table);
  }

  HRESULT CreateTable(const std::string&, const Fields&, const CreateTableOptions&,
                      std::unique_ptr<TableStore>&) override {
    return RefuseChangeOfReadOnly(folder_.Text());
  }

  bool HasCatalog() const override { return false; }
  HRESULT ReadItems(ItemKind, std::vector<JsonObject>& items) override {
    items.clear();
    return S_OK;
  }
  HRESULT ReadItem(ItemKind, std::string_view, JsonObject& item) override {
    // S_FALSE says that there is no such item, which is no failure.
    item = {};
    return S_FALSE;
  }
  HRESULT WriteItem(ItemKind, std::string_view, const JsonObject&) override {
    return RefuseChangeOfReadOnly(folder_.Text());
  }
  HRESULT DeleteItem(ItemKind, std::string_view) override { return RefuseChangeOfReadOnly(folder_.Text()); }
  FileSystemPath LockFolder() const override { return {}; }

 private:
  struct Made {
    std::string name;
    Fields fields;
    RowSource rows;
  };

  FileSystemPath folder_;
  TextFileOptions options_;
  std::optional<Made> made_;
};

}  // namespace

HRESULT OpenRowsStore(const FileSystemPath& folder, std::string name, Fields fields, RowSource rows,
                      std::unique_ptr<Store>& store) {
  store = std::make_unique<TextFileStore>(folder, std::move(name), std::move(fields), std::move(rows));
  return S_OK;
}

HRESULT OpenTextFileStore(const FileSystemPath& folder, const TextFileOptions& options, std::unique_ptr<Store>& store) {
  // The folder is not looked at here; one that cannot be read shows up when tables are listed or
  // opened.
  store = std::make_unique<TextFileStore>(folder, options);
  return S_OK;
}

// An unknown name leaves the options unchanged. Options are handed over by OpenFromFile as they
// stand at that call, so they have to be set before it.
HRESULT TextFileWorkspaceFactory::SetOption(std::string_view name, bool value) {
  if (!EqualsNoCase(name, "ReadAsManyRowsAsNeeded")) return Fail(E_INVALIDARG, "There is no option '{}'.", name);
  options_.read_as_many_rows_as_needed = value;
  return S_OK;
}

HRESULT TextFileWorkspaceFactory::OpenFromFile(const FileSystemPath& folder, WorkspacePtr& workspace) const {
  return Workspace::OpenTextFiles(folder, options_, workspace);
}

HRESULT TextFileWorkspaceFactory::GetDelimiter(const FileSystemPath& file, char& delimiter) {
  return ReadDelimiter(file, delimiter);
}

}  // namespace zandrel
