/*
 * Carries cell values between rows and GDAL features. The constructor of FeatureMapper looks up
 * each field's column once, and Read and Write then walk the row, the fields and the columns by
 * one shared index. Object ID and shape have no column: they travel as the feature's FID and
 * geometry. Read takes the geometry over from the feature, while Write lends the row's shape to it
 * for the store call.
 */
#include "platform/geodatabase/internal/ogr/ogr_rows.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {
namespace {

// GDAL 3.6 reads a file geodatabase's moments before 1970 a second late, since it rounds the seconds towards zero
// after adding a half; what it writes is right. Only the last second of 1969, which it reads as 1970, stays wrong.
bool ReadsMomentsBefore1970Late(WorkspaceKind kind) {
  return kind == WorkspaceKind::kFileGeodatabase && GDAL_VERSION_NUM < GDAL_COMPUTE_VERSION(3, 7, 0);
}

int64_t ReadMoment(const OGRFeature& feature, int column, bool late_before_1970) {
  const int64_t milliseconds = FromOgrDate(*feature.GetRawFieldRef(column));
  // A moment of -5000 arrives as -4000 and is set back to -5000; zero and later are left alone.
  return late_before_1970 && milliseconds < 0 ? milliseconds - 1000 : milliseconds;
}

// The column must be set and not null, as Read makes sure: GDAL's getters give 0 or empty text for
// a null, which could not be told from a real value.
void ReadColumn(const OGRFeature& feature, int column, FieldType type, bool late_before_1970, FieldValue& value) {
  switch (type) {
    case FieldType::kSmallInteger:
    case FieldType::kInteger:
    case FieldType::kBigInteger:
      value = static_cast<int64_t>(feature.GetFieldAsInteger64(column));
      break;
    case FieldType::kSingle:
    case FieldType::kDouble:
      value = feature.GetFieldAsDouble(column);
      break;
    case FieldType::kDate:
      value = ReadMoment(feature, column, late_before_1970);
      break;
    case FieldType::kDateOnly: {
      const std::string text = FormatIsoDate(ReadMoment(feature, column, late_before_1970));
      // The text is cut at the "T" that parts day and time.
      value = text.substr(0, text.find('T'));
      break;
    }
    case FieldType::kBlob:
    case FieldType::kRaster: {
      int size = 0;
      const GByte* bytes = feature.GetFieldAsBinary(column, &size);
      // The bytes belong to the feature, so they are copied. The size bounds the copy, which keeps
      // zero bytes inside.
      value = std::string(bytes, bytes + size);
      break;
    }
    default:
      value = std::string(feature.GetFieldAsString(column));
  }
}

HRESULT CheckExact(const FieldValue& value, const Field& field) {
  // Beyond 2^53 a double no longer holds every integer: 9007199254740993 would become
  // 9007199254740992. The limit itself is still exact, hence both ends are allowed.
  constexpr int64_t kLargestExact = int64_t{1} << 53;
  const auto* integer = std::get_if<int64_t>(&value);
  if (!integer || (*integer >= -kLargestExact && *integer <= kLargestExact)) return S_OK;
  return Fail(GDB_E_INVALID_VALUE, "The value {} of the field '{}' is too large for a text file.", *integer,
              field.name);
}

// What the value holds picks the branch; the type only tells moments from plain integers and bytes
// from text.
void WriteColumn(const FieldValue& value, FieldType type, OGRFeature& feature, int column) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    if (type != FieldType::kDate) return feature.SetField(column, static_cast<GIntBig>(*integer));
    const OGRField date = ToOgrDate(*integer);
    feature.SetField(column, &date);
  } else if (const auto* number = std::get_if<double>(&value)) {
    feature.SetField(column, *number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (type != FieldType::kBlob && type != FieldType::kRaster) return feature.SetField(column, text->c_str());
    // The size goes along because a C string would end at the first zero byte.
    feature.SetField(column, static_cast<int>(text->size()), static_cast<const void*>(text->data()));
  } else {
    // Setting null explicitly clears what the feature may already hold in this column.
    feature.SetFieldNull(column);
  }
}

}  // namespace

FeatureMapper::FeatureMapper(Fields fields, OGRLayer& layer, WorkspaceKind kind)
    : fields_(std::move(fields)), late_before_1970_(ReadsMomentsBefore1970Late(kind)) {
  for (const Field& field : fields_) {
    const bool is_column = field.type != FieldType::kOID && field.type != FieldType::kGeometry;
    // The index is also -1 when the layer has no column of that name; Read then gives null for the
    // field. One entry is added per field, so that positions agree with `fields_`.
    columns_.push_back(is_column ? layer.GetLayerDefn()->GetFieldIndex(field.name.c_str()) : -1);
    const OGRFieldDefn* column = columns_.back() < 0 ? nullptr : layer.GetLayerDefn()->GetFieldDefn(columns_.back());
    holds_integers_.push_back(column && HoldsIntegers(kind, *column));
  }
}

// `fetch` needs an entry for each field. The object ID is filled whatever its entry says.
void FeatureMapper::Read(OGRFeature& feature, const std::vector<bool>& fetch, Row& row) const {
  row.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = fields_[i];
    if (field.type == FieldType::kOID) {
      row[i] = static_cast<int64_t>(feature.GetFID());
    } else if (fetch[i] && field.type == FieldType::kGeometry) {
      row[i] = AdoptShape(feature.StealGeometry(), field.geometry.spatial_reference);
    } else if (fetch[i] && columns_[i] >= 0 && feature.IsFieldSetAndNotNull(columns_[i])) {
      ReadColumn(feature, columns_[i], field.type, late_before_1970_, row[i]);
    } else {
      // The row may come with values from an earlier read, so a cell that gets nothing is emptied.
      row[i] = {};
    }
  }
}

HRESULT FeatureMapper::Write(Row& row, OGRFeature& feature, OGRLayer& layer,
                             OGRErr (OGRLayer::*store)(OGRFeature*)) const {
  FieldValue* object_id = nullptr;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (columns_[i] >= 0) {
      if (holds_integers_[i]) RETURN_IF_FAILED(CheckExact(row[i], fields_[i]));
      WriteColumn(row[i], fields_[i].type, feature, columns_[i]);
    } else if (fields_[i].type == FieldType::kOID) {
      object_id = &row[i];
      // A null ID becomes OGRNullFID, which leaves the choice of a number to the driver.
      feature.SetFID(IsNull(row[i]) ? OGRNullFID : std::get<int64_t>(row[i]));
    } else if (const auto* shape = std::get_if<Geometry>(&row[i])) {
      // None of our formats changes a shape that it writes, and a copy for each row would show in exports.
      feature.SetGeometryDirectly(const_cast<OGRGeometry*>(shape->Native()));
    }
  }
  const OGRErr error = (layer.*store)(&feature);
  // Taken back before the error is looked at, since the feature would otherwise delete a shape
  // that the row still owns.
  [[maybe_unused]] const OGRGeometry* borrowed = feature.StealGeometry();
  if (error != OGRERR_NONE) {
    const HRESULT hr = error == OGRERR_UNSUPPORTED_GEOMETRY_TYPE ? GDB_E_INVALID_VALUE : E_FAIL;
    return FailFromGdal(std::string("Cannot write a row of '") + layer.GetName() + "'", hr);
  }
  // The row learns the ID that the store call left in the feature, which matters when it was null
  // before.
  if (object_id) *object_id = static_cast<int64_t>(feature.GetFID());
  return S_OK;
}

}  // namespace zandrel
