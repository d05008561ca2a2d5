/*
 * Converts column values between SQLite statements and field values, in both directions. The
 * field's type decides how a column is read, while the kind of the value held mostly decides how
 * it is bound. Shapes pass through a binary header followed by WKB: the encoder writes into a
 * buffer of the caller, and the decoder skips the header by the envelope size that its flags give.
 * A lighter reader finds a shape's kind from the first bytes alone, without building the geometry.
 */
#include "platform/geodatabase/internal/sqlite/sqlite_rows.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>

#include "platform/com/error_info.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/internal/ogr/ogr_support.h"

namespace zandrel {
namespace {

// Numbers are copied to and from blobs in the machine's own byte order, while the header and WKB
// written here declare little-endian.
static_assert(std::endian::native == std::endian::little);

// A shape is "GP", a version, flags, the reference's ID, an optional envelope, and then ISO WKB.
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kLittleEndianFlag = 0x01;
constexpr uint8_t kXyEnvelopeFlag = 0x02;
constexpr uint8_t kEmptyFlag = 0x10;
// Indexed by the three flag bits above the lowest one. The codes 5 to 7 have no entry and so count
// as 0 bytes.
constexpr size_t kEnvelopeSizes[8] = {0, 32, 48, 48, 64};

template <class T>
void AppendBytes(std::string& buffer, T value) {
  buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The result of the parser is not looked at: a shape left null is the sign of failure, which also
// covers a blob too short or without the "GP" start. The reference comes from the field, not from
// the ID in the header.
HRESULT DecodeShape(std::string_view blob, const Field& field, FieldValue& value) {
  OGRGeometry* shape = nullptr;
  if (blob.size() > kHeaderSize && blob.starts_with("GP")) {
    const size_t start = kHeaderSize + kEnvelopeSizes[blob[3] >> 1 & 7];
    if (start < blob.size()) OGRGeometryFactory::createFromWkb(&blob[start], nullptr, &shape, blob.size() - start);
  }
  if (!shape) return Fail(E_FAIL, "A shape in the field '{}' is damaged.", field.name);
  value = AdoptShape(shape, field.geometry.spatial_reference);
  return S_OK;
}

}  // namespace

std::optional<GeometryDef> StoredShapeKind(std::string_view blob) {
  if (blob.size() <= kHeaderSize || !blob.starts_with("GP") || (blob[3] & kEmptyFlag) != 0) return std::nullopt;
  const size_t start = kHeaderSize + kEnvelopeSizes[blob[3] >> 1 & 7];
  // One byte of byte order and four of type code must follow the envelope. With the largest
  // envelope that is 8 + 64 + 5 = 77 bytes.
  if (start + 5 > blob.size()) return std::nullopt;
  uint32_t code = 0;
  std::memcpy(&code, &blob[start + 1], sizeof code);
  if (blob[start] == wkbXDR) code = __builtin_bswap32(code);
  // ISO WKB adds 1000 for Z, 2000 for M and 3000 for both; older writers set the highest bit for Z and the next for M,
  // and readers take both.
  constexpr uint32_t kZFlag = 0x80000000, kMFlag = 0x40000000, kSridFlag = 0x20000000;
  const bool flagged_z = (code & kZFlag) != 0, flagged_m = (code & kMFlag) != 0;
  code &= ~(kZFlag | kMFlag | kSridFlag);
  // For example, 3006 gives dimensions 3 and type 6, a multipolygon with Z and M; 0x80000003 gives
  // dimensions 0 and type 3, a polygon whose Z comes from the flag.
  const uint32_t dimensions = code / 1000;
  const auto type = static_cast<OGRwkbGeometryType>(code % 1000);
  return FromOgr(OGR_GT_SetModifier(type, flagged_z || dimensions == 1 || dimensions == 3,
                                    flagged_m || dimensions == 2 || dimensions == 3),
                 nullptr);
}

namespace {

// Replaces whatever the buffer held, so one buffer can serve row after row.
void EncodeShape(const OGRGeometry& shape, ShapeColumn column, std::string& blob) {
  const OGRwkbGeometryType type = wkbFlatten(shape.getGeometryType());
  const bool empty = shape.IsEmpty();
  const bool with_envelope = !empty && type != wkbPoint;
  blob.assign("GP\0", 3);
  AppendBytes<uint8_t>(blob, kLittleEndianFlag | (with_envelope ? kXyEnvelopeFlag : 0) | (empty ? kEmptyFlag : 0));
  AppendBytes<int32_t>(blob, column.srs_id);
  if (with_envelope) {
    OGREnvelope bounds;
    shape.getEnvelope(&bounds);
    for (const double bound : {bounds.MinX, bounds.MaxX, bounds.MinY, bounds.MaxY}) AppendBytes(blob, bound);
  }
  // The multi-part type is the single one plus 3, so a polygon with Z, 1003, is wrapped as 1006.
  // An empty shape becomes a collection of 0 parts and ends there; otherwise the shape's own WKB
  // follows as the one part.
  if (column.multi_part && type <= wkbPolygon) {
    AppendBytes<uint8_t>(blob, wkbNDR);
    AppendBytes<uint32_t>(blob, shape.getIsoGeometryType() + (wkbMultiPoint - wkbPoint));
    AppendBytes<uint32_t>(blob, empty ? 0 : 1);
    if (empty) return;
  }
  const size_t start = blob.size();
  blob.resize(start + shape.WkbSize());
  shape.exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(&blob[start]), wkbVariantIso);
}

// The bytes belong to the statement and last only until it steps, is reset or converts the column.
// The blob is asked for before its size, since fetching it may convert the value and change its
// length.
std::string_view ColumnBytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

}  // namespace

HRESULT ReadColumn(sqlite3_stmt* statement, int column, const Field& field, FieldValue& value) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
    value = {};
    return S_OK;
  }
  switch (field.type) {
    case FieldType::kSmallInteger:
    case FieldType::kInteger:
    case FieldType::kBigInteger:
    case FieldType::kOID:
      value = static_cast<int64_t>(sqlite3_column_int64(statement, column));
      break;
    case FieldType::kSingle:
    case FieldType::kDouble:
      value = sqlite3_column_double(statement, column);
      break;
    case FieldType::kDate: {
      const std::optional<int64_t> date = ParseIsoDate(ColumnBytes(statement, column));
      // A date that cannot be parsed is read as null, not as a failure.
      value = date ? FieldValue(*date) : FieldValue();
      break;
    }
    case FieldType::kGeometry:
      return DecodeShape(ColumnBytes(statement, column), field, value);
    default:
      // A string already in the value is assigned to, so that its memory is reused from row to
      // row.
      if (!std::holds_alternative<std::string>(value)) value.emplace<std::string>();
      std::get<std::string>(value) = ColumnBytes(statement, column);
  }
  return S_OK;
}

void BindColumn(sqlite3_stmt* statement, int index, const Field& field, const FieldValue& value, ShapeColumn column,
                std::string& buffer) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    if (field.type == FieldType::kDate) {
      // The formatted text is a temporary that dies with this line, so SQLite must take its own
      // copy; the other bindings point into the value or the buffer.
      sqlite3_bind_text(statement, index, FormatIsoDate(*integer).c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(statement, index, *integer);
    }
  } else if (const auto* number = std::get_if<double>(&value)) {
    sqlite3_bind_double(statement, index, *number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (field.type == FieldType::kBlob || field.type == FieldType::kRaster) {
      sqlite3_bind_blob64(statement, index, text->data(), text->size(), SQLITE_STATIC);
    } else {
      sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    }
  } else if (const auto* shape = std::get_if<Geometry>(&value); shape && shape->Native()) {
    // Each shape bound to the same statement needs a buffer of its own, as encoding a second one
    // would overwrite the bytes of the first.
    EncodeShape(*shape->Native(), column, buffer);
    sqlite3_bind_blob64(statement, index, buffer.data(), buffer.size(), SQLITE_STATIC);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

}  // namespace zandrel
