/*
 * Reads and changes one table of a file-based format through GDAL, turning its layer, field
 * definitions and features into the model's Fields and Rows. The table holds an idle_ dataset for
 * reading and a writable_ one for changes, and opening it for either closes the dataset that it
 * holds for the other. A Reader or a Writer moves the dataset out of the table for as long as it
 * lives, so the table must outlive both. The counter writes_ tells a Reader at its end whether its
 * dataset may go back into idle_ or has been overtaken by a change. Single changes go through
 * Modify, which opens, changes and closes in one call.
 */
#include "platform/geodatabase/internal/ogr/ogr_table.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/internal/ogr/ogr_rows.h"
#include "platform/geodatabase/internal/sql_dialect.h"

namespace zandrel {
namespace {

// The name of the object ID or the shape, which most formats leave unnamed.
std::string NameOr(const char* name, std::string fallback, const Fields& columns) {
  // The name must not be null, only empty. The fallback grows until no column bears it: where the
  // columns hold both 'FID' and 'FID_', the object ID becomes 'FID__'.
  if (*name) return name;
  while (FindField(columns, fallback) >= 0) fallback += '_';
  return fallback;
}

// GDAL 3.6 moves a row that has grown into free space that may be too small, and so overwrites the row after it.
// Without its lists of free space, it appends the row.
HRESULT ForgetFreeSpace(const FileSystemPath& file_geodatabase) {
  std::vector<FileSystemPath> lists;
  RETURN_IF_FAILED(file_geodatabase.List(lists, "*.freelist"));
  for (const FileSystemPath& list : lists) RETURN_IF_FAILED(list.Delete());
  return S_OK;
}

}  // namespace

// GDAL would evaluate a where clause inside one call that reads up to the next row that meets it, and that nobody can
// stop: over many rows, or with a clause of many terms, that call takes minutes. So the clause is evaluated here, a
// row at a time, and the reading stops once whoever reads has gone, which is asked at each row: GDAL takes some tenths
// of a second for one row of a long clause.
class OgrTable::RowFilter {
 public:
  // An empty clause lets every row through.
  HRESULT Compile(OGRLayer& layer, std::string_view where) {
    const std::string filter = TranslateSql(where, SqlDialect::kOgr);
    if (filter.empty()) return S_OK;
    query_ = std::make_unique<OGRFeatureQuery>();
    // The query is compiled against this layer's definition, so Next must be given features of the
    // same layer.
    if (query_->Compile(&layer, filter.c_str()) == OGRERR_NONE) return S_OK;
    // Without the reset, IsEmpty would report a usable clause. The caller has to stop at the
    // failure all the same, since a filter without a query lets every row through.
    query_.reset();
    return FailFromGdal("Cannot use the where clause", GDB_E_INVALID_SQL);
  }

  bool IsEmpty() const { return !query_; }

  // The layer's next row that meets the clause; none at the end.
  HRESULT Next(OGRLayer& layer, OGRFeatureUniquePtr& found) {
    // Cleared first, so that the end of the layer and an abandoned reading both leave the caller
    // without a row, and not with the one before.
    found.reset();
    while (OGRFeatureUniquePtr feature{layer.GetNextFeature()}) {
      if (AbandonScope::IsAbandoned()) {
        return Fail(E_ABORT, "The reading of '{}' stopped: whoever asked for it has gone.", layer.GetName());
      }
      if (!query_ || query_->Evaluate(feature.get())) {
        found = std::move(feature);
        return S_OK;
      }
    }
    return S_OK;
  }

 private:
  std::unique_ptr<OGRFeatureQuery> query_;
};

class OgrTable::Reader final : public RowReader {
 public:
  // Taking idle_ out of the table gives this reader a cursor and a filter of its own: a second
  // reader opened meanwhile finds idle_ empty and opens another dataset. The layer reference stays
  // good, because the move hands over the pointer and leaves the dataset where it is.
  Reader(OgrTable& table, OGRLayer& layer, const Fields& fields, const Scan& scan, RowFilter filter)
      : table_(table),
        dataset_(std::move(table.idle_)),
        writes_(table.writes_),
        layer_(layer),
        mapper_(fields, layer, table.kind_),
        scan_(scan),
        filter_(std::move(filter)) {
    if (!scan.area.IsEmpty())
      layer.SetSpatialFilterRect(scan.area.xmin, scan.area.ymin, scan.area.xmax, scan.area.ymax);
    // A dataset taken from idle_ may have been read part of the way by an earlier reader.
    layer.ResetReading();
  }

  ~Reader() override {
    // The dataset goes back only if the table was not opened for writing since. A reader made at
    // writes_ 3 that ends at writes_ 4 keeps its dataset, which closes with it, so that no later
    // reader gets rows from before the change.
    if (writes_ == table_.writes_) table_.idle_ = std::move(dataset_);
  }

  HRESULT Next(Row& row) override {
    // GDAL returns no feature both at the end and on an error, and only its last error tells them
    // apart below. An error left from earlier work would turn a plain end into a failure.
    CPLErrorReset();
    OGRFeatureUniquePtr feature;
    // IDs without a clause are fetched one by one, in the order of the list, and an ID listed
    // twice gives its row twice. With a clause the layer is scanned in its own order and the IDs
    // only sift the rows, so a row comes once. A list that is present but empty gives no rows.
    if (scan_.object_ids && scan_.where.empty()) {
      feature = NextListed();
    } else {
      RETURN_IF_FAILED(NextMatching(feature));
    }
    if (feature) {
      mapper_.Read(*feature, scan_.fetch, row);
      return S_OK;
    }
    // GDAL reports an error when a where clause compares a null date, though it rightly leaves the row out.
    if (CPLGetLastErrorType() < CE_Failure || Contains(CPLGetLastErrorMsg(), "parse date ''")) return S_FALSE;
    return FailFromGdal(fmt::format("Cannot read the table '{}'", table_.name_));
  }

 private:
  OGRFeatureUniquePtr NextListed() {
    while (position_ < scan_.object_ids->size()) {
      if (OGRFeature* feature = layer_.GetFeature((*scan_.object_ids)[position_++]))
        return OGRFeatureUniquePtr(feature);
      // Left standing, it would make Next fail once the list runs out.
      CPLErrorReset();  // Some drivers report an absent row as an error.
    }
    return nullptr;
  }

  HRESULT NextMatching(OGRFeatureUniquePtr& feature) {
    const auto& ids = scan_.object_ids;
    // The binary search needs the IDs in ascending order; in an unsorted list it would miss rows.
    // The loop ends at a row that is listed, at any row when there is no list, or at the end of
    // the layer.
    do {
      RETURN_IF_FAILED(filter_.Next(layer_, feature));
    } while (feature && ids && !std::binary_search(ids->begin(), ids->end(), feature->GetFID()));
    return S_OK;
  }

  OgrTable& table_;
  // Declared before the mapper and the filter, and so destroyed after them, since both were made
  // for a layer that this dataset owns.
  GdalDataset dataset_;
  int writes_;
  OGRLayer& layer_;
  FeatureMapper mapper_;
  Scan scan_;
  RowFilter filter_;
  size_t position_ = 0;
};

class OgrTable::Writer final : public RowWriter {
 public:
  // One feature, made from the layer's definition, serves all the rows that this writer creates.
  Writer(OgrTable& table, OGRLayer& layer, const Fields& fields)
      : table_(table),
        dataset_(std::move(table.writable_)),
        layer_(layer),
        mapper_(fields, layer, table.kind_),
        feature_(std::make_unique<OGRFeature>(layer.GetLayerDefn())) {}

  ~Writer() override { Close(); }

  HRESULT Write(Row& row) override { return mapper_.Write(row, *feature_, layer_, &OGRLayer::CreateFeature); }

  HRESULT Finish() override {
    CPLErrorReset();
    // Drivers may hold rows back until the dataset closes, so a failure to store them can first
    // show here. The errors are cleared beforehand so that only those of closing count. A writer
    // destroyed without Finish closes its dataset too, but reports nothing.
    Close();
    if (CPLGetLastErrorType() < CE_Failure) return S_OK;
    return FailFromGdal(fmt::format("Cannot write the table '{}'", table_.name_));
  }

 private:
  void Close() {
    // The feature refers to the layer's definition and has to go before the dataset that owns the
    // layer.
    feature_.reset();
    dataset_.reset();
    // A reader that began and ended while the writer was open may have put back a dataset that
    // lacks the last rows. Raising the counter does the same for readers still open. Close runs
    // again in the destructor after Finish, which at worst costs a later reader a new opening.
    table_.idle_.reset();
    ++table_.writes_;
  }

  OgrTable& table_;
  GdalDataset dataset_;
  OGRLayer& layer_;
  FeatureMapper mapper_;
  std::unique_ptr<OGRFeature> feature_;
};

// A dataset passed in as created stays open in writable_, and the first change uses it instead of
// opening the file again. It may be null.
OgrTable::OgrTable(WorkspaceKind kind, FileSystemPath path, std::string name, bool read_only, GdalDataset created)
    : kind_(kind),
      path_(std::move(path)),
      name_(std::move(name)),
      read_only_(read_only),
      writable_(std::move(created)) {}

HRESULT OgrTable::Open(Access access, GdalDataset& dataset, OGRLayer*& layer) const {
  // A dataset that is already open is used as it is, and the access asked for is not compared with
  // its own. Callers therefore pass idle_ only for reading and writable_ only for updating.
  if (!dataset) RETURN_IF_FAILED(OpenDataset(kind_, path_.Native(), access, dataset));
  // A file geodatabase holds many tables, so the name picks one. In the other formats the first
  // layer is the table, whatever GDAL calls it.
  layer = kind_ == WorkspaceKind::kFileGeodatabase ? dataset->GetLayerByName(name_.c_str()) : dataset->GetLayer(0);
  return layer ? S_OK : Fail(GDB_E_DATASET_NOT_FOUND, "'{}' holds no table '{}'.", path_.Text(), name_);
}

HRESULT OgrTable::OpenForReading(OGRLayer*& layer) {
  // Closing the writable dataset makes GDAL write out what it still holds, before the file is read
  // through another one.
  writable_.reset();
  RETURN_IF_FAILED(Open(Access::kRead, idle_, layer));
  // A dataset that a Reader gave back still carries the rectangle of its scan, which would hide
  // rows from the next reading or count.
  layer->SetSpatialFilter(nullptr);
  return S_OK;
}

HRESULT OgrTable::OpenForWriting(OGRLayer*& layer) {
  if (kind_ == WorkspaceKind::kGeoJson) return Fail(E_ACCESSDENIED, "'{}' can only be read.", path_.Text());
  if (read_only_) return RefuseChangeOfReadOnly(path_.Text());
  // Both refusals come before this point, so a refused change leaves the idle dataset in place.
  idle_.reset();
  ++writes_;
  return Open(Access::kUpdate, writable_, layer);
}

template <class Change>
HRESULT OgrTable::Modify(std::string_view action, Change change) {
  OGRLayer* layer = nullptr;
  RETURN_IF_FAILED(OpenForWriting(layer));
  const OGRErr error = change(*layer);
  // The message is made before the dataset closes, as closing could replace GDAL's last error.
  // After the close, the layer that the change was given no longer exists.
  const HRESULT hr = error == OGRERR_NONE ? S_OK : FailFromGdal(fmt::format("Cannot {} '{}'", action, name_));
  writable_.reset();
  return hr;
}

HRESULT OgrTable::ReadFields(Fields& fields) {
  OGRLayer* layer = nullptr;
  // Reading through a writable dataset that is still open spares a newly created one from being
  // closed before its first rows are written.
  RETURN_IF_FAILED(writable_ ? OpenForWriting(layer) : OpenForReading(layer));
  Fields columns;
  for (int i = 0; i < layer->GetLayerDefn()->GetFieldCount(); ++i) {
    columns.push_back(FromOgr(kind_, *layer->GetLayerDefn()->GetFieldDefn(i)));
    // A file geodatabase and a shapefile hold their text columns' widths; the other formats widen a column as they
    // write.
    if (kind_ != WorkspaceKind::kFileGeodatabase && kind_ != WorkspaceKind::kShapefile) columns.back().length = 0;
  }

  // A text format may list the column that it takes its IDs from.
  const char* id_column = FindField(columns, layer->GetFIDColumn()) < 0 ? layer->GetFIDColumn() : "";
  // The object ID comes first, then the shape, then the columns. An ID column that is also listed
  // counts as unnamed here, so its name does not appear twice: with a listed 'id', the fields
  // begin with 'FID' and 'id' stays an ordinary column.
  fields = {{.name = NameOr(id_column, "FID", columns),
             .type = FieldType::kOID,
             .nullable = false,
             .editable = false,
             .required = true}};
  // Text tables show no shape, just as CreateLayer gives them none. A layer of unknown geometry
  // type does get the field, with the type kNull.
  if (layer->GetGeomType() != wkbNone && kind_ != WorkspaceKind::kText) {
    fields.push_back({.name = NameOr(layer->GetGeometryColumn(), "Shape", columns),
                      .type = FieldType::kGeometry,
                      .required = true,
                      .geometry = FromOgr(layer->GetGeomType(), layer->GetSpatialRef())});
  }
  fields.insert(fields.end(), columns.begin(), columns.end());
  return S_OK;
}

HRESULT OgrTable::GetExtent(Envelope& extent) {
  OGRLayer* layer = nullptr;
  RETURN_IF_FAILED(OpenForReading(layer));
  OGREnvelope bounds;
  // Without force, GDAL answers -1 when counting would need a scan. That is not 0, so the extent
  // is still asked for, and only a table known to be empty skips it.
  const bool known = layer->GetFeatureCount(FALSE) != 0 && layer->GetExtent(&bounds) == OGRERR_NONE;
  extent = known ? Envelope{bounds.MinX, bounds.MinY, bounds.MaxX, bounds.MaxY} : Envelope{};
  return S_OK;
}

HRESULT OgrTable::OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) {
  if (!scan.order_by.empty()) return Fail(E_NOTIMPL, "The rows of '{}' cannot be sorted.", path_.Text());
  OGRLayer* layer = nullptr;
  RETURN_IF_FAILED(OpenForReading(layer));
  RowFilter filter;
  // Compiled before the Reader exists, so that after a bad clause the dataset is still in idle_
  // for the next call.
  RETURN_IF_FAILED(filter.Compile(*layer, scan.where));
  reader = std::make_unique<Reader>(*this, *layer, fields, scan, std::move(filter));
  return S_OK;
}

HRESULT OgrTable::Count(std::string_view where, int64_t& count) {
  OGRLayer* layer = nullptr;
  RETURN_IF_FAILED(OpenForReading(layer));
  RowFilter filter;
  RETURN_IF_FAILED(filter.Compile(*layer, where));
  // Without a clause GDAL counts, often without reading the rows, and a negative count means
  // failure. With one, the rows are read and tested here.
  if (filter.IsEmpty()) {
    count = layer->GetFeatureCount();
    return count >= 0 ? S_OK : FailFromGdal(fmt::format("Cannot count the rows of '{}'", name_));
  }
  count = 0;
  layer->ResetReading();
  OGRFeatureUniquePtr feature;
  do {
    RETURN_IF_FAILED(filter.Next(*layer, feature));
    if (feature) ++count;
  } while (feature);
  return S_OK;
}

HRESULT OgrTable::Evaluate(int64_t, std::string_view, FieldValue&) {
  return Fail(E_NOTIMPL, "'{}' is not a database, and cannot calculate values.", path_.Text());
}

HRESULT OgrTable::OpenWriter(const Fields& fields, std::unique_ptr<RowWriter>& writer) {
  OGRLayer* layer = nullptr;
  RETURN_IF_FAILED(OpenForWriting(layer));
  writer = std::make_unique<Writer>(*this, *layer, fields);
  return S_OK;
}

HRESULT OgrTable::UpdateRow(const Fields& fields, const Row& row) {
  if (kind_ == WorkspaceKind::kFileGeodatabase) RETURN_IF_FAILED(ForgetFreeSpace(path_));
  return Modify("update a row of", [&](OGRLayer& layer) {
    OGRFeature feature(layer.GetLayerDefn());
    // The mapper takes a row that is not const, so it works on a copy of the caller's.
    Row values = row;
    const HRESULT hr = FeatureMapper(fields, layer, kind_).Write(values, feature, layer, &OGRLayer::SetFeature);
    return FAILED(hr) ? OGRERR_FAILURE : OGRERR_NONE;
  });
}

HRESULT OgrTable::DeleteRow(int64_t object_id) {
  // The rows after it would move up, and the IDs that a caller holds would name other rows.
  if (kind_ == WorkspaceKind::kShapefile || kind_ == WorkspaceKind::kText) {
    return Fail(E_NOTIMPL, "Rows cannot be deleted from '{}', whose object IDs are only positions.", path_.Text());
  }
  return Modify("delete a row of", [&](OGRLayer& layer) { return layer.DeleteFeature(object_id); });
}

HRESULT OgrTable::AddField(const Field& field) {
  return Modify("add a field to", [&](OGRLayer& layer) {
    // CreateOgrField answers S_FALSE for a binary field in a shapefile, which it leaves out.
    // CreateLayer goes on past that, but here the one field asked for was not made, so it counts
    // as a failure.
    return CreateOgrField(kind_, layer, field) == S_OK ? OGRERR_NONE : OGRERR_FAILURE;
  });
}

HRESULT OgrTable::DeleteField(const std::string& name) {
  return Modify("delete a field of",
                [&](OGRLayer& layer) { return layer.DeleteField(layer.FindFieldIndex(name.c_str(), TRUE)); });
}

HRESULT OgrTable::RenameField(const std::string& name, const std::string& new_name) {
  return Modify("rename a field of", [&](OGRLayer& layer) {
    // Only the name is taken from this definition, because of the flag below; the string type is
    // never applied to the field.
    OGRFieldDefn renamed(new_name.c_str(), OFTString);
    return layer.AlterFieldDefn(layer.FindFieldIndex(name.c_str(), TRUE), &renamed, ALTER_NAME_FLAG);
  });
}

HRESULT OgrTable::FailOnIndexes() const {
  return Fail(E_NOTIMPL, "'{}' is not a database, so its indexes cannot be changed.", path_.Text());
}

HRESULT OgrTable::GetIndexes(std::vector<Index>& indexes) {
  // Having no indexes is an answer and not an error, so listing succeeds where the changes below
  // fail.
  indexes.clear();
  return S_OK;
}

HRESULT OgrTable::AddIndex(const Index&) { return FailOnIndexes(); }
HRESULT OgrTable::DeleteIndex(const Index&) { return FailOnIndexes(); }
HRESULT OgrTable::RebuildSpatialIndex() { return FailOnIndexes(); }

FileSystemPath OgrTable::MetadataPath() const {
  // The table 'roads' in 'city.gdb' has its metadata in 'city.gdb/roads.xml', and the shapefile
  // 'roads.shp' in 'roads.shp.xml'.
  return kind_ == WorkspaceKind::kFileGeodatabase ? path_ / (name_ + ".xml") : FileSystemPath(path_.Text() + ".xml");
}

HRESULT OgrTable::GetMetadata(std::string& xml) {
  xml.clear();
  // A table without metadata gives an empty text and succeeds, which matches SetMetadata, where an
  // empty text deletes the file.
  return MetadataPath().Exists() ? MetadataPath().Read(xml) : S_OK;
}

HRESULT OgrTable::SetMetadata(std::string_view xml) {
  if (read_only_) return RefuseChangeOfReadOnly(path_.Text());
  return xml.empty() ? MetadataPath().Delete() : MetadataPath().Write(xml);
}

HRESULT OgrTable::Drop() {
  OGRLayer* layer = nullptr;
  // Opening refuses read-only tables and GeoJSON, and finds out whether the table exists, before
  // anything is deleted.
  RETURN_IF_FAILED(OpenForWriting(layer));
  if (kind_ == WorkspaceKind::kFileGeodatabase) RETURN_IF_FAILED(DeleteLayer(*writable_, name_));
  // Closed before its files go, so that GDAL does not write to them afterwards.
  writable_.reset();
  RETURN_IF_FAILED(MetadataPath().Delete());

  if (kind_ == WorkspaceKind::kText) return path_.Delete();
  if (kind_ == WorkspaceKind::kShapefile) {
    // Several of these files are optional, such as the spatial indexes, so the loop relies on
    // Delete accepting a file that is not there.
    for (const char* extension : {".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx"}) {
      RETURN_IF_FAILED(path_.WithExtension(extension).Delete());
    }
  }
  return S_OK;
}

}  // namespace zandrel
