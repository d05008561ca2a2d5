/*
 * Reads the section of a folder's schema.ini that bears a file's name, for the column types and
 * whether the first record is a header. It is lenient throughout: a line it cannot use is skipped,
 * and a missing file gives the defaults. ScanFile then guesses the type of each column not listed
 * here.
 */
#include "platform/geodatabase/internal/text/schema_ini.h"

#include <optional>

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/text/text_records.h"

namespace zandrel {
namespace {

// Matches in any case; an unlisted word gives no type, which leaves the column to the guess.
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

}  // namespace

FileSchema ReadSchemaIni(const FileSystemPath& folder, std::string_view file_name) {
  FileSchema schema;
  std::string text;
  const FileSystemPath path = folder / "schema.ini";
  if (!path.IsFile() || FAILED(path.Read(text))) {
    // Having no schema.ini is normal, so no error text may stay behind for a later caller to
    // report.
    ClearErrorInfo();
    return schema;
  }
  bool in_section = false;
  for (std::string line : Split(WithoutByteOrderMark(text), '\n')) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      // "[roads.csv]" has 11 characters, and substr(1, 9) leaves "roads.csv". Any other heading
      // ends the section.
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
    // The number after "Col" is only checked, not used: types are kept by column name, not by
    // position.
    if (!StartsWithNoCase(key, "Col") || !ParseInteger(key.substr(3))) continue;
    std::string name;
    std::string rest;
    // Quotes allow blanks in a name: Col1="Street Name" Text Width 50 gives the name Street Name
    // and the type word Text. Unquoted, the name ends at the first blank.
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

}  // namespace zandrel
