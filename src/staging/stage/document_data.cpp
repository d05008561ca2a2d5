/*
 * Finds the data behind a document's layers and tables and writes it into a service manifest, as
 * references to where it lies or as copies below a staging folder. `Record` walks the maps and
 * hands every layer to one `DocumentData`, which records a referenced dataset at once but only
 * plans a copied one. The planned copies run after the walk, so that all datasets taken from one
 * workspace go into one copy; rasters are copied during the walk. The results wait in
 * `DocumentData` and go into the manifest last, when nothing can fail any more.
 */
#include "staging/stage/document_data.h"

#include <algorithm>
#include <map>
#include <set>

#include "module/display_texts.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/raster/raster_copy.h"

namespace zandrel::staging {
namespace {

// The sync replica of a mobile geodatabase, written into its copy with the names of the copied tables. One that holds a
// table that was not copied stays behind, since it could not synchronize.
HRESULT CarrySyncReplica(Workspace& source, const ReplicaDescription& copied, Workspace& target) {
  Replica replica;
  const HRESULT found = ReadSyncReplica(source, replica);
  // Any result but S_OK ends here, success codes too, so a replica is written only after one was
  // really read.
  if (found != S_OK) return found;
  for (ReplicaLayer& layer : replica.layers) {
    const auto copy = std::ranges::find_if(
        copied.datasets, [&](const ReplicaDataset& dataset) { return IsSameDataset(dataset.name, layer.dataset); });
    // S_FALSE is a success code: the caller's RETURN_IF_FAILED lets it pass, and the copy stands
    // without a replica. Nothing has been written to the target yet, only the local `replica` has
    // changed.
    if (copy == copied.datasets.end()) return S_FALSE;
    layer.dataset = target.QualifyName(copy->target_name);
  }
  return WriteSyncReplica(target, replica);
}

// The data of a document, gathered before any of it goes into the manifest.
class DocumentData {
 public:
  // Without a consolidation, all is by reference.
  DocumentData(std::vector<std::string>& dataset_ids, const Consolidation* consolidation = nullptr)
      : dataset_ids_(dataset_ids), consolidation_(consolidation) {}

  // A layer that is to point at a copy is changed only when the copy is made.
  HRESULT Collect(Layer& layer) {
    // Only the children of a group are looked at, to any depth; the group's own connection is not.
    if (layer.type == LayerType::kGroup) {
      for (Layer& child : layer.layers) RETURN_IF_FAILED(Collect(child));
      return S_OK;
    }
    // Each source of a layer over several is data of its own.
    for (DataConnection& source : layer.sources) RETURN_IF_FAILED(Collect(layer.type, source));
    // A layer with several sources may leave its own connection empty, which the overload below
    // takes as nothing to do.
    return Collect(layer.type, layer.data);
  }

  // Decides what becomes of one connection. A raster is judged by its path alone and recorded as a
  // file or folder; anything else is opened as a workspace and recorded by dataset.
  HRESULT Collect(LayerType type, DataConnection& data) {
    if (data.connection_string.empty() && data.path.IsEmpty()) return S_OK;
    if (type == LayerType::kRaster) {
      if (!Copies({.path = data.path})) return AddFile(data.path);
      return CopyRasterOf(data);
    }
    WorkspacePtr workspace;
    RETURN_IF_FAILED(OpenWorkspace(data, workspace));
    // The workspace is open by now even if its data stays in place, since `AddDataset` asks it for
    // the dataset's full name and type.
    if (!Copies({.path = workspace->Path(), .connection_string = data.connection_string})) {
      return AddDataset(data, workspace);
    }
    return PlanCopy(data, workspace);
  }

  // Copies what `Collect` planned to, a workspace at a time, and records the copies.
  HRESULT CopyPlanned() {
    // To be called after the last `Collect`: a dataset planned later for a workspace that is
    // already copied would be missing from its copy.
    for (PlannedCopy& copy : copies_) RETURN_IF_FAILED(Copy(copy));
    return S_OK;
  }

  // Empties this object, so it can be called once. Going by `order_` gives the databases in the
  // order they were recorded, where the map alone would give them sorted by key. With a
  // consolidation, the referenced ones come before the copied ones, which are recorded only by
  // `Copy`.
  void MoveInto(ServiceManifest& manifest) {
    for (const std::string& key : order_) manifest.databases.push_back(std::move(databases_.at(key)));
    for (FileElement& file : files_) manifest.files.push_back(std::move(file));
    for (FileElement& folder : folders_) manifest.folders.push_back(std::move(folder));
  }

 private:
  HRESULT OpenWorkspace(const DataConnection& data, WorkspacePtr& workspace) {
    // A connection string wins over a path if both are given. `Copy` relies on this when it points
    // a layer at its copy.
    const HRESULT hr = data.connection_string.empty() ? Workspace::Open(data.path, workspace)
                                                      : Workspace::OpenFromString(data.connection_string, workspace);
    if (FAILED(hr)) {
      // The caller gets E_FAIL whatever went wrong; the original failure survives only in the
      // text.
      return Fail(E_FAIL, "The workspace of '{}' cannot be opened: {}", WorkspaceText(data), DescribeFailure(hr));
    }
    return S_OK;
  }

  // Never the connection string, which may hold a password.
  static std::string WorkspaceText(const DataConnection& data) {
    return data.connection_string.empty() ? data.path.Text() : "an enterprise geodatabase";
  }

  // Records a dataset that stays where it is, below the element of its workspace.
  HRESULT AddDataset(const DataConnection& data, const WorkspacePtr& workspace) {
    DatabaseElement* database = nullptr;
    RETURN_IF_FAILED(FindOrAddDatabase(data, *workspace, database));

    const DatasetName found = FindDataset(data, *workspace);
    DatasetElement dataset;
    dataset.catalog_path = database->catalog_path + "/" + found.name;
    // Several layers may use one table. It is recorded once, and as the identifier is made only
    // after this check, `dataset_ids_` gets no second one for it.
    if (database->HasDataset(dataset.catalog_path)) return S_OK;
    dataset.id = NewElementId();
    dataset.name = ZandrelHelper::GetDatasetDisplayName(found.name, workspace.get(), false);
    dataset.in_package_name = dataset.name;
    dataset.type = static_cast<int>(found.type);
    dataset_ids_.push_back(dataset.id);
    database->datasets.push_back(std::move(dataset));
    return S_OK;
  }

  // Never fails: a dataset that the workspace does not find, or finds without a name, keeps the
  // name that was asked for, so that it is still recorded.
  static DatasetName FindDataset(const DataConnection& data, Workspace& workspace) {
    DatasetName found;
    // A connection to a single file may name no dataset, and the table is then named after the
    // file: "roads.shp" gives "roads", while "roads.csv" in a text workspace stays "roads.csv".
    const std::string name = data.dataset.empty() ? TableOfFile(data.path, workspace.Kind()) : data.dataset;
    if (FAILED(workspace.FindDataset(name, DatasetType::kAny, found)) || found.name.empty()) found.name = name;
    return found;
  }

  // A text file's table is named with its extension, a shapefile's or GeoJSON file's without.
  static std::string TableOfFile(const FileSystemPath& path, WorkspaceKind kind) {
    return kind == WorkspaceKind::kText ? path.FileName() : path.BaseName();
  }

  // Gives the one element of a workspace, made on first use. The pointer goes into a std::map,
  // whose entries do not move when others are added, so it holds until `MoveInto`.
  HRESULT FindOrAddDatabase(const DataConnection& data, const Workspace& workspace, DatabaseElement*& element) {
    std::string connection_string = SecuredConnectionString(data.connection_string);
    // A workspace opened by path has no connection string, so one is made from the path:
    // "DATABASE=" and the path's text.
    if (connection_string.empty()) connection_string = "DATABASE=" + workspace.Path().Text();
    const std::string key = WorkspaceKey(data, workspace);
    if (const auto found = databases_.find(key); found != databases_.end()) {
      element = &found->second;
      return S_OK;
    }
    DatabaseElement database;
    database.id = NewElementId();
    // A new element starts by reference, with its target the same as its source. `Copy` overwrites
    // the target's side afterwards and leaves the source's side, which tells where the data came
    // from.
    database.by_reference = true;
    database.catalog_path = data.connection_string.empty() ? workspace.Path().Text() : connection_string;
    ZandrelHelper::GetWorkspaceDisplayPath(workspace.Path().Text(), database.name);
    database.in_package_name = database.name;
    database.source_factory = WorkspaceFactoryProgID(workspace.Kind());
    database.source_connection_string = connection_string;
    database.target_factory = database.source_factory;
    database.target_connection_string = connection_string;
    // `order_` and `databases_` get each key together; `MoveInto` looks up every key of the one in
    // the other.
    order_.push_back(key);
    element = &databases_.emplace(key, std::move(database)).first->second;
    return S_OK;
  }

  // Records a raster's file or folder, by reference if `copy` is empty. The catalog path is the
  // source's in both cases; only a copy gets a relative path and is marked as staged.
  HRESULT AddFile(const FileSystemPath& path, const FileSystemPath& copy = {}) {
    std::vector<FileElement>& list = path.IsDirectory() ? folders_ : files_;
    for (const FileElement& known : list) {
      // S_FALSE means that it is already listed. It passes RETURN_IF_FAILED, so a second layer
      // over the same raster is no error.
      if (known.catalog_path == path.Text()) return S_FALSE;
    }
    FileElement element;
    element.id = NewElementId();
    element.name = path.FileName();
    element.catalog_path = path.Text();
    element.in_package_name = element.name;
    if (!copy.IsEmpty()) {
      RETURN_IF_FAILED(PathInStagingFolder(copy, element.relative_path));
      element.in_package_name = copy.FileName();
      element.not_staged = false;
    }
    list.push_back(std::move(element));
    return S_OK;
  }

  // Copying.

  // The datasets of one workspace that are copied, and the layers that are to point at them.
  struct PlannedCopy {
    // As `WorkspaceKey` makes it; `PlanCopy` finds the workspace's plan by it.
    std::string key;
    WorkspacePtr source;
    DataConnection connection;  // Of the first layer.
    ReplicaDescription description;
    // The pointers go into the document's own layers, so no layer may be added, removed or moved
    // until `Copy` has written through them. The dataset is held by index because `datasets` may
    // reallocate as it grows.
    std::vector<std::pair<DataConnection*, size_t>> layers;  // With the index of their dataset in `description`.
  };

  // False without a consolidation. The methods that read `consolidation_` without a check are
  // reached only after this has returned true.
  bool Copies(const WorkspaceLocation& workspace) const {
    return consolidation_ && !DataStoreHelper::Get().IsRegistered(workspace);
  }

  HRESULT PathInStagingFolder(const FileSystemPath& path, std::string& relative) const {
    const FileSystemPath& folder = consolidation_->staging_folder;
    if (!path.IsWithin(folder) || path == folder) {
      return Fail(E_FAIL, "'{}' is not in the staging folder '{}'.", path.Text(), folder.Text());
    }
    // Cuts off the folder and the separator after it, which the 1 stands for: a folder "C:\stage"
    // of 8 characters and "C:\stage\p310\roads.gdb" give "p310\roads.gdb", cut at 9. The folder
    // itself was refused above, as nothing would be left of it.
    relative = path.Text().substr(folder.Text().size() + 1);
    return S_OK;
  }

  FileSystemPath InPackageFolder() const { return consolidation_->staging_folder / consolidation_->in_package_folder; }

  // A name in the in-package folder that nothing has taken yet: "roads.gdb", "roads_1.gdb".
  FileSystemPath FreePath(std::string_view base, std::string_view extension) {
    std::string name = fmt::format("{}{}", base, extension);
    // Two sources of one name in different folders would otherwise land on the same copy. The disk
    // shows what is already there, and `taken_` what was given out but may not be written yet.
    // Lower case keeps "Roads.gdb" and "roads.gdb" apart where file names ignore case.
    for (int n = 1; (InPackageFolder() / name).Exists() || taken_.contains(ToLower(name)); ++n) {
      name = fmt::format("{}_{}{}", base, n, extension);
    }
    taken_.insert(ToLower(name));
    return InPackageFolder() / name;
  }

  HRESULT CopyRasterOf(DataConnection& data) {
    const FileSystemPath source = data.path;
    // A raster that several layers show is copied once, and the later layers are pointed at the
    // first copy.
    if (const auto known = raster_copies_.find(source.Text()); known != raster_copies_.end()) {
      data.path = known->second;
      return S_OK;
    }
    RETURN_IF_FAILED(InPackageFolder().CreateDirectories());
    const FileSystemPath target = FreePath(source.BaseName(), source.Extension());
    RETURN_IF_FAILED(CopyRaster(source, target));
    RETURN_IF_FAILED(AddFile(source, target));
    // Remembered only once the copy is made and recorded. The layer's path changes last, so a
    // failure above leaves it at the source.
    raster_copies_.emplace(source.Text(), target);
    data.path = target;
    return S_OK;
  }

  // Adds a dataset to the plan of its workspace, and makes the plan if this is the workspace's
  // first. Nothing is written to disk here.
  HRESULT PlanCopy(DataConnection& data, const WorkspacePtr& workspace) {
    const std::string key = WorkspaceKey(data, *workspace);
    auto copy = std::ranges::find(copies_, key, &PlannedCopy::key);
    if (copy == copies_.end()) {
      copy = copies_.insert(copies_.end(), PlannedCopy{.key = key, .source = workspace, .connection = data});
    }
    const DatasetName found = FindDataset(data, *workspace);
    std::vector<ReplicaDataset>& datasets = copy->description.datasets;
    // Layers over the same table share one entry, and so one copied table, even if they spell its
    // name in different case.
    auto dataset =
        std::ranges::find_if(datasets, [&](const ReplicaDataset& d) { return EqualsNoCase(d.name, found.name); });
    if (dataset == datasets.end()) {
      dataset = datasets.insert(datasets.end(),
                                ReplicaDataset{.name = found.name, .type = found.type, .rows_type = RowsType::kAll});
    }
    // If a workspace's plan holds "streets" and "parcels", a further layer over "parcels" gets
    // index 1 and adds no dataset.
    copy->layers.emplace_back(&data, dataset - datasets.begin());
    return S_OK;
  }

  // Makes one planned copy: extracts the data into a new geodatabase, records it, then points the
  // layers at it.
  HRESULT Copy(PlannedCopy& copy) {
    Workspace& source = *copy.source;
    RETURN_IF_FAILED(InPackageFolder().CreateDirectories());
    // Shapefile and text workspaces keep their whole file name as the base. The others lose the
    // extension, or "roads.gdb" would become "roads.gdb.gdb" when `FreePath` adds its own.
    const std::string base =
        FieldChecker(WorkspaceKind::kFileGeodatabase)
            .ValidateTableName(source.Kind() == WorkspaceKind::kShapefile || source.Kind() == WorkspaceKind::kText
                                   ? source.Path().FileName()
                                   : source.Path().BaseName());
    // A mobile geodatabase stays one, with the replica that it synchronizes by, so that its published copy can go on
    // synchronizing with the new service.
    const bool mobile = source.Kind() == WorkspaceKind::kMobileGeodatabase;
    const WorkspaceKind kind = mobile ? WorkspaceKind::kMobileGeodatabase : WorkspaceKind::kFileGeodatabase;
    const FileSystemPath target_path = FreePath(base, mobile ? ".geodatabase" : ".gdb");
    WorkspacePtr target;
    RETURN_IF_FAILED(Workspace::Create(kind, target_path, target));
    // The count before the expansion, which may add datasets that no layer asked for. The layers'
    // indexes were given out against the list as it is now, so these entries must keep their
    // places at its front.
    const size_t asked = copy.description.datasets.size();
    RETURN_IF_FAILED(ExpandReplicaDatasets(source, copy.description));
    RETURN_IF_FAILED(ExtractData(source, copy.description, *target, consolidation_->cancel));
    if (mobile) RETURN_IF_FAILED(CarrySyncReplica(source, copy.description, *target));

    DatabaseElement* database = nullptr;
    RETURN_IF_FAILED(FindOrAddDatabase(copy.connection, source, database));
    // From here the element no longer describes a reference. Its catalog path and source fields
    // stay those of the original.
    database->by_reference = false;
    RETURN_IF_FAILED(PathInStagingFolder(target_path, database->relative_path));
    database->in_package_name = target_path.FileName();
    database->staged_factory = WorkspaceFactoryProgID(kind);
    database->target_factory = database->staged_factory;
    database->target_connection_string = "DATABASE=" + target_path.Text();
    // Goes over the expanded list, so datasets that came along with the asked ones are recorded
    // and get identifiers too.
    for (const ReplicaDataset& copied : copy.description.datasets) {
      DatasetElement dataset;
      dataset.catalog_path = database->catalog_path + "/" + copied.name;
      if (database->HasDataset(dataset.catalog_path)) continue;
      dataset.id = NewElementId();
      dataset.name = ZandrelHelper::GetDatasetDisplayName(copied.name, &source, false);
      dataset.relative_path = database->relative_path + "/" + copied.target_name;
      dataset.in_package_name = copied.target_name;
      dataset.type = static_cast<int>(copied.type);
      dataset_ids_.push_back(dataset.id);
      database->datasets.push_back(std::move(dataset));
    }
    // The layers change only now that the copy is made and recorded. Assigning a whole new
    // connection also drops the old connection string, which would otherwise win over the new
    // path.
    for (const auto& [data, index] : copy.layers) {
      if (index >= asked) continue;
      *data = {.path = target_path, .dataset = copy.description.datasets[index].target_name};
    }
    return S_OK;
  }

  // Tells workspaces apart by the lower-case text of their connection string, or of their path if
  // there is none, so that a path spelled in two cases is still one workspace.
  static std::string WorkspaceKey(const DataConnection& data, const Workspace& workspace) {
    return ToLower(data.connection_string.empty() ? workspace.Path().Text() : data.connection_string);
  }

  // Owned by `Record`, which must keep it alive as long as this object.
  std::vector<std::string>& dataset_ids_;
  const Consolidation* consolidation_;
  std::vector<PlannedCopy> copies_;
  std::map<std::string, FileSystemPath> raster_copies_;  // By the source's path.
  std::set<std::string> taken_;                          // Lower-case names in the in-package folder.
  std::map<std::string, DatabaseElement> databases_;     // By the workspace's path or connection string.
  std::vector<std::string> order_;                       // Of the first use of each.
  std::vector<FileElement> files_;
  std::vector<FileElement> folders_;
};

}  // namespace

std::string SecuredConnectionString(const std::string& connection_string) {
  // Stays empty, which `FindOrAddDatabase` tests for to put a path in its place.
  if (connection_string.empty()) return connection_string;
  // A text that cannot be parsed is an ordinary case here, so the failure must not replace error
  // information that a caller still needs.
  const PreservedErrorInfo preserved;
  PropertySet properties;
  std::string secured;
  if (FAILED(ParseConnectString(connection_string, properties)) || FAILED(BuildConnectString(properties, secured))) {
    return connection_string;
  }
  return secured;
}

namespace {

HRESULT Record(MapDocument& document, const Consolidation* consolidation, ServiceManifest& manifest) {
  // Looked up before any work, so that a manifest without a document fails before anything is
  // copied.
  ManifestResource* resource = manifest.FirstResource();
  if (!resource) return Fail(E_FAIL, "The manifest has no document to record the data of.");
  std::vector<std::string> dataset_ids;
  DocumentData data(dataset_ids, consolidation);
  for (Map& map : document.maps) {
    for (Layer& layer : map.layers) RETURN_IF_FAILED(data.Collect(layer));
    for (Layer& table : map.tables) RETURN_IF_FAILED(data.Collect(table));
  }
  // Needs the complete plan, so it follows both loops. If it fails, the manifest is still as it
  // was, though copies made so far stay on disk and their layers already point at them.
  RETURN_IF_FAILED(data.CopyPlanned());
  data.MoveInto(manifest);
  resource->dataset_ids = std::move(dataset_ids);
  return S_OK;
}

}  // namespace

HRESULT RecordDocumentDataByReference(const MapDocument& document, ServiceManifest& manifest) {
  // `Record` takes a document that it may change. Without a consolidation it changes none, but the
  // caller's is const, so it works on a copy.
  MapDocument copy = document;
  return Record(copy, nullptr, manifest);
}

HRESULT ConsolidateDocumentData(MapDocument& document, const Consolidation& consolidation, ServiceManifest& manifest) {
  // Works on the caller's own document, whose layers are to point at the copies afterwards.
  return Record(document, &consolidation, manifest);
}

}  // namespace zandrel::staging
