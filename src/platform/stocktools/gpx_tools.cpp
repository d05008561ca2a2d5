/*
 * Four geoprocessing tools that read, select, join or copy points and table rows. Each tool's
 * `Run` hands its value array to one static method, which reads the parameters as text by
 * position, opens the input, does the work and stops at the first failing HRESULT. Three of them
 * open their input through `OpenLayerParameter`, which gives a table together with a where clause,
 * so the layer name that SelectLayerByAttribute answers can feed PointsToLine or
 * FeatureClassToFeatureClass. The GPX tool reads through GDAL instead, and both of its kinds of
 * points go into the new table through one shared insert cursor.
 */
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <map>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geometry/gdal_support.h"
#include "platform/stocktools/stock_tool.h"
#include "platform/stocktools/table_view.h"

namespace zandrel {
namespace {

// GDAL looks for a file's format among its registered drivers, so it is initialised before the
// open. The driver list ends in a null pointer and names GPX alone, so a readable file of another
// vector format fails here too. After a failure `dataset` is null.
HRESULT OpenGpx(const std::string& path, GDALDatasetUniquePtr& dataset) {
  InitializeGdal();
  const char* const drivers[] = {"GPX", nullptr};
  dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers));
  return dataset ? S_OK : FailFromGdal(fmt::format("The file '{}' cannot be read as GPX", path), E_INVALIDARG);
}

// A field that the layer lacks, or that the feature leaves unset or null, gives an empty string
// and no error. GDAL lends the characters from a buffer of its own, so they are returned as a
// copy.
std::string TextOf(OGRFeature& feature, const char* field) {
  const int index = feature.GetFieldIndex(field);
  return index >= 0 && feature.IsFieldSetAndNotNull(index) ? feature.GetFieldAsString(index) : "";
}

// The names of the tracks, by their feature IDs.
std::map<int64_t, std::string> TrackNames(GDALDataset& gpx) {
  // A track without a name still gets an entry, with empty text. A file without the layer gives an
  // empty map, and its track points then get empty names in `AddPoints`.
  std::map<int64_t, std::string> names;
  OGRLayer* tracks = gpx.GetLayerByName("tracks");
  if (!tracks) return names;
  tracks->ResetReading();
  for (const auto& track : *tracks) names[track->GetFID()] = TextOf(*track, "name");
  return names;
}

// Inserts a row for each point feature of `layer`. A null `track_names` means that the features
// carry their own names, as waypoints do; otherwise the name comes from the track that the point
// belongs to. The cursor is left unfinished, so that `Convert` can call this for one layer after
// another.
HRESULT AddPoints(OGRLayer* layer, std::string_view type, const std::map<int64_t, std::string>* track_names,
                  InsertCursor& cursor, Table& table) {
  // A layer that the dataset does not have adds no rows and is no error.
  if (!layer) return S_OK;
  const int shape = table.ShapeIndex();
  // The positions hold for all rows, so they are looked up once. They are used unchecked because
  // `Convert` has just created the table with these fields.
  const int name = table.FindField("Name");
  const int kind = table.FindField("Type");
  layer->ResetReading();
  for (const auto& feature : *layer) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    // Flattening strips the Z and M flags from the type, so a point with an elevation passes as
    // wkbPoint too. Only its X and Y are kept below.
    if (!geometry || wkbFlatten(geometry->getGeometryType()) != wkbPoint) continue;
    const auto* point = geometry->toPoint();
    Row row = table.NewRow();
    row[shape] = Geometry::FromPoint({point->getX(), point->getY()}, SpatialReference::Wgs84());
    if (track_names) {
      const int track = feature->GetFieldIndex("track_fid");
      // A missing `track_fid` field and an ID that is not in the map both end at `end()`, which
      // gives an empty name. With the map {0: "Ridge"}, a point with track_fid 0 is named "Ridge"
      // and one with 7 has no name.
      const auto found = track >= 0 ? track_names->find(feature->GetFieldAsInteger64(track)) : track_names->end();
      row[name] = found == track_names->end() ? std::string() : found->second;
    } else {
      row[name] = TextOf(*feature, "name");
    }
    row[kind] = std::string(type);
    RETURN_IF_FAILED(cursor.Insert(row));
  }
  return S_OK;
}

// Reads the waypoints and the track points of a GPX file into one new point feature class in WGS 1984. Its text field
// "Type" tells a waypoint ("WPT") from a track point ("TRKPT"), and "Name" holds the waypoint's name or the track's,
// empty when the file gives none. Routes are left out.
class GPXtoFeatures final : public StockTool {
 public:
  static constexpr std::string_view kName = "GPXtoFeatures";

  GPXtoFeatures() : StockTool(kName, "Read the points of a GPX file") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Convert(values); }

  // The number is the parameter's place in the value array, so it must agree with the order of the
  // list in `Parameters`.
  static constexpr ParameterPosition kGpx{0, "Input_GPX_File"};
  static constexpr ParameterPosition kOutput{1, "Output_Feature_class"};

  std::vector<Parameter> Parameters() const override {
    return {
        {kGpx, {.display_name = "Input GPX File"}, GPDataType::kFile},
        {kOutput, {.display_name = "Output Feature Class"}},
    };
  }

  static HRESULT Convert(IArray& values) {
    GDALDatasetUniquePtr gpx;
    // Opened before anything is created, so that an unreadable file leaves no empty feature class
    // behind. The layers used below belong to this dataset, which must outlive them.
    RETURN_IF_FAILED(OpenGpx(GetTextValue(values, kGpx), gpx));
    const FileSystemPath target(GetTextValue(values, kOutput));
    WorkspacePtr workspace;
    RETURN_IF_FAILED(Workspace::Open(target.Parent(), workspace));
    Field shape{"Shape", FieldType::kGeometry};
    shape.geometry = {GeometryType::kPoint, SpatialReference::Wgs84()};
    // The 5 characters of "Type" are just enough for "TRKPT"; a longer type text would need a
    // wider field.
    const Fields fields{
        {"OBJECTID", FieldType::kOID}, shape, {"Name", FieldType::kString, 255}, {"Type", FieldType::kString, 5}};
    TablePtr table;
    RETURN_IF_FAILED(workspace->CreateTable(target.FileName(), fields, table));
    InsertCursor cursor;
    RETURN_IF_FAILED(table->Insert(cursor));
    // Gathered before the track points are read, so that each point costs one map lookup instead
    // of a search through the tracks layer.
    const std::map<int64_t, std::string> track_names = TrackNames(*gpx);
    RETURN_IF_FAILED(AddPoints(gpx->GetLayerByName("waypoints"), "WPT", nullptr, cursor, *table));
    RETURN_IF_FAILED(AddPoints(gpx->GetLayerByName("track_points"), "TRKPT", &track_names, cursor, *table));
    return cursor.Finish();
  }
};

// Selects the rows of a table that a where clause keeps, and answers the selection as a layer name, which the later
// tools of the same thread take in place of a table.
class SelectLayerByAttribute final : public StockTool {
 public:
  static constexpr std::string_view kName = "SelectLayerByAttribute";

  SelectLayerByAttribute() : StockTool(kName, "Select rows by a where clause") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Select(values); }

  static constexpr ParameterPosition kInput{0, "in_layer_or_view"};
  static constexpr ParameterPosition kSelectionType{1, "selection_type"};
  static constexpr ParameterPosition kWhere{2, "where_clause"};
  static constexpr ParameterPosition kLayer{3, "out_layer_or_view"};

  std::vector<Parameter> Parameters() const override {
    return {
        {kInput, {.display_name = "Layer Name or Table View"}},
        {kSelectionType,
         {.display_name = "Selection type",
          .kind = GPParameterKind::kOptional,
          .domain = MakeValueListDomain("NEW_SELECTION, ADD_TO_SELECTION, REMOVE_FROM_SELECTION, SUBSET_SELECTION, "
                                        "SWITCH_SELECTION, CLEAR_SELECTION")}},
        {kWhere, {.display_name = "Expression", .kind = GPParameterKind::kOptional}},
        {kLayer,
         {.display_name = "Updated Layer Or Table View",
          .direction = GPDirection::kOutput,
          .kind = GPParameterKind::kDerived}},
    };
  }

  static HRESULT Select(IArray& values) {
    const std::string type = GetTextValue(values, kSelectionType);
    // An empty type counts as NEW_SELECTION, and case does not matter. The other values of the
    // parameter's domain are known to the tool but answered with E_NOTIMPL, before any table is
    // opened.
    if (!type.empty() && !EqualsNoCase(type, "NEW_SELECTION")) {
      return Fail(E_NOTIMPL, "Only a new selection can be made; '{}' is not supported.", type);
    }
    const std::string where = GetTextValue(values, kWhere);
    RETURN_IF_FAILED(CheckWhereClause(where));
    TablePtr table;
    std::string earlier;
    // `earlier` receives the clause that comes with the input and is then dropped, because a new
    // selection replaces the old one. An input layer selected by "A = 1" with the expression "B =
    // 2" gives a view by "B = 2" alone.
    RETURN_IF_FAILED(OpenLayerParameter(GetTextValue(values, kInput), table, earlier));
    std::string name;
    RETURN_IF_FAILED(AddLayerView(*table, where, name));
    SetValue(values, kLayer, name);
    return S_OK;
  }
};

// Makes one polyline of the points of a layer or feature class, in the order of their object IDs, in a new feature
// class in the points' spatial reference.
class PointsToLine final : public StockTool {
 public:
  static constexpr std::string_view kName = "PointsToLine";

  PointsToLine() : StockTool(kName, "Join points into a line") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Join(values); }

  static constexpr ParameterPosition kInput{0, "Input_Features"};
  static constexpr ParameterPosition kOutput{1, "Output_Feature_Class"};

  std::vector<Parameter> Parameters() const override {
    return {
        {kInput, {.display_name = "Input Features"}},
        {kOutput, {.display_name = "Output Feature Class"}},
    };
  }

  static HRESULT Join(IArray& values) {
    TablePtr points;
    std::string where;
    RETURN_IF_FAILED(OpenLayerParameter(GetTextValue(values, kInput), points, where));
    if (points->GetGeometryDef().type != GeometryType::kPoint) {
      return Fail(E_INVALIDARG, "The features '{}' are not points.", points->Name());
    }
    // The clause that came with the input limits the points, so a layer from
    // SelectLayerByAttribute joins only its selected rows.
    QueryFilter filter{.where = where};
    std::vector<int64_t> object_ids;
    RETURN_IF_FAILED(points->SelectObjectIds(filter, object_ids));
    // This order becomes the order of the line's vertices, so it must not depend on how the query
    // returned the IDs.
    std::sort(object_ids.begin(), object_ids.end());
    std::string wkt;
    const int shape = points->ShapeIndex();
    Row row;
    for (const int64_t object_id : object_ids) {
      RETURN_IF_FAILED(points->GetRow(object_id, row));
      const auto* point = std::get_if<Geometry>(&row[shape]);
      // A row whose shape is null holds no `Geometry`, so `get_if` gives a null pointer. Such rows
      // and empty points add no vertex.
      if (!point || point->IsEmpty()) continue;
      const Envelope at = point->Extent();
      // A point's extent has no size, so its minimum corner is the point itself. 17 significant
      // digits bring a double back unchanged from text. The comma depends on the text so far and
      // not on the loop's position, so a skipped first row leaves no stray comma: (1, 2) and (3,
      // 4.5) give "1 2, 3 4.5".
      wkt += fmt::format("{}{:.17g} {:.17g}", wkt.empty() ? "" : ", ", at.xmin, at.ymin);
    }

    const FileSystemPath target(GetTextValue(values, kOutput));
    WorkspacePtr workspace;
    RETURN_IF_FAILED(Workspace::Open(target.Parent(), workspace));
    Field line_field{"Shape", FieldType::kGeometry};
    line_field.geometry = {GeometryType::kPolyline, points->GetGeometryDef().spatial_reference};
    TablePtr lines;
    RETURN_IF_FAILED(workspace->CreateTable(target.FileName(), {{"OBJECTID", FieldType::kOID}, line_field}, lines));
    // With no row or a single row selected, the tool succeeds and leaves the new feature class
    // empty.
    if (object_ids.size() < 2) return S_OK;
    Geometry line;
    RETURN_IF_FAILED(Geometry::FromWkt("LINESTRING (" + wkt + ")", line_field.geometry.spatial_reference, line));
    Row new_row = lines->NewRow();
    new_row[lines->ShapeIndex()] = line;
    return lines->InsertRow(new_row);
  }
};

// Copies the rows of a layer or table that a where clause keeps into a new feature class or table
// "<workspace>/<name>", with the same fields.
class FeatureClassToFeatureClass final : public StockTool {
 public:
  static constexpr std::string_view kName = "FeatureClassToFeatureClass";

  FeatureClassToFeatureClass() : StockTool(kName, "Copy features into a new feature class") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages&) override {
    return Copy(values, cancel);
  }

  static constexpr ParameterPosition kInput{0, "in_features"};
  static constexpr ParameterPosition kWorkspace{1, "out_path"};
  static constexpr ParameterPosition kOutputName{2, "out_name"};
  static constexpr ParameterPosition kWhere{3, "where_clause"};
  static constexpr ParameterPosition kOutput{4, "out_feature_class"};

  std::vector<Parameter> Parameters() const override {
    return {
        {kInput, {.display_name = "Input Features"}},
        {kWorkspace, {.display_name = "Output Location"}},
        {kOutputName, {.display_name = "Output Name"}},
        {kWhere, {.display_name = "Expression", .kind = GPParameterKind::kOptional}},
        {kOutput,
         {.display_name = "Output Feature Class",
          .direction = GPDirection::kOutput,
          .kind = GPParameterKind::kDerived}},
    };
  }

  static HRESULT Copy(IArray& values, ITrackCancel* cancel) {
    TablePtr source;
    std::string layer_where;
    RETURN_IF_FAILED(OpenLayerParameter(GetTextValue(values, kInput), source, layer_where));
    Conversion conversion{.cancel = cancel};
    // Unlike SelectLayerByAttribute, this keeps the clause that came with the input and puts it
    // into one filter with the tool's own expression.
    RETURN_IF_FAILED(CombineWhereClauses(layer_where, GetTextValue(values, kWhere), conversion.filter.where));
    WorkspacePtr workspace;
    // The path names the workspace itself here; the tools that take one whole output path open its
    // parent instead.
    RETURN_IF_FAILED(Workspace::Open(FileSystemPath(GetTextValue(values, kWorkspace)), workspace));
    ConversionResult result;
    RETURN_IF_FAILED(ConvertTable(*source, *workspace, GetTextValue(values, kOutputName), conversion, result));
    // The answered path is read from the table that the conversion made, not joined together from
    // the parameters.
    SetValue(values, kOutput, result.table->CatalogPath().Text());
    return S_OK;
  }
};

// No code here uses these objects by name: constructing them at static initialisation registers
// the tools, so a new tool needs an object of its own.
const StockToolRegistration<GPXtoFeatures> gpx_to_features;
const StockToolRegistration<SelectLayerByAttribute> select_layer_by_attribute;
const StockToolRegistration<PointsToLine> points_to_line;
const StockToolRegistration<FeatureClassToFeatureClass> feature_class_to_feature_class;

}  // namespace

}  // namespace zandrel
