#include "platform/geodatabase/field_checker.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr size_t kLongestTableName = 160;
constexpr size_t kLongestFieldName = 64;
constexpr size_t kLongestShapefileFieldName = 10;

constexpr std::string_view kReservedWords[] = {
    "ADD",  "ALTER", "AND",   "AS",     "ASC",    "BETWEEN", "BY",     "COLUMN", "CREATE", "DELETE", "DESC",
    "DROP", "FOR",   "FROM",  "GROUP",  "EXISTS", "IN",      "INSERT", "INTO",   "IS",     "LIKE",   "NOT",
    "NULL", "OR",    "ORDER", "SELECT", "SET",    "TABLE",   "UPDATE", "VALUES", "WHERE"};
// The file geodatabase's writer renames a table or field of these names on its own, and only warns: they are changed
// here first, so that the name given is the name made. Its object ID field is the one field that may be OBJECTID, and
// a table's name does not begin as its own tables' do.
constexpr std::string_view kFileGeodatabaseDate = "DATE";
constexpr std::string_view kFileGeodatabaseObjectId = "OBJECTID";
constexpr std::string_view kFileGeodatabasePrefixes[] = {"delta_", "sde_"};
constexpr std::string_view kReservedPrefixes[] = {"gdb_", "gpkg", "rtree_", "sqlite_"};

bool IsLetter(unsigned char c) { return std::isalpha(c) || c >= 0x80; }

// No character is cut.
std::string FirstBytes(std::string text, size_t count) {
  while (count > 0 && count < text.size() && (text[count] & 0xC0) == 0x80) --count;
  text.resize(std::min(count, text.size()));
  return text;
}

// What a name may not be beside the reserved words of SQL.
struct NameRules {
  bool date_reserved = false;
  bool object_id_reserved = false;
};

NameRules RulesFor(WorkspaceKind kind, bool is_object_id) {
  const bool file_geodatabase = kind == WorkspaceKind::kFileGeodatabase;
  return {.date_reserved = file_geodatabase, .object_id_reserved = file_geodatabase && !is_object_id};
}

bool IsReserved(std::string_view name, const NameRules& rules) {
  const std::string upper = ToUpper(name);
  return std::ranges::count(kReservedWords, upper) > 0 || (rules.date_reserved && upper == kFileGeodatabaseDate) ||
         (rules.object_id_reserved && upper == kFileGeodatabaseObjectId);
}

std::string ToIdentifier(std::string_view name, char first_letter, const NameRules& rules) {
  std::string result(name);
  std::ranges::replace_if(
      result, [](unsigned char c) { return !IsLetter(c) && !std::isdigit(c); }, '_');
  if (result.empty() || !IsLetter(result.front())) result.insert(0, 1, first_letter);
  if (IsReserved(result, rules)) result += '_';
  return result;
}

// A file geodatabase keeps its field names in UTF-16 without surrogates: its writer drops or garbles a character
// beyond the first 65536, as it does an emoji, and only warns. Each such character becomes one "_".
std::string WithinBasicPlane(std::string_view name) {
  std::string result;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xF8) != 0xF0) {
      result += name[i];
      continue;
    }
    result += '_';
    while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return result;
}

std::string ToFileName(std::string_view name) {
  std::string result(name);
  constexpr std::string_view kUnsafe = R"(/\:*?"<>|)";
  std::ranges::replace_if(
      result, [&](unsigned char c) { return c < ' ' || kUnsafe.find(c) != kUnsafe.npos; }, '_');
  if (result.empty() || result.front() == '.') result.insert(0, "T");
  return result;
}

size_t LongestFieldName(WorkspaceKind kind) {
  if (kind == WorkspaceKind::kText) return std::string::npos;
  return kind == WorkspaceKind::kShapefile ? kLongestShapefileFieldName : kLongestFieldName;
}

}  // namespace

std::string FieldChecker::ValidateTableName(std::string_view name) const {
  if (kind_ == WorkspaceKind::kText) return ToFileName(name);
  if (kind_ == WorkspaceKind::kShapefile) return ReplaceAll(ToFileName(name), ".", "_");
  const std::string result = ToIdentifier(name, 'T', RulesFor(kind_, /*is_object_id=*/false));
  const auto begins = [&](std::string_view prefix) { return StartsWithNoCase(result, prefix); };
  const bool reserved =
      std::ranges::any_of(kReservedPrefixes, begins) ||
      (kind_ == WorkspaceKind::kFileGeodatabase && std::ranges::any_of(kFileGeodatabasePrefixes, begins));
  return FirstBytes(reserved ? "T_" + result : result, kLongestTableName);
}

std::string FieldChecker::ValidateFieldName(const Field& field) const {
  if (kind_ == WorkspaceKind::kText) return field.name.empty() ? "F" : field.name;
  const std::string name = kind_ == WorkspaceKind::kFileGeodatabase ? WithinBasicPlane(field.name) : field.name;
  return FirstBytes(ToIdentifier(name, 'F', RulesFor(kind_, field.type == FieldType::kOID)), LongestFieldName(kind_));
}

Fields FieldChecker::Validate(const Fields& fields) const {
  // Valid names are kept in preference to those that only become the same.
  std::set<std::string, LessNoCase> taken;
  std::vector<bool> kept;
  for (const Field& field : fields) {
    kept.push_back(ValidateFieldName(field) == field.name && taken.insert(field.name).second);
  }

  Fields result = fields;
  for (size_t i = 0; i < result.size(); ++i) {
    if (kept[i]) continue;
    const std::string base = ValidateFieldName(fields[i]);
    std::string name = base;
    for (int number = 1; !taken.insert(name).second; ++number) {
      const std::string suffix = fmt::format("_{}", number);
      name = FirstBytes(base, LongestFieldName(kind_) - suffix.size()) + suffix;
    }
    result[i].alias = fields[i].AliasName();
    result[i].name = name;
  }
  return result;
}

HRESULT FieldChecker::Check(const Fields& fields) const {
  const Fields valid = Validate(fields);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (valid[i].name != fields[i].name) {
      return Fail(E_INVALIDARG, "The field name '{}' is not valid, or is used twice.", fields[i].name);
    }
  }
  return S_OK;
}

}  // namespace zandrel
