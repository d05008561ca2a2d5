/*
 * Builds the tree of mapping objects that ties a service manifest to its extracted package: a
 * root, a database mapping with its dataset mappings for each copied database, one configuration
 * and one resource. GenerateSDMapping keeps the inputs of a run in members, Generate builds the
 * parts in that order, and Clear empties the working state before the call returns. Each part gets
 * its parent and its manifest entry first, and joins the parent only when it is complete. Building
 * also corrects dataset names in the manifest, so the manifest is both input and output. The first
 * failure ends the run, and no mapping is handed out.
 */
#include "publishing/sdmapping/sd_mapper.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace_factory.h"
#include "publishing/sdmapping/sd_mapping_objects.h"

namespace zandrel {
namespace {

constexpr ServerLogger kGenerateLog("SDMapper.GenerateSDMapping");
constexpr ServerLogger kDatabaseLog("SDMapper.AddDBMapping");
constexpr ServerLogger kDatasetLog("SDMapper.AddDSMapping");
constexpr ServerLogger kWorkspaceLog("SDMapper.GetExtractedWS");

// The codes that the geodatabase knows; a manifest may name others, which are looked for among all datasets.
DatasetType DatasetTypeOf(int code) {
  // Only these four codes pass through as types. Any other code becomes kAny, so that FindDataset
  // searches by name alone instead of refusing the entry.
  for (const DatasetType known : {DatasetType::kFeatureDataset, DatasetType::kFeatureClass, DatasetType::kTable,
                                  DatasetType::kRelationshipClass}) {
    if (code == static_cast<int>(known)) return known;
  }
  return DatasetType::kAny;
}

// A dataset's path in the package, as staging records it: "p310/town.gdb/roads_1".
std::string InPackageNameOf(const DatasetElement& dataset) {
  // An entry without a relative path falls back on in_package_name, which may itself be empty;
  // AddDatasetMapping checks for an empty base name for that reason.
  return dataset.relative_path.empty() ? dataset.in_package_name : dataset.relative_path;
}

// Both kinds are SQLite files. For them the dataset's name is taken from the database's own list,
// in CorrectSqliteDatasetName, and not from the package path.
bool IsSqlite(WorkspaceKind kind) {
  return kind == WorkspaceKind::kGeoPackage || kind == WorkspaceKind::kMobileGeodatabase;
}

}  // namespace

// The output is emptied before any check, so a caller never sees an old mapping after a failure.
// The arguments are checked before the members are set, which is why those early returns need no
// Clear.
HRESULT SDMapper::GenerateSDMapping(ServiceManifest* manifest, std::string_view extracted_folder,
                                    const PropertySet* server_connection, bool delete_by_value,
                                    ComPtr<ISDMapping>& mapping) {
  const ScopedMethodLogger scope(kGenerateLog);
  mapping = nullptr;
  if (extracted_folder.empty()) return E_INVALIDARG;
  if (!manifest || !server_connection) return E_POINTER;
  delete_by_value_ = delete_by_value;
  manifest_ = manifest;
  extracted_folder_ = FileSystemPath(extracted_folder);
  // The members are already set at this point, so this exit has to clear them itself.
  if (!extracted_folder_.IsDirectory()) {
    Clear();
    return ReportError(E_INVALIDARG, "Uncompressed SD folder doesn't exist.", ISDMapper::kIid);
  }
  const HRESULT hr = Generate(*manifest, *server_connection);
  if (SUCCEEDED(hr)) {
    kGenerateLog.Detail("Finishing successfully.");
    // The mapping must be moved out before Clear, which would otherwise release it. On failure it
    // stays in the member, and Clear drops the part-built tree.
    mapping = std::move(sd_mapping_);
  }
  Clear();
  return hr;
}

// Lets go of the run's mapping, manifest and folder, so that nothing of one call is held until the
// next. delete_by_value_ is left, since each run sets it before use.
void SDMapper::Clear() {
  sd_mapping_ = nullptr;
  manifest_ = nullptr;
  extracted_folder_ = FileSystemPath();
}

HRESULT SDMapper::Generate(ServiceManifest& manifest, const PropertySet& server_connection) {
  const ComPtr<SDMapping> sd_mapping = MakeMappingObject<SDMapping>();
  // The member is set ahead of the steps below because they take it as the parent of their objects
  // and as the root to add them to.
  sd_mapping_ = ComPtr<ISDMapping>(sd_mapping.Get());
  kGenerateLog.Detail("Initializing sdMapping.");
  if (const HRESULT hr = sd_mapping->Init(&manifest, extracted_folder_.Text(), &server_connection); FAILED(hr)) {
    kGenerateLog.Error("Failed initializing the sdMapping object.");
    return hr;
  }

  kGenerateLog.Detail("Looping thru manifest databases, adding them to the sdMapping.");
  // Iterates by reference because the address of each entry goes into a mapping object; a copy in
  // the loop variable would be gone after its turn.
  for (DatabaseElement& database : manifest.databases) {
    if (const HRESULT hr = AddDatabaseMapping(database); FAILED(hr)) {
      kGenerateLog.Error("Failed to add the dbMapping object.");
      return hr;
    }
  }

  kGenerateLog.Detail("Adding the configuration to the sdMapping.");
  // A configuration and, further down, a resource are required even when every database is by
  // reference and the loop above has added nothing.
  ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) {
    return ReportError(E_INVALIDARG, "Service definition doesn't have a configuration.", ISDMapper::kIid);
  }
  if (const HRESULT hr = AddConfigurationMapping(*configuration); FAILED(hr)) {
    kGenerateLog.Error("Failed to add the configMapping object.");
    return hr;
  }

  kGenerateLog.Detail("Adding the gis-resource to the sdMapping.");
  ManifestResource* resource = manifest.FirstResource();
  if (!resource) return ReportError(E_INVALIDARG, "Service definition doesn't have a resource.", ISDMapper::kIid);
  if (const HRESULT hr = AddResourceMapping(*resource); FAILED(hr)) {
    kGenerateLog.Error("Failed to add the gisResourceMapping object.");
    return hr;
  }
  return S_OK;
}

HRESULT SDMapper::AddDatabaseMapping(DatabaseElement& database) {
  const ScopedMethodLogger scope(kDatabaseLog);
  if (!database.name.empty()) kDatabaseLog.Detail("Processing svcDB: {}.", database.name);
  // A database by reference has no copy in the package to open, so it gets no mapping. S_OK lets
  // the loop in Generate go on to the next one.
  if (database.by_reference) {
    kDatabaseLog.Detail("Database is by-ref. Skipping.");
    return S_OK;
  }
  kDatabaseLog.Detail("Creating the dbMapping object.");
  const ComPtr<SDDatabaseMapping> mapping = MakeMappingObject<SDDatabaseMapping>();
  RETURN_IF_FAILED(mapping->put_Parent(sd_mapping_.Get()));
  RETURN_IF_FAILED(mapping->putref_SVCDatabase(&database));

  WorkspacePtr workspace;
  if (const HRESULT hr = GetExtractedWorkspace(database, workspace); FAILED(hr)) {
    kDatabaseLog.Error("Failed to get the extracted workspace.");
    return hr;
  }
  if (const HRESULT hr = mapping->putref_ExtractedWorkspace(workspace.get()); FAILED(hr)) {
    kDatabaseLog.Error("Failed to push the extracted workspace on to the dbMapping object.");
    return hr;
  }
  RETURN_IF_FAILED(mapping->put_DeleteByValue(delete_by_value_));

  kDatabaseLog.Detail("Looping thru datasets, adding them to the dbMapping.");
  for (DatasetElement& dataset : database.datasets) {
    // The same object is passed twice, under two interfaces: as the parent that the dataset
    // mapping refers to, and as the one that takes the mapping in.
    if (const HRESULT hr = AddDatasetMapping(*mapping, *mapping, *workspace, dataset); FAILED(hr)) {
      kDatabaseLog.Error("Failed to add the dsMapping object.");
      return hr;
    }
  }
  // The root takes the database in only after all of its datasets were added, so a database that
  // fails half way never becomes part of the tree.
  const ComPtr<ISDMappingImpl> root = QueryAs<ISDMappingImpl>(sd_mapping_.Get());
  if (const HRESULT hr = root ? root->AddDatabaseMapping(mapping.Get()) : E_NOINTERFACE; FAILED(hr)) {
    kDatabaseLog.Error("Failed to add the dbMapping to the root sdMapping.");
    return hr;
  }
  if (!database.name.empty()) kDatabaseLog.Detail("Finished Processing svcDB: {}.", database.name);
  return S_OK;
}

// Both the factory and the path must be given. The path is then resolved inside the extracted
// folder, and only a path that stays within it is opened.
HRESULT SDMapper::GetExtractedWorkspace(const DatabaseElement& database, WorkspacePtr& workspace) {
  if (database.staged_factory.empty() || database.relative_path.empty()) {
    kWorkspaceLog.Log(LogLevel::kError, LogCode::kDetail,
                      "Invalid service manifest: either inPackProgID or inPackPath are empty.");
    return Fail(E_FAIL, "Invalid service manifest: either inPackProgID or inPackPath are empty.");
  }
  // A path that leaves the extracted folder would open, and later delete, a database elsewhere on the server.
  FileSystemPath path;
  if (FAILED(extracted_folder_.Descendant(database.relative_path, path))) {
    return ReportError(
        E_INVALIDARG,
        fmt::format("The path of a database in the service definition leaves its folder: {}", database.relative_path),
        ISDMapper::kIid);
  }
  kWorkspaceLog.Detail("Opening extracted WS with path {}.", path.Text());
  // A factory name that is not recognised is no error: the database is then opened by its path
  // alone. The kind matters later, as AddDatasetMapping chooses by it how to correct names.
  const std::optional<WorkspaceKind> kind = WorkspaceKindFromProgID(database.staged_factory);
  const HRESULT hr = kind ? Workspace::Open(*kind, path, workspace) : Workspace::Open(path, workspace);
  if (FAILED(hr)) {
    kWorkspaceLog.Log(LogLevel::kError, LogCode::kDetail,
                      "Invalid service manifest: failed to connect to the extracted workspace.");
    return hr;
  }
  // Open can report success and still give no workspace; AddDatabaseMapping dereferences the
  // pointer, so that case must fail here.
  if (!workspace) return ReportError(E_INVALIDARG, "Unable to open a extracted workspace.", ISDMapper::kIid);
  return S_OK;
}

// Looks through the names that the database lists for those that match the last part of the
// package path, and takes the first whose type code equals the manifest's. The path is not opened;
// it is checked to stay inside the folder and then serves for its base name.
HRESULT SDMapper::CorrectSqliteDatasetName(Workspace& workspace, const DatasetElement& dataset, std::string& name) {
  kDatasetLog.Detail("Working on a sqlite workspace.");
  FileSystemPath path;
  if (FAILED(extracted_folder_.Descendant(InPackageNameOf(dataset), path))) {
    return ReportError(
        E_INVALIDARG,
        fmt::format("The path of a dataset in the service definition leaves its folder: {}", InPackageNameOf(dataset)),
        ISDMapper::kIid);
  }
  kDatasetLog.Detail("Getting a data element for the dataset given this extracted path {}.", path.Text());
  std::vector<DatasetName> children;
  if (const HRESULT hr = workspace.GetDatasetNames(DatasetType::kAny, children); FAILED(hr)) {
    kDatasetLog.Error("Failed to create data element from extracted path.");
    return hr;
  }
  // The datasets that the path names, as the database spells them.
  std::erase_if(children, [&](const DatasetName& child) { return !IsSameDataset(child.name, path.BaseName()); });
  if (children.empty()) {
    // Without it the dataset would be neither copied nor re-pointed, and its layer left on a copy that goes away.
    kDatasetLog.Error("No data elements could be created given the extracted path for the dataset.");
    return Fail(E_FAIL, "No data elements could be created given the extracted path for the dataset.");
  }
  // The type decides between several datasets of one name. When none has the manifest's type,
  // `name` keeps the manifest's value and the search in AddDatasetMapping settles whether it
  // exists.
  for (const DatasetName& child : children) {
    if (static_cast<int>(child.type) != dataset.type) continue;
    name = child.name;
    kDatasetLog.Detail("Using sqlite qualified dataset name of {}.", name);
    break;
  }
  return S_OK;
}

// First settles the name under which the extracted database holds the dataset, then finds it
// there, and only then creates the mapping. A corrected name is written back to the manifest
// entry, so that later steps which read the entry use the same name as the mapping.
HRESULT SDMapper::AddDatasetMapping(ISDDatabaseMapping& database_mapping, ISDDatabaseMappingImpl& database_impl,
                                    Workspace& workspace, DatasetElement& dataset) {
  const ScopedMethodLogger scope(kDatasetLog);
  std::string name = dataset.name;
  const std::string in_package_name = InPackageNameOf(dataset);
  if (name.empty()) {
    kDatasetLog.Warning("ipSvcDS.name is empty.");
  } else {
    kDatasetLog.Detail("Working on dataset {}.", name);
  }

  kDatasetLog.Detail("Getting the extracted workspace clsid.");
  if (IsSqlite(workspace.Kind())) {
    RETURN_IF_FAILED(CorrectSqliteDatasetName(workspace, dataset, name));
    dataset.name = name;
  } else if (const DatasetType type = DatasetTypeOf(dataset.type);
             type == DatasetType::kFeatureClass || type == DatasetType::kTable) {
    kDatasetLog.Detail("Not sqlite, and dataset is a feature class. Look for dsName != inPackageName.");
    // With the path "p310/town.gdb/roads_1" and the name "roads", the base "roads_1" differs and
    // replaces the name. "Roads" against "roads" differs in case only and stays, and an empty base
    // changes nothing.
    const std::string base = FileSystemPath(in_package_name).BaseName();
    if (!base.empty() && !EqualsNoCase(base, name)) {
      name = base;
      dataset.name = name;
      kDatasetLog.Detail("Dataset name changed during staging to {}. Using that from now on.", name);
    }
  }

  kDatasetLog.Detail("Finding the dataset {} in the extracted gdb.", name);
  DatasetName found;
  const HRESULT search = workspace.FindDataset(name, DatasetTypeOf(dataset.type), found);
  if (FAILED(search)) {
    kDatasetLog.Error("Failed to find the dataset in the extracted gdb.");
    return search;
  }
  // A failed search and a search without a result are kept apart: the first passes on the
  // database's own error, the second blames the manifest and names the dataset.
  if (search != S_OK) {
    kDatasetLog.Error("Invalid manifest. Unable to find dataset in extracted geodatabase.");
    return Fail(E_FAIL, "Invalid manifest. Unable to find dataset {} in the extracted geodatabase.", name);
  }

  const ComPtr<SDDatasetMapping> mapping = MakeMappingObject<SDDatasetMapping>();
  RETURN_IF_FAILED(mapping->put_Parent(&database_mapping));
  RETURN_IF_FAILED(mapping->putref_SVCDataset(&dataset));
  // Joins the workspace's name with the dataset as found, so the mapping carries the database's
  // spelling and type and not the manifest's.
  const WorkspaceDatasetName extracted{WorkspaceName::Of(workspace), found};
  RETURN_IF_FAILED(mapping->putref_ExtractedDataset(&extracted));
  if (const HRESULT hr = database_impl.AddDatasetMapping(mapping.Get()); FAILED(hr)) {
    kDatasetLog.Error("Failed to add the dsMapping to the parent dbMapping.");
    return hr;
  }
  kDatasetLog.Detail("Finishing successfully on dataset {}.", name);
  return S_OK;
}

// Unlike databases, of which the root collects several, the configuration is set as a single
// value. A root that lacks ISDMappingImpl gives E_NOINTERFACE.
HRESULT SDMapper::AddConfigurationMapping(ServiceConfiguration& configuration) {
  const ComPtr<SDConfigurationMapping> mapping = MakeMappingObject<SDConfigurationMapping>();
  RETURN_IF_FAILED(mapping->put_Parent(sd_mapping_.Get()));
  RETURN_IF_FAILED(mapping->putref_Configuration(&configuration));
  const ComPtr<ISDMappingImpl> root = QueryAs<ISDMappingImpl>(sd_mapping_.Get());
  return root ? root->putref_ConfigurationMapping(mapping.Get()) : E_NOINTERFACE;
}

// Runs last, so its success completes the tree. The manifest's resource is handed over by address,
// which lets SetResourcePathProperty reach it through the mapping and record the server path.
HRESULT SDMapper::AddResourceMapping(ManifestResource& resource) {
  const ComPtr<SDResourceMapping> mapping = MakeMappingObject<SDResourceMapping>();
  RETURN_IF_FAILED(mapping->put_Parent(sd_mapping_.Get()));
  RETURN_IF_FAILED(mapping->putref_Resource(&resource));
  const ComPtr<ISDMappingImpl> root = QueryAs<ISDMappingImpl>(sd_mapping_.Get());
  return root ? root->putref_ResourceMapping(mapping.Get()) : E_NOINTERFACE;
}

}  // namespace zandrel
