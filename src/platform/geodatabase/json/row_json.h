#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"

// Rows as JSON text, written without building documents, so that exports run in constant memory.
namespace zandrel {

enum class RowFormat {
  kFeature,  // {"attributes": {...}, "geometry": {...}}; the geometry has no spatial reference.
  kGeoJson,  // {"type": "Feature", "id", "geometry", "properties"}; never with M values.
};

struct RowJsonOptions {
  RowFormat format = RowFormat::kFeature;
  bool with_z = true;
  bool with_m = true;
  // Shapes are generalized by this offset when it is above 0, and rounded to this many digits after the decimal point
  // when it is not negative.
  double max_allowable_offset = 0;
  int digits_after_decimal = -1;
};

class RowSerializer {
 public:
  // Writes the values at `indexes` under the names in `fields`, which has one field for each index.
  RowSerializer(const Fields& fields, const std::vector<int>& indexes, RowJsonOptions options = {});
  // Writes the table's fields that `sub_fields` names, in that order; all of them when it is empty or holds "*".
  RowSerializer(const Table& table, const std::vector<std::string>& sub_fields, RowJsonOptions options = {});

  const Fields& WrittenFields() const { return fields_; }
  void Append(const Row& row, std::string& text) const;

 private:
  struct Attribute {
    int index;
    FieldType type;
    std::string key;  // With its quotes, its colon and, but for the first, a comma in front.
  };

  void AddField(const Field& field, int index);
  void AppendAttributes(const Row& row, std::string& text) const;
  void AppendShape(const FieldValue& value, std::string& text) const;

  RowJsonOptions options_;
  Fields fields_;
  std::vector<Attribute> attributes_;
  int object_id_ = -1;
  int shape_ = -1;
};

// Takes text in pieces of some size: `[&](std::string_view text) { return file.Write(text); }`.
using TextSink = std::function<HRESULT(std::string_view)>;

// Writes the cursor's rows as elements of an array that the caller opens and closes. `count` is how many elements the
// array has, before and after, so that several tables can share one.
HRESULT WriteRows(Cursor& cursor, const RowSerializer& serializer, const TextSink& sink, int64_t& count);

struct FeatureSetOptions {
  bool with_spatial_reference = true;
  bool with_fields = true;
  bool with_z = true;
  bool with_m = true;
  double max_allowable_offset = 0;  // As in RowJsonOptions.
  int digits_after_decimal = -1;
};

// {"objectIdFieldName", "globalIdFieldName", "geometryType", "spatialReference", "hasZ", "hasM", "fields", "features"},
// each where it applies.
HRESULT WriteFeatureSet(Table& table, const QueryFilter& filter, const FeatureSetOptions& options,
                        const TextSink& sink);

}  // namespace zandrel
