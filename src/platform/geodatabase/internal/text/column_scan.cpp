#include "platform/geodatabase/internal/text/column_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/internal/text/schema_ini.h"
#include "platform/geometry/grid_references.h"

namespace zandrel {
namespace {

// With "ReadAsManyRowsAsNeeded" off, the types are guessed from this many rows.
constexpr size_t kGuessRows = 100;
constexpr int kShortestText = 255;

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

}  // namespace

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

namespace {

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
    // A column that shares its name with one before it keeps its own name as its alias.
    if (!names[c].empty() && field.name != names[c]) field.alias = names[c];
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

}  // namespace

HRESULT ScanFile(const FileSystemPath& path, const TextFileOptions& options, TextLayout& layout) {
  layout = {};
  RETURN_IF_FAILED(ReadDelimiter(path, layout.delimiter, options.cancel.Get()));
  const FileSchema schema = ReadSchemaIni(path.Parent(), path.FileName());
  layout.header = schema.column_name_header;
  RecordStream stream;
  RETURN_IF_FAILED(stream.Open(path, layout.delimiter, options.cancel.Get()));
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

}  // namespace zandrel
