#include <cpl_string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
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
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A file is read in blocks of this many bytes.
constexpr size_t kBlock = size_t{1} << 20;

// A cell's text without its blanks, as `Trim` makes it, but without a copy: the files' cells are many.
std::string_view TrimView(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

struct Cell {
  std::string text;
  bool quoted = false;
};

// What makes a file no text: a NUL byte, which programs and images hold and text never does, or bytes that are no
// UTF-8 characters.
enum class TextFault { kNone, kNulByte, kNotUtf8 };

// Checks a file's bytes block by block, as they are read; a character may straddle two blocks.
class TextCheck {
 public:
  TextFault Add(std::string_view block) {
    if (block.find('\0') != std::string_view::npos) return TextFault::kNulByte;
    if (!carry_.empty()) {
      const size_t needed = std::min(SequenceLength(carry_[0]) - carry_.size(), block.size());
      carry_.append(block.substr(0, needed));
      block.remove_prefix(needed);
      if (carry_.size() < SequenceLength(carry_[0])) return TextFault::kNone;
      if (!IsUtf8(carry_)) return TextFault::kNotUtf8;
      carry_.clear();
    }
    const size_t tail = IncompleteTail(block);
    if (!IsUtf8(block.substr(0, block.size() - tail))) return TextFault::kNotUtf8;
    carry_ = block.substr(block.size() - tail);
    return TextFault::kNone;
  }

  // After the last block: a character that the file cut short.
  TextFault End() const { return carry_.empty() ? TextFault::kNone : TextFault::kNotUtf8; }

 private:
  static constexpr size_t kLongestSequence = 4;

  // The bytes of the character that begins with `lead`; 1 for a byte that begins none, which the check refuses.
  static size_t SequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    return (byte & 0xF8) == 0xF0 ? 4 : 1;
  }

  // The bytes at the block's end of a character whose other bytes are in the next block.
  static size_t IncompleteTail(std::string_view block) {
    for (size_t i = 1; i < kLongestSequence && i <= block.size(); ++i) {
      const char c = block[block.size() - i];
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) return SequenceLength(c) > i ? i : 0;
    }
    return 0;
  }

  static bool IsUtf8(std::string_view bytes) {
    return bytes.empty() || CPLIsUTF8(bytes.data(), static_cast<int>(bytes.size())) != 0;
  }

  std::string carry_;  // The first bytes of a character that the last block cut short.
};

// Reads a file's records of cells one at a time, as RFC 4180 has them: a quoted cell may hold the delimiter, line
// breaks and doubled quotes. Lines that hold nothing are skipped. The file is read in blocks, never whole.
class RecordStream {
 public:
  HRESULT Open(const FileSystemPath& path, char delimiter) {
    file_name_ = path.FileName();
    delimiter_ = delimiter;
    specials_ = {delimiter, '"', '\r', '\n'};
    RETURN_IF_FAILED(file_.Open(path, File::Mode::kRead));
    // The byte order mark is no part of the first cell.
    if (More() && std::string_view(buffer_).starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
    return error_;
  }

  // S_OK with the next record, S_FALSE after the last. The cells of `record` are used again, so that their memory is.
  HRESULT Next(std::vector<Cell>& record) {
    size_t used = 0;
    Cell* cell = &NextCell(record, used);
    bool in_quotes = false;
    bool line_has_content = false;
    while (More()) {
      const std::string_view rest = std::string_view(buffer_).substr(position_);
      if (in_quotes) {
        const size_t quote = rest.find('"');
        cell->text.append(rest.substr(0, quote));
        if (quote == std::string_view::npos) {
          position_ = buffer_.size();
          continue;
        }
        position_ += quote + 1;
        if (More() && buffer_[position_] == '"') {
          cell->text += '"';
          ++position_;
        } else {
          in_quotes = false;
        }
        continue;
      }
      const size_t special = rest.find_first_of(specials_);
      if (special != 0) {
        cell->text.append(rest.substr(0, special));
        line_has_content = true;
      }
      if (special == std::string_view::npos) {
        position_ = buffer_.size();
        continue;
      }
      position_ += special;
      const char c = buffer_[position_++];
      if (c == '"' && TrimView(cell->text).empty()) {
        cell->text.clear();
        cell->quoted = true;
        in_quotes = true;
        line_has_content = true;
      } else if (c == '"') {
        cell->text += c;
      } else if (c == delimiter_) {
        cell = &NextCell(record, used);
        line_has_content = true;
      } else {
        if (c == '\r' && More() && buffer_[position_] == '\n') ++position_;
        if (line_has_content) {
          record.resize(used);
          return S_OK;
        }
        cell->text.clear();  // A line that holds nothing.
      }
    }
    RETURN_IF_FAILED(error_);
    if (!line_has_content) return S_FALSE;
    record.resize(used);
    return S_OK;
  }

 private:
  // Whether a byte lies at `position_`, reading the next block when the buffer's are used up.
  bool More() {
    if (position_ < buffer_.size()) return true;
    if (ended_) return false;
    buffer_.resize(kBlock);
    size_t count = 0;
    if (const HRESULT hr = file_.Read(buffer_.data(), buffer_.size(), count); FAILED(hr)) error_ = hr;
    buffer_.resize(FAILED(error_) ? 0 : count);
    const TextFault fault = buffer_.empty() ? check_.End() : check_.Add(buffer_);
    if (fault != TextFault::kNone && SUCCEEDED(error_)) {
      error_ = RefuseNonText(fault);
      buffer_.clear();
    }
    position_ = 0;
    ended_ = buffer_.empty();
    return !ended_;
  }

  HRESULT RefuseNonText(TextFault fault) const {
    if (fault == TextFault::kNulByte) {
      return Fail(E_INVALIDARG,
                  "The file '{}' is not text: it holds a NUL byte. A CSV or text file must be text in UTF-8.",
                  file_name_);
    }
    return Fail(E_INVALIDARG, "The file '{}' is not text in UTF-8: it holds bytes that are no UTF-8 characters.",
                file_name_);
  }

  // The cell after the `used` ones, empty.
  static Cell& NextCell(std::vector<Cell>& record, size_t& used) {
    if (used == record.size()) record.emplace_back();
    Cell& cell = record[used++];
    cell.text.clear();
    cell.quoted = false;
    return cell;
  }

  File file_;
  std::string file_name_;
  TextCheck check_;
  std::string buffer_;
  size_t position_ = 0;
  bool ended_ = false;
  HRESULT error_ = S_OK;
  char delimiter_ = ',';
  std::string specials_;  // What ends a run of a cell's text outside quotes.
};

// The most frequent of the delimiters outside quotes on the file's first line, or ',' when there is none. The line is
// read block by block.
HRESULT ReadDelimiter(const FileSystemPath& path, char& delimiter) {
  File file;
  RETURN_IF_FAILED(file.Open(path, File::Mode::kRead));
  std::array<size_t, kDelimiters.size()> counts{};
  bool in_quotes = false;
  bool line_ended = false;
  std::string block(kBlock, '\0');
  for (bool first = true; !line_ended; first = false) {
    size_t count = 0;
    RETURN_IF_FAILED(file.Read(block.data(), block.size(), count));
    if (count == 0) break;
    std::string_view text(block.data(), count);
    if (first && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    for (const char c : text) {
      if (c == '"') in_quotes = !in_quotes;
      if (in_quotes) continue;
      if (c == '\n' || c == '\r') {
        line_ended = true;
        break;
      }
      for (size_t i = 0; i < kDelimiters.size(); ++i) counts[i] += c == kDelimiters[i];
    }
  }
  const size_t best = std::max_element(counts.begin(), counts.end()) - counts.begin();
  delimiter = counts[best] == 0 ? ',' : kDelimiters[best];
  return S_OK;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// A number written with a leading zero, such as the ZIP code 00501 or -012, is a code: its zeros are part of it. "0",
// "0.5" and "-0.5" are numbers.
bool HasLeadingZero(std::string_view trimmed) {
  if (!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+')) trimmed.remove_prefix(1);
  return trimmed.size() >= 2 && trimmed[0] == '0' && trimmed[1] >= '0' && trimmed[1] <= '9';
}

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  const std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) return std::nullopt;
  return ParseInteger(trimmed);
}

std::optional<double> ParseNumber(std::string_view text) {
  const std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) return std::nullopt;
  const std::optional<double> number = ParseDouble(trimmed);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

std::optional<int64_t> ParseDate(std::string_view text) {
  const std::string_view trimmed = TrimView(text);
  // Only a text that begins as a date does: a year, a dash and a month.
  if (trimmed.size() < 10 || trimmed[4] != '-' || trimmed[7] != '-') return std::nullopt;
  return ParseIsoDate(trimmed);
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
  if (cell.text.empty() || (type != FieldType::kString && TrimView(cell.text).empty())) return {};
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

// Gives each column a name that no column before it has, in any case, by a number after the name where needed. Each
// name is looked up once among those taken, so that naming a wide file takes a time that grows with its width.
class FieldNamer {
 public:
  std::string Free(std::string name) {
    if (name.empty()) name = "Field";
    if (taken_.insert(name).second) return name;
    int& next = next_numbers_[name];
    std::string numbered;
    do numbered = name + "_" + std::to_string(++next);
    while (!taken_.insert(numbered).second);
    return numbered;
  }

 private:
  std::set<std::string, LessNoCase> taken_;
  std::map<std::string, int, LessNoCase> next_numbers_;  // The last number given after a name.
};

// The cancel is asked for once in so many records or columns.
constexpr size_t kCancelInterval = 1024;

HRESULT CheckCancel(const TextFileOptions& options, size_t count) {
  if (count % kCancelInterval != 0 || !IsCancelled(options.cancel.Get())) return S_OK;
  return Fail(E_ABORT, "The reading of the file was cancelled.");
}

HRESULT CheckWidth(const FileSystemPath& path, size_t fields) {
  if (fields <= kMaxTableFields) return S_OK;
  return Fail(E_INVALIDARG, "The file '{}' has {} columns, more than a table can hold: {} at most.", path.FileName(),
              fields - 1, kMaxTableFields - 1);
}

// The type that every non-empty value of a column read so far fits, from the narrowest.
class TypeGuess {
 public:
  // A cell's text without its blanks, which is not empty.
  void Add(std::string_view trimmed, bool quoted) {
    if (text_) return;
    any_ = true;
    // A quoted number is text that only looks like one, such as a code with its leading zeros.
    if (quoted) {
      text_ = true;
      return;
    }
    // So is a number with a leading zero, which a number column would lose.
    if (HasLeadingZero(trimmed)) whole_ = number_ = false;
    if (whole_) {
      const std::optional<int64_t> integer = ParseInteger(trimmed);
      whole_ =
          integer && *integer >= std::numeric_limits<int32_t>::min() && *integer <= std::numeric_limits<int32_t>::max();
    }
    number_ = number_ && ParseNumber(trimmed).has_value();
    date_ = date_ && ParseDate(trimmed).has_value();
    text_ = !whole_ && !number_ && !date_;
  }

  FieldType Type() const {
    if (!any_ || text_) return FieldType::kString;
    if (whole_) return FieldType::kInteger;
    if (number_) return FieldType::kDouble;
    return date_ ? FieldType::kDate : FieldType::kString;
  }

 private:
  bool any_ = false;
  bool whole_ = true;
  bool number_ = true;
  bool date_ = true;
  bool text_ = false;
};

// What one pass over a column's cells finds: its type, whether it holds grid references, and its longest text.
class ColumnScan {
 public:
  // With "ReadAsManyRowsAsNeeded" off, the type is that of the first rows, unless a later value does not fit it.
  void EndFirstRows() { first_rows_ = all_rows_.Type(); }

  void Add(const Cell& cell) {
    longest_ = std::max(longest_, static_cast<int>(CountCharacters(cell.text)));
    // A cell of blanks fits every type, as a null.
    const std::string_view trimmed = TrimView(cell.text);
    if (trimmed.empty()) return;
    all_rows_.Add(trimmed, cell.quoted);
    if (first_rows_ && later_rows_fit_) later_rows_fit_ = Fits(trimmed, *first_rows_);
    if (grid_reference_) {
      grid_reference_ = LooksLikeGridReference(cell.text);
      any_grid_reference_ = true;
    }
  }

  // A later value that the first rows' type cannot hold widens the column, so that no value is lost.
  FieldType Type() const { return first_rows_ && later_rows_fit_ ? *first_rows_ : all_rows_.Type(); }
  bool HoldsGridReferences() const { return grid_reference_ && any_grid_reference_; }
  int Longest() const { return longest_; }

 private:
  // Whether `ToValue` makes a value of that type of the text.
  static bool Fits(std::string_view trimmed, FieldType type) {
    switch (type) {
      case FieldType::kString:
        return true;
      case FieldType::kSmallInteger:
      case FieldType::kInteger:
        return !HasLeadingZero(trimmed) && ParseInteger(trimmed).has_value();
      case FieldType::kDouble:
        return !HasLeadingZero(trimmed) && ParseNumber(trimmed).has_value();
      case FieldType::kDate:
        return ParseDate(trimmed).has_value();
      default:
        return false;
    }
  }

  TypeGuess all_rows_;
  std::optional<FieldType> first_rows_;
  bool later_rows_fit_ = true;
  bool grid_reference_ = true;
  bool any_grid_reference_ = false;
  int longest_ = 0;
};

// How a file's records become rows: an object ID, the row's place, ahead of the columns, and two doubles after each
// column of grid references.
struct TextLayout {
  struct Column {
    FieldType type;
    bool grid_reference;
  };
  char delimiter = ',';
  bool header = true;
  Fields fields;
  std::vector<Column> columns;
  int64_t rows = 0;
};

HRESULT NameColumns(const FileSystemPath& path, const TextFileOptions& options, const FileSchema& schema,
                    const std::vector<std::string>& names, const std::vector<ColumnScan>& scans, TextLayout& layout);

// One pass over the file, which holds one record at a time, finds the columns' names and types; schema.ini's types
// are taken over the guess.
HRESULT ScanFile(const FileSystemPath& path, const TextFileOptions& options, TextLayout& layout) {
  layout = {};
  RETURN_IF_FAILED(ReadDelimiter(path, layout.delimiter));
  const FileSchema schema = ReadSchemaIni(path.Parent(), path.FileName());
  layout.header = schema.column_name_header;
  RecordStream stream;
  RETURN_IF_FAILED(stream.Open(path, layout.delimiter));
  std::vector<std::string> names;
  std::vector<ColumnScan> scans;
  std::vector<Cell> record;
  bool first = true;
  HRESULT hr = S_OK;
  while ((hr = stream.Next(record)) == S_OK) {
    RETURN_IF_FAILED(CheckCancel(options, static_cast<size_t>(layout.rows)));
    if (record.size() > scans.size()) {
      RETURN_IF_FAILED(CheckWidth(path, record.size() + 1));
      scans.resize(record.size());
      // A column that the first rows lack has no value there, and so no type of its own from them.
      if (!options.read_as_many_rows_as_needed && layout.rows > static_cast<int64_t>(kGuessRows)) {
        for (size_t c = names.size(); c < scans.size(); ++c) scans[c].EndFirstRows();
      }
      names.resize(record.size());
    }
    if (std::exchange(first, false) && layout.header) {
      for (size_t c = 0; c < record.size(); ++c) names[c] = Trim(record[c].text);
      continue;
    }
    if (!options.read_as_many_rows_as_needed && layout.rows == static_cast<int64_t>(kGuessRows)) {
      for (ColumnScan& scan : scans) scan.EndFirstRows();
    }
    ++layout.rows;
    for (size_t c = 0; c < record.size(); ++c) scans[c].Add(record[c]);
  }
  RETURN_IF_FAILED(hr);

  return NameColumns(path, options, schema, names, scans, layout);
}

HRESULT NameColumns(const FileSystemPath& path, const TextFileOptions& options, const FileSchema& schema,
                    const std::vector<std::string>& names, const std::vector<ColumnScan>& scans, TextLayout& layout) {
  FieldNamer namer;
  layout.fields.push_back({.name = namer.Free("OBJECTID"),
                           .type = FieldType::kOID,
                           .nullable = false,
                           .editable = false,
                           .required = true});
  for (size_t c = 0; c < scans.size(); ++c) {
    RETURN_IF_FAILED(CheckCancel(options, c));
    Field field{.name = namer.Free(names[c].empty() ? "Field" + std::to_string(c + 1) : names[c])};
    const auto listed = schema.types.find(field.name);
    field.type = listed != schema.types.end() ? listed->second : scans[c].Type();
    const bool grid_reference = field.type == FieldType::kString && scans[c].HoldsGridReferences();
    if (field.type == FieldType::kString) field.length = std::max(kShortestText, scans[c].Longest());
    layout.columns.push_back({field.type, grid_reference});
    layout.fields.push_back(field);
    if (grid_reference) {
      const std::string name = layout.fields.back().name;
      layout.fields.push_back({.name = namer.Free(name + "_X"), .type = FieldType::kDouble});
      layout.fields.push_back({.name = namer.Free(name + "_Y"), .type = FieldType::kDouble});
    }
  }
  return CheckWidth(path, layout.fields.size());
}

// The rows of a file, read anew as they are asked for, by the layout that its scan found.
class FileRows final : public RowReader {
 public:
  HRESULT Open(const FileSystemPath& path, const TextLayout& layout) {
    layout_ = &layout;
    RETURN_IF_FAILED(stream_.Open(path, layout.delimiter));
    if (!layout.header) return S_OK;
    const HRESULT hr = stream_.Next(record_);
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT Next(Row& row) override {
    const HRESULT hr = stream_.Next(record_);
    if (hr != S_OK) return hr;
    row.clear();
    row.emplace_back(++object_id_);
    for (size_t c = 0; c < layout_->columns.size(); ++c) {
      const TextLayout::Column& column = layout_->columns[c];
      const Cell empty;
      const Cell& cell = c < record_.size() ? record_[c] : empty;
      row.push_back(ToValue(cell, column.type));
      if (!column.grid_reference) continue;
      double latitude = 0;
      double longitude = 0;
      if (!TrimView(cell.text).empty() && SUCCEEDED(GridReferenceToLatLon(cell.text, latitude, longitude))) {
        row.emplace_back(longitude);
        row.emplace_back(latitude);
      } else {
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
      extent = extent.IsEmpty() ? geometry->Extent() : extent.Union(geometry->Extent());
    }
    return FAILED(hr) ? hr : S_OK;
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
    std::unique_ptr<RowReader> rows;
    RETURN_IF_FAILED(OpenRows(rows));
    reader = std::make_unique<Reader>(std::move(rows), std::move(columns), scan);
    return S_OK;
  }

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
      while ((hr = rows_->Next(source_)) == S_OK) {
        const int64_t object_id = std::get<int64_t>(source_[0]);
        if (scan_.object_ids && !std::binary_search(scan_.object_ids->begin(), scan_.object_ids->end(), object_id)) {
          continue;
        }
        row.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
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
    table = std::make_unique<TextFileTable>(path, std::move(layout));
    return S_OK;
  }

  TextFileTable(FileSystemPath path, TextLayout layout)
      : StreamedTable(std::move(path), layout.fields), layout_(std::move(layout)) {}

 protected:
  HRESULT OpenRows(std::unique_ptr<RowReader>& rows) override {
    auto file = std::make_unique<FileRows>();
    RETURN_IF_FAILED(file->Open(Path(), layout_));
    rows = std::move(file);
    return S_OK;
  }
  HRESULT CountRows(int64_t& count) override {
    count = layout_.rows;
    return S_OK;
  }

 private:
  TextLayout layout_;
};

// A table of rows that its source makes as they are read.
class MadeTable final : public StreamedTable {
 public:
  MadeTable(FileSystemPath path, Fields fields, RowSource source)
      : StreamedTable(std::move(path), std::move(fields)), source_(std::move(source)) {}

 protected:
  HRESULT OpenRows(std::unique_ptr<RowReader>& rows) override { return source_.open(rows); }
  HRESULT CountRows(int64_t& count) override { return source_.count(count); }

 private:
  RowSource source_;
};

// A folder of text files, or one table of rows that a source makes.
class TextFileStore final : public Store {
 public:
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
      table = std::make_unique<MadeTable>(folder_ / made_->name, made_->fields, made_->rows);
      return S_OK;
    }
    FileSystemPath path;
    RETURN_IF_FAILED(folder_.Child(name, path));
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
  return ReadDelimiter(file, delimiter);
}

}  // namespace zandrel
