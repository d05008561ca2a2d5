/*
 * Offers GDAL's file formats as a store, with the kind of workspace deciding how a table's name
 * becomes a path and what may be done. Opening and creating a table both go through TablePath and
 * hand out an OgrTable. Catalog items are keyed by kind and then by lower-case name; each call
 * reads the catalog file afresh, and each change writes it whole. OpenOgrStore makes a new
 * workspace where asked, but does not open an existing one.
 */
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/internal/ogr/ogr_table.h"

namespace zandrel {
namespace {

// A file geodatabase, a folder of shapefiles or text files, or a GeoJSON file. Only the first has a catalog, which is
// one JSON file in its folder.
class OgrStore final : public Store {
 public:
  OgrStore(WorkspaceKind kind, FileSystemPath path, bool read_only)
      : kind_(kind), path_(std::move(path)), read_only_(read_only) {}

  HRESULT ListTables(std::vector<DatasetName>& names) override {
    names.clear();
    if (kind_ == WorkspaceKind::kFileGeodatabase) return ListLayers(names);
    if (kind_ != WorkspaceKind::kGeoJson) return ListFiles(names);
    // The file is the single table, named by the file without its extension.
    names.push_back({path_.BaseName(), DatasetType::kFeatureClass});
    return S_OK;
  }

  HRESULT OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) override {
    FileSystemPath path;
    // Only the shapefile kind uses the answer of the probe: "roads" becomes roads.shp if that
    // exists, else roads.dbf. Whether the table itself exists is not checked here.
    RETURN_IF_FAILED(TablePath(name, (path_ / (name + ".shp")).Exists(), path));
    table = std::make_unique<OgrTable>(kind_, path, name, read_only_);
    return S_OK;
  }

  HRESULT CreateTable(const std::string& name, const Fields& fields, const CreateTableOptions& options,
                      std::unique_ptr<TableStore>& table) override {
    if (kind_ == WorkspaceKind::kGeoJson) return Fail(E_ACCESSDENIED, "'{}' can only be read.", path_.Text());
    if (read_only_) return RefuseChangeOfReadOnly(path_.Text());
    FileSystemPath path;
    // No file exists yet to tell the extension, so a geometry field among `fields` decides it.
    RETURN_IF_FAILED(TablePath(name, FindField(fields, FieldType::kGeometry) >= 0, path));
    GdalDataset dataset;
    // A geodatabase is one dataset of many layers and is opened for the new one; the other kinds
    // get a dataset for each table.
    RETURN_IF_FAILED(kind_ == WorkspaceKind::kFileGeodatabase
                         ? OpenDataset(kind_, path.Native(), Access::kUpdate, dataset)
                         : CreateDataset(kind_, path.Native(), dataset));
    OGRLayer* layer = nullptr;
    RETURN_IF_FAILED(
        CreateLayer(kind_, *dataset, kind_ == WorkspaceKind::kText ? path.BaseName() : name, fields, options, layer));
    // Closing the geodatabase writes the new layer out, and the table then starts with no dataset.
    // `layer` points into the dataset and must not be used from here on. The other kinds pass
    // theirs on still open.
    if (kind_ == WorkspaceKind::kFileGeodatabase) dataset.reset();
    table = std::make_unique<OgrTable>(kind_, path, name, false, std::move(dataset));
    return S_OK;
  }

  bool HasCatalog() const override { return kind_ == WorkspaceKind::kFileGeodatabase; }
  // An empty path stands for a store without a catalog.
  FileSystemPath LockFolder() const override { return HasCatalog() ? path_ : FileSystemPath(); }

  HRESULT ReadItems(ItemKind kind, std::vector<JsonObject>& items) override {
    JsonObject catalog;
    // Without a catalog this succeeds with an empty object, so the list comes back empty and not
    // as an error.
    RETURN_IF_FAILED(ReadCatalog(catalog));
    items.clear();
    for (const JsonMember& item : catalog[ItemKindName(kind)].Members()) items.push_back(item.value.Members());
    return S_OK;
  }

  HRESULT ReadItem(ItemKind kind, std::string_view name, JsonObject& item) override {
    JsonObject catalog;
    RETURN_IF_FAILED(ReadCatalog(catalog));
    // Names are lower-cased here as in ChangeItem; both must fold alike, or an item written would
    // not be found.
    const JsonValue& found = catalog[ItemKindName(kind)][ToLower(name)];
    item = found.Members();
    // S_FALSE tells an absent item from an empty one, yet passes FAILED as a success.
    return found.IsNull() ? S_FALSE : S_OK;
  }

  HRESULT WriteItem(ItemKind kind, std::string_view name, const JsonObject& item) override {
    return ChangeItem(kind, name, &item);
  }

  HRESULT DeleteItem(ItemKind kind, std::string_view name) override { return ChangeItem(kind, name, nullptr); }

 private:
  FileSystemPath CatalogFile() const { return path_ / "catalog.json"; }

  HRESULT ReadCatalog(JsonObject& catalog) const {
    return HasCatalog() && CatalogFile().Exists() ? JsonObject::ReadFile(CatalogFile(), catalog) : S_OK;
  }

  // Writes the item, or removes it when `item` is null. A store without a catalog answers S_FALSE
  // and changes nothing.
  HRESULT ChangeItem(ItemKind kind, std::string_view name, const JsonObject* item) const {
    if (read_only_) return RefuseChangeOfReadOnly(path_.Text());
    if (!HasCatalog()) return S_FALSE;
    File lock;
    RETURN_IF_FAILED(lock.Open(path_ / "catalog.json.lock", File::Mode::kOpenOrCreate));
    // The catalog must be read after the lock is held: two writers that both started from the old
    // text would lose one of the changes. The lock is a file of its own, so rewriting the catalog
    // does not touch it, and it stays in scope past the write.
    RETURN_IF_FAILED(lock.Lock(File::LockKind::kExclusive));
    JsonObject catalog;
    RETURN_IF_FAILED(ReadCatalog(catalog));
    JsonObject items = catalog[ItemKindName(kind)].Members();
    item ? items.Set(ToLower(name), *item) : items.Remove(ToLower(name));
    // The members were copied out, so the changed copy has to be put back; the items of other
    // kinds stay as read.
    catalog.Set(ItemKindName(kind), items);
    return CatalogFile().Write(catalog.ToString(JsonStyle::kIndented));
  }

  // A text table's name already has its extension, and a shapefile's gets one here. For the other
  // kinds the path is the workspace itself, and the name tells the layer.
  HRESULT TablePath(const std::string& name, bool has_shapes, FileSystemPath& path) const {
    if (kind_ == WorkspaceKind::kText) return path_.Child(name, path);
    if (kind_ == WorkspaceKind::kShapefile) return path_.Child(name + (has_shapes ? ".shp" : ".dbf"), path);
    path = path_;
    return S_OK;
  }

  HRESULT ListLayers(std::vector<DatasetName>& names) const {
    GdalDataset dataset;
    // GDAL opens a geodatabase that has no table yet only for writing.
    if (FAILED(OpenDataset(kind_, path_.Native(), Access::kRead, dataset))) {
      RETURN_IF_FAILED(OpenDataset(kind_, path_.Native(), Access::kUpdate, dataset));
    }
    for (OGRLayer* layer : dataset->GetLayers()) {
      // A layer without a geometry type is a plain table.
      names.push_back(
          {layer->GetName(), layer->GetGeomType() == wkbNone ? DatasetType::kTable : DatasetType::kFeatureClass});
    }
    return S_OK;
  }

  HRESULT ListFiles(std::vector<DatasetName>& names) const {
    std::vector<FileSystemPath> files;
    RETURN_IF_FAILED(path_.List(files));
    for (const FileSystemPath& file : files) {
      if (kind_ == WorkspaceKind::kText) {
        // Listed with its extension, because TablePath takes the name of a text table as it is.
        if (file.HasExtension(".csv")) names.push_back({file.FileName(), DatasetType::kTable});
      } else if (file.HasExtension(".shp")) {
        names.push_back({file.BaseName(), DatasetType::kFeatureClass});
      } else if (file.HasExtension(".dbf") && !file.WithExtension(".shp").Exists()) {
        // A .dbf beside a .shp of the same name holds that shapefile's attributes; listing it too
        // would give the name twice.
        names.push_back({file.BaseName(), DatasetType::kTable});
      }
    }
    return S_OK;
  }

  WorkspaceKind kind_;
  FileSystemPath path_;
  bool read_only_;
};

}  // namespace

HRESULT OpenOgrStore(WorkspaceKind kind, const FileSystemPath& path, bool create, bool read_only,
                     std::unique_ptr<Store>& store) {
  if (create && kind == WorkspaceKind::kFileGeodatabase) {
    GdalDataset dataset;
    RETURN_IF_FAILED(CreateDataset(kind, path.Native(), dataset));
  } else if (create) {
    if (kind == WorkspaceKind::kGeoJson) return Fail(E_NOTIMPL, "A GeoJSON workspace can only be read.");
    // For shapefiles and text files the workspace is just the folder, so making it is all that
    // creation needs.
    RETURN_IF_FAILED(path.CreateDirectories());
  }
  store = std::make_unique<OgrStore>(kind, path, read_only);
  return S_OK;
}

}  // namespace zandrel
