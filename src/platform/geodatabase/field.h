#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/row.h"

namespace zandrel {

enum class FieldType {
  kSmallInteger = 0,
  kInteger = 1,
  kSingle = 2,
  kDouble = 3,
  kString = 4,
  kDate = 5,
  kOID = 6,
  kGeometry = 7,
  kBlob = 8,
  kRaster = 9,
  kGUID = 10,
  kGlobalID = 11,
  kXML = 12,
  kBigInteger = 13,
  kDateOnly = 14,
  kTimeOnly = 15,
  kTimestampOffset = 16,
};

// "kelmFieldTypeString" and so on; parsed in any case.
std::string FieldTypeToString(FieldType type);
std::optional<FieldType> ParseFieldType(std::string_view name);

struct GeometryDef {
  GeometryType type = GeometryType::kNull;  // kNull where a file mixes kinds of shapes, or holds one that we lack.
  SpatialReference spatial_reference;
  bool has_z = false;
  bool has_m = false;
};

struct Field {
  std::string name;
  FieldType type = FieldType::kString;
  int length = 0;     // Of text, in characters; 0 is no limit.
  std::string alias;  // Empty when it is the name.
  bool nullable = true;
  bool editable = true;
  bool required = false;
  FieldValue default_value;
  std::string domain;    // The name of a domain of the workspace, or empty.
  GeometryDef geometry;  // Of a geometry field.

  const std::string& AliasName() const { return alias.empty() ? name : alias; }
};

using Fields = std::vector<Field>;

// The most fields that a table of every kind of database holds: SQLite's, which the scratch and file geodatabases are,
// holds 2000 columns.
inline constexpr size_t kMaxTableFields = 2000;

// The index of the first such field, or -1. Names match in any case, and qualifiers ("owner.table.") are ignored.
int FindField(const Fields& fields, std::string_view name);
int FindField(const Fields& fields, FieldType type);

// Brings a value into the form that the field holds (text to number, number to text, ISO text to date, a GUID to upper
// case with braces). GDB_E_INVALID_VALUE when it does not fit. Null stays null, and shapes are left as they are.
HRESULT ConvertValue(const Field& field, FieldValue& value);

// What two lists of fields are compared by. A side that carries names only (the fields of a map document's layer, say)
// is compared by names.
struct FieldComparison {
  bool ignore_case = true;   // Names in any case.
  bool ignore_order = true;  // The same fields in another order are the same.
  bool names_only = false;   // Types, lengths and nullability do not count.
  bool ignore_aliases = true;
};
// 1 when the lists differ, 0 when they are the same; `differences` gets the names of the fields that are on one side
// only, or that differ.
int CompareFields(const Fields& a, const Fields& b, const FieldComparison& comparison = {},
                  std::vector<std::string>* differences = nullptr);

}  // namespace zandrel
