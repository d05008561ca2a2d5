#include "platform/geodatabase/internal/ogr/ogr_support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {
namespace {

constexpr int kUtcZone = 100;  // GDAL counts time zones from here, in quarters of an hour.
constexpr int kGuidLength = 38;
constexpr int kLongestShapefileText = 254;
constexpr int kWholeNumberWidth = 20;  // Any width will do; GDAL pads nothing in a text file.

const char* FormatExtension(WorkspaceKind kind) {
  switch (kind) {
    case WorkspaceKind::kFileGeodatabase:
      return ".gdb";
    case WorkspaceKind::kShapefile:
      return ".shp";
    case WorkspaceKind::kText:
      return ".csv";
    case WorkspaceKind::kGeoJson:
      return ".geojson";
    default:
      return ".gpkg";
  }
}

HRESULT FindDriver(WorkspaceKind kind, GDALDriver*& driver) {
  driver = FindDriverByExtension(FormatExtension(kind), DriverKind::kVector);
  if (!driver) return Fail(E_NOTIMPL, "GDAL has no driver for '{}' files.", FormatExtension(kind));
  CPLErrorReset();
  return S_OK;
}

bool IsIntegerType(FieldType type) {
  return type == FieldType::kSmallInteger || type == FieldType::kInteger || type == FieldType::kBigInteger;
}

std::pair<OGRFieldType, OGRFieldSubType> OgrType(WorkspaceKind kind, FieldType type) {
  if (kind == WorkspaceKind::kText && IsIntegerType(type)) return {OFTReal, OFSTNone};
  switch (type) {
    case FieldType::kSmallInteger:
      return {OFTInteger, OFSTInt16};
    case FieldType::kInteger:
      return {OFTInteger, OFSTNone};
    case FieldType::kBigInteger:
      return {OFTInteger64, OFSTNone};
    case FieldType::kSingle:
      return {OFTReal, OFSTFloat32};
    case FieldType::kDouble:
      return {OFTReal, OFSTNone};
    case FieldType::kDate:
      return {kind == WorkspaceKind::kShapefile ? OFTDate : OFTDateTime, OFSTNone};
    case FieldType::kDateOnly:
      return {OFTDate, OFSTNone};
    case FieldType::kBlob:
    case FieldType::kRaster:
      return {OFTBinary, OFSTNone};
    default:
      return {OFTString, OFSTNone};
  }
}

FieldType ModelType(const OGRFieldDefn& definition) {
  switch (definition.GetType()) {
    case OFTInteger:
      return definition.GetSubType() == OFSTNone ? FieldType::kInteger : FieldType::kSmallInteger;
    case OFTInteger64:
      return FieldType::kBigInteger;
    case OFTReal:
      return definition.GetSubType() == OFSTFloat32 ? FieldType::kSingle : FieldType::kDouble;
    case OFTDateTime:
      return FieldType::kDate;
    case OFTDate:
      return FieldType::kDateOnly;
    case OFTTime:
      return FieldType::kTimeOnly;
    case OFTBinary:
      return FieldType::kBlob;
    default:
      return FieldType::kString;
  }
}

CPLStringList LayerOptions(WorkspaceKind kind, const Fields& fields, const CreateTableOptions& options) {
  CPLStringList list;
  if (kind == WorkspaceKind::kText) return list;
  if (kind == WorkspaceKind::kShapefile) return list.SetNameValue("ENCODING", "UTF-8");

  for (const Field& field : fields) {
    if (field.type == FieldType::kOID) list.SetNameValue("FID", field.name.c_str());
    if (field.type == FieldType::kGeometry) list.SetNameValue("GEOMETRY_NAME", field.name.c_str());
  }
  if (kind != WorkspaceKind::kFileGeodatabase) {
    list.SetNameValue("SPATIAL_INDEX", options.spatial_index ? "YES" : "NO");
  } else if (!options.feature_dataset.empty()) {
    list.SetNameValue("FEATURE_DATASET", options.feature_dataset.c_str());
  }
  return list;
}

// GDAL's writers may store a name other than the one asked for, and only warn. The name asked for is what every
// caller looks the table or field up by, so a change is a failure that names both.
HRESULT RequireNameKept(std::string_view what, const std::string& asked, const char* made) {
  if (made && asked == made) return S_OK;
  return Fail(E_INVALIDARG, "The {} '{}' cannot be stored under that name: the store would call it '{}'.", what, asked,
              made ? made : "");
}

void DropLayer(GDALDataset& dataset, OGRLayer* layer) {
  for (int i = 0; i < dataset.GetLayerCount(); ++i) {
    if (dataset.GetLayer(i) == layer) {
      dataset.DeleteLayer(i);
      return;
    }
  }
}

}  // namespace

bool MayWrite(const std::string& path) {
  if (path.starts_with("/vsi")) return true;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

HRESULT OpenDataset(WorkspaceKind kind, const std::string& path, Access access, GdalDataset& dataset) {
  GDALDriver* driver = nullptr;
  RETURN_IF_FAILED(FindDriver(kind, driver));
  const char* const drivers[] = {driver->GetDescription(), nullptr};
  const char* const text_options[] = {"AUTODETECT_TYPE=YES", "EMPTY_STRING_AS_NULL=YES", nullptr};
  // When the first query of a read-only open of a GeoPackage in WAL mode fails, as it does while a writer holds the
  // database for longer than GDAL waits, GDAL opens it once more as immutable: without locks and blind to the log, it
  // reads the file as it was before the last commits, or pages that a checkpoint is moving, and answers with old rows
  // or a "malformed" database. Such an open fails here instead, for the caller to try again, but for a database that
  // nobody here may change, which cannot be read otherwise.
  const char* const database_options[] = {"IMMUTABLE=NO", nullptr};
  const bool may_change =
      std::string_view(FormatExtension(kind)) == ".gpkg" && access == Access::kRead && MayWrite(path);
  const char* const* options = kind == WorkspaceKind::kText ? text_options : may_change ? database_options : nullptr;
  const unsigned flags = GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR | (access == Access::kUpdate ? GDAL_OF_UPDATE : 0);
  dataset.reset(GDALDataset::Open(path.c_str(), flags, drivers, options));
  return dataset ? S_OK : FailFromGdal(fmt::format("Cannot open '{}'", path));
}

HRESULT CreateDataset(WorkspaceKind kind, const std::string& path, GdalDataset& dataset) {
  GDALDriver* driver = nullptr;
  RETURN_IF_FAILED(FindDriver(kind, driver));
  CPLStringList options;
  // GDAL's cached row counts would cost a trigger for each row written.
  if (std::string_view(FormatExtension(kind)) == ".gpkg") options.SetNameValue("ADD_GPKG_OGR_CONTENTS", "NO");
  dataset.reset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, options.List()));
  return dataset ? S_OK : FailFromGdal(fmt::format("Cannot create '{}'", path));
}

HRESULT CreateLayer(WorkspaceKind kind, GDALDataset& dataset, const std::string& name, const Fields& fields,
                    const CreateTableOptions& options, OGRLayer*& layer) {
  const int shape = kind == WorkspaceKind::kText ? -1 : FindField(fields, FieldType::kGeometry);
  const OgrReferencePtr reference = shape < 0 ? nullptr : ToOgr(fields[shape].geometry.spatial_reference);
  layer = dataset.CreateLayer(name.c_str(), reference.get(), shape < 0 ? wkbNone : ToOgr(fields[shape].geometry),
                              LayerOptions(kind, fields, options).List());
  if (!layer) return FailFromGdal(fmt::format("Cannot create the table '{}'", name));
  HRESULT hr = RequireNameKept("table", name, layer->GetName());
  for (size_t i = 0; SUCCEEDED(hr) && i < fields.size(); ++i) {
    if (fields[i].type == FieldType::kOID || fields[i].type == FieldType::kGeometry) continue;
    hr = CreateOgrField(kind, *layer, fields[i]);
  }
  if (SUCCEEDED(hr) && layer->SyncToDisk() != OGRERR_NONE) {
    hr = FailFromGdal(fmt::format("Cannot create the table '{}'", name));
  }
  if (FAILED(hr)) {
    // A GeoPackage's transaction takes the table back; the other formats keep what was made.
    const PreservedErrorInfo preserved;
    if (FormatExtension(kind) != std::string_view(".gpkg")) DropLayer(dataset, layer);
    layer = nullptr;
  }
  return hr;
}

HRESULT CreateOgrField(WorkspaceKind kind, OGRLayer& layer, const Field& field) {
  const auto [type, subtype] = OgrType(kind, field.type);
  if (type == OFTBinary && kind == WorkspaceKind::kShapefile) return S_FALSE;

  OGRFieldDefn definition(field.name.c_str(), type);
  definition.SetSubType(subtype);
  definition.SetAlternativeName(field.alias.c_str());
  if (field.type == FieldType::kGUID || field.type == FieldType::kGlobalID) definition.SetWidth(kGuidLength);
  // GDAL's text writer puts quotes around an integer, as around text that looks like a number, so that readers take
  // the column for text. A number column with a width and no decimals is written bare, and exactly up to 2^53.
  if (kind == WorkspaceKind::kText && IsIntegerType(field.type)) definition.SetWidth(kWholeNumberWidth);
  if (field.type == FieldType::kString) {
    definition.SetWidth(kind == WorkspaceKind::kShapefile ? std::min(field.length, kLongestShapefileText)
                                                          : field.length);
  }
  if (layer.CreateField(&definition) != OGRERR_NONE) {
    return FailFromGdal(fmt::format("Cannot create the field '{}'", field.name));
  }
  OGRFeatureDefn& made = *layer.GetLayerDefn();
  const HRESULT kept = RequireNameKept("field", field.name, made.GetFieldDefn(made.GetFieldCount() - 1)->GetNameRef());
  if (FAILED(kept)) {
    const PreservedErrorInfo preserved;
    layer.DeleteField(made.GetFieldCount() - 1);
  }
  return kept;
}

namespace {

int FindLayer(GDALDataset& dataset, const std::string& name) {
  for (int i = 0; i < dataset.GetLayerCount(); ++i) {
    if (EqualsNoCase(dataset.GetLayer(i)->GetName(), name)) return i;
  }
  return -1;
}

// As long as the system's own connections wait for another writer.
constexpr auto kWaitForOtherWriters = std::chrono::seconds(60);
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

}  // namespace

// GDAL reads the database before it writes in the transaction of a drop, and SQLite then answers "database is locked"
// at once, without waiting, when another connection writes meanwhile: the drop is tried again until that change has
// ended, for as long as any change waits for another.
HRESULT DeleteLayer(GDALDataset& dataset, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitForOtherWriters;
  while (true) {
    const int index = FindLayer(dataset, name);
    if (index < 0) return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found.", name);
    CPLErrorReset();
    if (dataset.DeleteLayer(index) == OGRERR_NONE) return S_OK;
    const bool locked = Contains(CPLGetLastErrorMsg(), "database is locked");
    if (!locked || std::chrono::steady_clock::now() > deadline) {
      return FailFromGdal(fmt::format("Cannot delete the table '{}'", name));
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

HRESULT ExecuteOgrSql(GDALDataset& dataset, const std::string& statement) {
  CPLErrorReset();
  if (OGRLayer* result = dataset.ExecuteSQL(statement.c_str(), nullptr, nullptr)) dataset.ReleaseResultSet(result);
  return CPLGetLastErrorType() < CE_Failure ? S_OK : FailFromGdal(fmt::format("Cannot run '{}'", statement));
}

bool HoldsIntegers(WorkspaceKind kind, const OGRFieldDefn& definition) {
  return kind == WorkspaceKind::kText && definition.GetType() == OFTReal && definition.GetWidth() > 0 &&
         definition.GetPrecision() == 0;
}

Field FromOgr(WorkspaceKind kind, const OGRFieldDefn& definition) {
  return {.name = definition.GetNameRef(),
          .type = HoldsIntegers(kind, definition) ? FieldType::kBigInteger : ModelType(definition),
          .length = definition.GetType() == OFTString ? definition.GetWidth() : 0,
          .alias = definition.GetAlternativeNameRef(),
          .nullable = definition.IsNullable() != 0};
}

GeometryDef FromOgr(OGRwkbGeometryType type, const OGRSpatialReference* reference) {
  GeometryDef definition{GeometryType::kNull, FromOgr(reference), OGR_GT_HasZ(type) != 0, OGR_GT_HasM(type) != 0};
  switch (wkbFlatten(OGR_GT_GetLinear(type))) {
    case wkbPoint:
      definition.type = GeometryType::kPoint;
      break;
    case wkbMultiPoint:
      definition.type = GeometryType::kMultipoint;
      break;
    case wkbLineString:
    case wkbMultiLineString:
      definition.type = GeometryType::kPolyline;
      break;
    case wkbPolygon:
    case wkbMultiPolygon:
      definition.type = GeometryType::kPolygon;
      break;
    default:
      break;
  }
  return definition;
}

OGRwkbGeometryType ToOgr(const GeometryDef& definition) {
  constexpr OGRwkbGeometryType kByType[] = {wkbUnknown,         wkbPoint,        wkbMultiPoint,
                                            wkbMultiLineString, wkbMultiPolygon, wkbMultiPolygon};
  return OGR_GT_SetModifier(kByType[static_cast<int>(definition.type)], definition.has_z, definition.has_m);
}

FieldValue AdoptShape(OGRGeometry* shape, const SpatialReference& reference) {
  return shape ? FieldValue(Geometry::Adopt(shape, reference)) : FieldValue();
}

OGRField ToOgrDate(int64_t milliseconds) {
  using namespace std::chrono;
  const sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(milliseconds)};
  const sys_days midnight = floor<days>(time);
  const year_month_day day(midnight);
  const hh_mm_ss clock(time - midnight);
  OGRField field{};
  field.Date.Year = static_cast<GInt16>(static_cast<int>(day.year()));
  field.Date.Month = static_cast<GByte>(static_cast<unsigned>(day.month()));
  field.Date.Day = static_cast<GByte>(static_cast<unsigned>(day.day()));
  field.Date.Hour = static_cast<GByte>(clock.hours().count());
  field.Date.Minute = static_cast<GByte>(clock.minutes().count());
  field.Date.Second = duration<float>(clock.seconds() + clock.subseconds()).count();
  field.Date.TZFlag = kUtcZone;
  return field;
}

int64_t FromOgrDate(const OGRField& field) {
  using namespace std::chrono;
  const auto& date = field.Date;
  const minutes offset(date.TZFlag > 1 ? (date.TZFlag - kUtcZone) * 15 : 0);  // 0 and 1 name no zone.
  const auto time =
      sys_days(year(date.Year) / date.Month / date.Day) + hours(date.Hour) + minutes(date.Minute) - offset;
  return duration_cast<milliseconds>(time.time_since_epoch()).count() + std::lround(date.Second * 1000.0);
}

}  // namespace zandrel
