#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/text_files.h"
#include "platform/geometry/grid_references.h"

namespace zandrel {
namespace {

// With "ReadAsManyRowsAsNeeded" off, the types are guessed from this many rows.
constexpr size_t kGuessRows = 100;
constexpr int kShortestText = 255;
constexpr std::array kDelimiters{',', ';', '\t', '|'};

using Record = std::vector<std::string>;
struct Cell {
  std::string text;
  bool quoted = false;
};

// Splits the text into records of cells, as RFC 4180 has it: a quoted cell may hold the delimiter, line breaks and
// doubled quotes. Lines that hold nothing are skipped.
std::vector<std::vector<Cell>> SplitRecords(std::string_view text, char delimiter) {
  std::vector<std::vector<Cell>> records;
  std::vector<Cell> record;
  Cell cell;
  bool in_quotes = false;
  bool line_has_content = false;
  const auto end_record = [&] {
    if (line_has_content || !record.empty()) {
      record.push_back(std::move(cell));
      records.push_back(std::move(record));
    }
    record.clear();
    cell = {};
    line_has_content = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell.text += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        cell.text += c;
      }
      continue;
    }
    if (c == '"' && Trim(cell.text).empty()) {
      cell.text.clear();
      cell.quoted = true;
      in_quotes = true;
      line_has_content = true;
    } else if (c == delimiter) {
      record.push_back(std::move(cell));
      cell = {};
      line_has_content = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
    } else {
      cell.text += c;
      line_has_content = true;
    }
  }
  end_record();
  return records;
}

char DetectDelimiter(std::string_view text) {
  std::array<size_t, kDelimiters.size()> counts{};
  bool in_quotes = false;
  for (const char c : text) {
    if (c == '"') in_quotes = !in_quotes;
    if (in_quotes) continue;
    if (c == '\n' || c == '\r') break;
    for (size_t i = 0; i < kDelimiters.size(); ++i) counts[i] += c == kDelimiters[i];
  }
  const size_t best = std::max_element(counts.begin(), counts.end()) - counts.begin();
  return counts[best] == 0 ? ',' : kDelimiters[best];
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  return ParseInteger(trimmed);
}

std::optional<double> ParseNumber(std::string_view text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  const std::optional<double> number = ParseDouble(trimmed);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

std::optional<int64_t> ParseDate(std::string_view text) {
  const std::string trimmed = Trim(text);
  // Only a text that begins as a date does: a year, a dash and a month.
  if (trimmed.size() < 10 || trimmed[4] != '-' || trimmed[7] != '-') return std::nullopt;
  return ParseIsoDate(trimmed);
}

// The type that every non-empty value of the column fits, from the narrowest.
FieldType GuessType(const std::vector<std::vector<Cell>>& rows, size_t column, size_t row_count) {
  bool whole = true;
  bool number = true;
  bool date = true;
  bool any = false;
  for (size_t r = 0; r < row_count && r < rows.size(); ++r) {
    if (column >= rows[r].size()) continue;
    const Cell& cell = rows[r][column];
    if (Trim(cell.text).empty()) continue;
    any = true;
    // A quoted number is text that only looks like one, such as a code with its leading zeros.
    if (cell.quoted) return FieldType::kString;
    const std::optional<int64_t> integer = ParseWholeNumber(cell.text);
    whole = whole && integer && *integer >= std::numeric_limits<int32_t>::min() &&
            *integer <= std::numeric_limits<int32_t>::max();
    number = number && ParseNumber(cell.text).has_value();
    date = date && ParseDate(cell.text).has_value();
    if (!whole && !number && !date) return FieldType::kString;
  }
  if (!any) return FieldType::kString;
  if (whole) return FieldType::kInteger;
  if (number) return FieldType::kDouble;
  return date ? FieldType::kDate : FieldType::kString;
}

bool IsGridReferenceColumn(const std::vector<std::vector<Cell>>& rows, size_t column) {
  bool any = false;
  for (const std::vector<Cell>& row : rows) {
    if (column >= row.size() || Trim(row[column].text).empty()) continue;
    if (!LooksLikeGridReference(row[column].text)) return false;
    any = true;
  }
  return any;
}

std::optional<FieldType> SchemaIniType(std::string_view word) {
  static const std::map<std::string, FieldType, LessNoCase> kTypes{
      {"Bit", FieldType::kSmallInteger}, {"Byte", FieldType::kSmallInteger}, {"Short", FieldType::kSmallInteger},
      {"Long", FieldType::kInteger},     {"Integer", FieldType::kInteger},   {"Single", FieldType::kDouble},
      {"Float", FieldType::kDouble},     {"Double", FieldType::kDouble},     {"Currency", FieldType::kDouble},
      {"Text", FieldType::kString},      {"Char", FieldType::kString},       {"Memo", FieldType::kString},
      {"Date", FieldType::kDate},        {"DateTime", FieldType::kDate},
  };
  const auto found = kTypes.find(std::string(word));
  return found == kTypes.end() ? std::nullopt : std::optional(found->second);
}

// What a schema.ini says of one file: whether its first line names the columns, and a type for some of them.
struct FileSchema {
  bool column_name_header = true;
  std::map<std::string, FieldType, LessNoCase> types;  // By column name.
};

// The section of the file in "schema.ini": lines "ColN="name" Type" (or a name without quotes, which then has no
// blanks). A line whose name is no column is ignored by the caller, as is a type that is not known.
FileSchema ReadSchemaIni(const FileSystemPath& folder, std::string_view file_name) {
  FileSchema schema;
  std::string text;
  const FileSystemPath path = folder / "schema.ini";
  if (!path.IsFile() || FAILED(path.Read(text))) {
    ClearErrorInfo();
    return schema;
  }
  bool in_section = false;
  for (std::string line : Split(WithoutByteOrderMark(text), '\n')) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      in_section = line.back() == ']' && EqualsNoCase(Trim(line.substr(1, line.size() - 2)), file_name);
      continue;
    }
    if (!in_section) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    if (EqualsNoCase(key, "ColNameHeader")) {
      schema.column_name_header = !EqualsNoCase(value, "False");
      continue;
    }
    if (!StartsWithNoCase(key, "Col") || !ParseInteger(key.substr(3))) continue;
    std::string name;
    std::string rest;
    if (value.starts_with('"')) {
      const size_t close = value.find('"', 1);
      if (close == std::string::npos) continue;
      name = value.substr(1, close - 1);
      rest = Trim(value.substr(close + 1));
    } else {
      const size_t blank = value.find(' ');
      name = value.substr(0, blank);
      rest = blank == std::string::npos ? "" : Trim(value.substr(blank + 1));
    }
    const std::string word = rest.substr(0, rest.find(' '));
    if (const std::optional<FieldType> type = SchemaIniType(word); type && !name.empty()) schema.types[name] = *type;
  }
  return schema;
}

// The value of a cell in a column of that type; a text that does not fit is handed out as it is, for the reader to
// refuse.
FieldValue ToValue(const Cell& cell, FieldType type) {
  if (cell.text.empty() || (type != FieldType::kString && Trim(cell.text).empty())) return {};
  switch (type) {
    case FieldType::kSmallInteger:
    case FieldType::kInteger:
      if (const std::optional<int64_t> integer = ParseWholeNumber(cell.text)) return *integer;
      break;
    case FieldType::kDouble:
      if (const std::optional<double> number = ParseNumber(cell.text)) return *number;
      break;
    case FieldType::kDate:
      if (const std::optional<int64_t> date = ParseDate(cell.text)) return *date;
      break;
    default:
      break;
  }
  return cell.text;
}

bool EveryValueFits(const std::vector<std::vector<Cell>>& rows, size_t column, FieldType type) {
  if (type == FieldType::kString) return true;
  for (const std::vector<Cell>& row : rows) {
    if (column < row.size() && std::holds_alternative<std::string>(ToValue(row[column], type))) return false;
  }
  return true;
}

std::string FreeName(std::string name, const Fields& fields) {
  if (name.empty()) name = "Field";
  const std::string base = name;
  for (int n = 1; FindField(fields, name) >= 0; ++n) name = base + "_" + std::to_string(n);
  return name;
}

// One file read whole into rows, with an object ID, the row's place, ahead of its columns.
class TextFileTable final : public TableStore {
 public:
  static HRESULT Read(const FileSystemPath& path, const TextFileOptions& options, std::unique_ptr<TableStore>& table) {
    std::string bytes;
    RETURN_IF_FAILED(path.Read(bytes));
    const std::string_view text = WithoutByteOrderMark(bytes);
    auto read = std::make_unique<TextFileTable>(path);
    std::vector<std::vector<Cell>> records = SplitRecords(text, DetectDelimiter(text));
    const FileSchema schema = ReadSchemaIni(path.Parent(), path.FileName());

    read->fields_.push_back(
        {.name = "OBJECTID", .type = FieldType::kOID, .nullable = false, .editable = false, .required = true});
    size_t columns = 0;
    for (const std::vector<Cell>& record : records) columns = std::max(columns, record.size());
    std::vector<std::string> names(columns);
    if (schema.column_name_header && !records.empty()) {
      for (size_t c = 0; c < records[0].size(); ++c) names[c] = Trim(records[0][c].text);
      records.erase(records.begin());
    }
    const size_t guess_rows = options.read_as_many_rows_as_needed ? records.size() : kGuessRows;
    struct Column {
      size_t source;
      FieldType type;
      bool grid_reference;
    };
    std::vector<Column> layout;
    for (size_t c = 0; c < columns; ++c) {
      Field field{.name = FreeName(names[c].empty() ? "Field" + std::to_string(c + 1) : names[c], read->fields_)};
      const auto listed = schema.types.find(field.name);
      field.type = listed != schema.types.end() ? listed->second : GuessType(records, c, guess_rows);
      if (listed == schema.types.end() && guess_rows < records.size() && !EveryValueFits(records, c, field.type)) {
        // A later value that the first rows' type cannot hold widens the column, so that no value is lost.
        field.type = GuessType(records, c, records.size());
      }
      const bool grid_reference = field.type == FieldType::kString && IsGridReferenceColumn(records, c);
      if (field.type == FieldType::kString) {
        int longest = 0;
        for (const std::vector<Cell>& record : records) {
          if (c < record.size()) longest = std::max(longest, static_cast<int>(CountCharacters(record[c].text)));
        }
        field.length = std::max(kShortestText, longest);
      }
      layout.push_back({c, field.type, grid_reference});
      read->fields_.push_back(field);
      if (grid_reference) {
        const std::string name = read->fields_.back().name;
        read->fields_.push_back({.name = FreeName(name + "_X", read->fields_), .type = FieldType::kDouble});
        read->fields_.push_back({.name = FreeName(name + "_Y", read->fields_), .type = FieldType::kDouble});
      }
    }

    int64_t object_id = 0;
    for (const std::vector<Cell>& record : records) {
      Row row{++object_id};
      for (const Column& column : layout) {
        const Cell empty;
        const Cell& cell = column.source < record.size() ? record[column.source] : empty;
        row.push_back(ToValue(cell, column.type));
        if (!column.grid_reference) continue;
        double latitude = 0;
        double longitude = 0;
        if (!Trim(cell.text).empty() && SUCCEEDED(GridReferenceToLatLon(cell.text, latitude, longitude))) {
          row.emplace_back(longitude);
          row.emplace_back(latitude);
        } else {
          ClearErrorInfo();
          row.emplace_back();
          row.emplace_back();
        }
      }
      read->rows_.push_back(std::move(row));
    }
    table = std::move(read);
    return S_OK;
  }

  explicit TextFileTable(FileSystemPath path) : path_(std::move(path)) {}
  TextFileTable(FileSystemPath path, Fields fields, std::vector<Row> rows)
      : path_(std::move(path)), fields_(std::move(fields)), rows_(std::move(rows)) {}

  HRESULT ReadFields(Fields& fields) override {
    fields = fields_;
    return S_OK;
  }
  HRESULT GetExtent(Envelope& extent) override {
    extent = {};
    const int shape = FindField(fields_, FieldType::kGeometry);
    if (shape < 0) return S_OK;
    for (const Row& row : rows_) {
      const auto* geometry = std::get_if<Geometry>(&row[shape]);
      if (geometry == nullptr || geometry->IsEmpty()) continue;
      extent = extent.IsEmpty() ? geometry->Extent() : extent.Union(geometry->Extent());
    }
    return S_OK;
  }

  HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) override {
    RETURN_IF_FAILED(CheckSearch(scan.where));
    if (!scan.order_by.empty()) return Fail(E_NOTIMPL, "The rows of '{}' cannot be sorted.", path_.Text());
    std::vector<int> columns;
    for (const Field& field : fields) {
      const int index = FindField(fields_, field.name);
      if (index < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "'{}' has no column '{}'.", path_.Text(), field.name);
      columns.push_back(index);
    }
    reader = std::make_unique<Reader>(rows_, std::move(columns), scan);
    return S_OK;
  }

  HRESULT Count(std::string_view where, int64_t& count) override {
    RETURN_IF_FAILED(CheckSearch(where));
    count = static_cast<int64_t>(rows_.size());
    return S_OK;
  }

  HRESULT Evaluate(int64_t, std::string_view, FieldValue&) override { return Refuse("calculate values"); }
  HRESULT OpenWriter(const Fields&, std::unique_ptr<RowWriter>&) override { return ReadOnly(); }
  HRESULT UpdateRow(const Fields&, const Row&) override { return ReadOnly(); }
  HRESULT DeleteRow(int64_t) override { return ReadOnly(); }
  HRESULT AddField(const Field&) override { return ReadOnly(); }
  HRESULT DeleteField(const std::string&) override { return ReadOnly(); }
  HRESULT RenameField(const std::string&, const std::string&) override { return ReadOnly(); }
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

 private:
  class Reader final : public RowReader {
   public:
    Reader(const std::vector<Row>& rows, std::vector<int> columns, Scan scan)
        : rows_(rows), columns_(std::move(columns)), scan_(std::move(scan)) {}

    HRESULT Next(Row& row) override {
      while (position_ < rows_.size()) {
        const Row& source = rows_[position_++];
        const int64_t object_id = std::get<int64_t>(source[0]);
        if (scan_.object_ids && !std::binary_search(scan_.object_ids->begin(), scan_.object_ids->end(), object_id)) {
          continue;
        }
        row.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
          const bool fetch = i >= scan_.fetch.size() || scan_.fetch[i];
          row[i] = fetch ? source[columns_[i]] : FieldValue();
        }
        return S_OK;
      }
      return S_FALSE;
    }

   private:
    const std::vector<Row>& rows_;
    std::vector<int> columns_;
    Scan scan_;
    size_t position_ = 0;
  };

  HRESULT CheckSearch(std::string_view where) const {
    return Trim(where).empty() ? S_OK : Refuse("search by a where clause");
  }
  HRESULT Refuse(std::string_view action) const {
    return Fail(E_NOTIMPL, "The text file '{}' cannot {}.", path_.Text(), action);
  }
  HRESULT ReadOnly() const { return RefuseChangeOfReadOnly(path_.Text()); }

  FileSystemPath path_;
  Fields fields_;
  std::vector<Row> rows_;
};

// A folder of text files, or one table of rows made in memory.
class TextFileStore final : public Store {
 public:
  TextFileStore(FileSystemPath folder, TextFileOptions options) : folder_(std::move(folder)), options_(options) {}
  TextFileStore(FileSystemPath folder, std::string name, Fields fields, std::vector<Row> rows)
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
      table = std::make_unique<TextFileTable>(folder_ / made_->name, made_->fields, made_->rows);
      return S_OK;
    }
    FileSystemPath path;
    RETURN_IF_FAILED(folder_.Child(name, path));
    if (!path.IsFile())
      return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found in '{}'.", name, folder_.Text());
    return TextFileTable::Read(path, options_, table);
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
    std::vector<Row> rows;
  };

  FileSystemPath folder_;
  TextFileOptions options_;
  std::optional<Made> made_;
};

}  // namespace

HRESULT OpenRowsStore(const FileSystemPath& folder, std::string name, Fields fields, std::vector<Row> rows,
                      std::unique_ptr<Store>& store) {
  store = std::make_unique<TextFileStore>(folder, std::move(name), std::move(fields), std::move(rows));
  return S_OK;
}

HRESULT OpenTextFileStore(const FileSystemPath& folder, const TextFileOptions& options, std::unique_ptr<Store>& store) {
  store = std::make_unique<TextFileStore>(folder, options);
  return S_OK;
}

HRESULT TextFileWorkspaceFactory::SetOption(std::string_view name, bool value) {
  if (!EqualsNoCase(name, "ReadAsManyRowsAsNeeded")) return Fail(E_INVALIDARG, "There is no option '{}'.", name);
  options_.read_as_many_rows_as_needed = value;
  return S_OK;
}

HRESULT TextFileWorkspaceFactory::OpenFromFile(const FileSystemPath& folder, WorkspacePtr& workspace) const {
  return Workspace::OpenTextFiles(folder, options_, workspace);
}

HRESULT TextFileWorkspaceFactory::GetDelimiter(const FileSystemPath& file, char& delimiter) {
  std::string bytes;
  RETURN_IF_FAILED(file.Read(bytes));
  delimiter = DetectDelimiter(WithoutByteOrderMark(bytes));
  return S_OK;
}

}  // namespace zandrel
