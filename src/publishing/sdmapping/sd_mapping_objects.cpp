/*
 * Holds the tree that ties the databases, datasets, configuration and document of an extracted
 * service definition to their places on the server. Setters store what the builder of the tree
 * hands in, getters give it out through `Hand`, and lists are walked through enumerators over a
 * snapshot. The top mapping builds its two search indexes at the first search, so the tree should
 * be complete by then; a database mapping fills its own index as datasets are added. Deletion of
 * the extracted copies starts at the top, is carried out by each marked database mapping, and ends
 * with its datasets forgetting their extracted names.
 */
#include "publishing/sdmapping/sd_mapping_objects.h"

#include <utility>

#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kDeleteLog("SDMapping::DeleteByValueGdbs");

// An enumerator over what a list held when it was made.
template <class Enum, class Item>
class SnapshotEnumerator final : public kelm::Object<Enum> {
 public:
  static constexpr ClassInfo kClass{"ENUM_TYPE", GUID{}};

  // The vector is taken by value, so the enumerator has references of its own: items added to the
  // mapping later do not show up, and the items live as long as the enumerator even if the mapping
  // goes first.
  explicit SnapshotEnumerator(std::vector<ComPtr<Item>> items)
      : kelm::Object<Enum>(nullptr, kClass), items_(std::move(items)) {}

  // With two items the calls give S_OK, S_OK and then S_FALSE with a null item. The cursor stays
  // at the end, so further calls keep giving S_FALSE until `Reset`.
  HRESULT Next(ComPtr<Item>& item) override {
    item = nullptr;
    if (cursor_ >= items_.size()) return S_FALSE;
    item = items_[cursor_++];
    return S_OK;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }

 private:
  std::vector<ComPtr<Item>> items_;
  size_t cursor_ = 0;
};

// Overload resolution prefers this form for a `ComPtr` member because it is the more specialised
// of the two; the caller ends up with a counted reference.
template <class T>
HRESULT Hand(const ComPtr<T>& member, ComPtr<T>& out) {
  out = member;
  return S_OK;
}

// For a member that is a plain pointer, such as `manifest_`, T is the pointer type: the caller
// gets the borrowed pointer and owns nothing. For an optional, a string or a vector the caller
// gets a copy, and assigning to it leaves the tree as it was.
template <class T>
HRESULT Hand(const T& member, T& out) {
  out = member;
  return S_OK;
}

}  // namespace

// SDMapping

HRESULT SDMapping::get_ExtractedFolder(std::string& folder) { return Hand(extracted_folder_, folder); }

HRESULT SDMapping::get_Manifest(ServiceManifest*& manifest) { return Hand(manifest_, manifest); }

HRESULT SDMapping::get_ConnectionProperties(PropertySet& properties) {
  return Hand(connection_properties_, properties);
}

HRESULT SDMapping::EnumDatabaseMappings(ComPtr<IEnumSDDatabaseMapping>& mappings) {
  // `Adopt` takes over the reference that the new object starts with.
  mappings = ComPtr<IEnumSDDatabaseMapping>::Adopt(
      new SnapshotEnumerator<IEnumSDDatabaseMapping, ISDDatabaseMapping>(database_mappings_));
  return S_OK;
}

HRESULT SDMapping::get_ResourceMapping(ComPtr<ISDResourceMapping>& mapping) { return Hand(resource_mapping_, mapping); }

HRESULT SDMapping::get_ConfigurationMapping(ComPtr<ISDConfigurationMapping>& mapping) {
  return Hand(configuration_mapping_, mapping);
}

// Keys are the lower-case last part of the path in the manifest: "data/Roads.gdb" is stored as
// "roads.gdb". When two databases share a file name, the later one replaces the earlier. An entry
// without a database element or a file name fails the whole build.
HRESULT SDMapping::BuildDatabaseIndex() {
  for (const ComPtr<ISDDatabaseMapping>& mapping : database_mappings_) {
    DatabaseElement* database = nullptr;
    RETURN_IF_FAILED(mapping->get_SVCDatabase(database));
    // Callers look a database up by its name in the definition, which the copy into the managed geodatabase does not
    // change, so the index holds that name whenever it is built.
    const std::string file_name = database ? FileSystemPath(database->relative_path).FileName() : "";
    if (file_name.empty()) {
      return ReportError(E_INVALIDARG, "invalid manifest - SVCDatabase has no in package database name.",
                         ISDMapping::kIid);
    }
    database_index_[ToLower(file_name)] = mapping;
  }
  // Set only after the whole list went through, so a build that failed is tried again at the next
  // search.
  database_index_built_ = true;
  return S_OK;
}

// A name that is not found gives S_FALSE with a null mapping, which counts as success for FAILED;
// callers have to look at the pointer or at S_OK itself.
HRESULT SDMapping::FindDatabaseMapping(std::string_view file_name, ComPtr<ISDDatabaseMapping>& mapping) {
  mapping = nullptr;
  if (!database_index_built_) RETURN_IF_FAILED(BuildDatabaseIndex());
  const auto found = database_index_.find(ToLower(file_name));
  if (found == database_index_.end()) return S_FALSE;
  mapping = found->second;
  return S_OK;
}

// Flattens the datasets of the databases into one list, in the order they were added. A dataset
// without an on-server name is left out, as there is nothing to compare a table with.
HRESULT SDMapping::BuildDatasetIndex() {
  for (const ComPtr<ISDDatabaseMapping>& database : database_mappings_) {
    ComPtr<IEnumSDDatasetMapping> datasets;
    if (FAILED(database->EnumDatasetMappings(datasets)) || !datasets) {
      return ReportError(E_UNEXPECTED, "Unable to get dataset mappings from database mapping.", ISDMapping::kIid);
    }
    RETURN_IF_FAILED(datasets->Reset());
    ComPtr<ISDDatasetMapping> dataset;
    while (datasets->Next(dataset) == S_OK && dataset) {
      std::optional<WorkspaceDatasetName> name;
      RETURN_IF_FAILED(dataset->get_OnServerDSN(name));
      if (name) dataset_index_.emplace_back(std::move(*name), dataset);
    }
  }
  return S_OK;
}

// Each open of a workspace is an object of its own here, so a table is known by the dataset that it is: the same
// workspace and the same name.
HRESULT SDMapping::FindDatasetMapping(const Table* on_server_dataset, ComPtr<ISDDatasetMapping>& mapping) {
  mapping = nullptr;
  if (!on_server_dataset) return E_INVALIDARG;
  // The on-server names are copied into the index at the first search, so they have to be set on
  // the dataset mappings before it; a name set later is not seen here.
  if (!dataset_index_built_) {
    dataset_index_built_ = true;
    RETURN_IF_FAILED(BuildDatasetIndex());
  }
  const Workspace& workspace = on_server_dataset->GetWorkspace();
  const WorkspaceName table_workspace = WorkspaceName::Of(workspace);
  // The first entry that matches wins, in the order in which databases and their datasets were
  // added.
  for (const auto& [name, dataset] : dataset_index_) {
    // A name without a connection string stands for a workspace on disk and is compared by
    // absolute path, which lets a relative and a full spelling of one folder meet. With a
    // connection string only that string counts. A name that has neither matches no table.
    const bool same_workspace = name.workspace.connection_string.empty()
                                    ? !name.workspace.path.empty() &&
                                          FileSystemPath(name.workspace.path).Absolute() == workspace.Path().Absolute()
                                    : name.workspace.connection_string == table_workspace.connection_string;
    if (same_workspace && IsSameDataset(name.dataset.name, on_server_dataset->Name())) {
      mapping = dataset;
      return S_OK;
    }
  }
  return S_FALSE;
}

// Arguments are checked before anything is stored, so a refused call leaves the object as it was.
// The manifest is only pointed to, while the folder and the connection properties are kept by
// value.
HRESULT SDMapping::Init(ServiceManifest* manifest, std::string_view extracted_folder,
                        const PropertySet* connection_properties) {
  if (extracted_folder.empty()) return E_INVALIDARG;
  if (!manifest || !connection_properties) return E_POINTER;
  manifest_ = manifest;
  extracted_folder_ = std::string(extracted_folder);
  connection_properties_ = *connection_properties;
  return S_OK;
}

HRESULT SDMapping::AddDatabaseMapping(ISDDatabaseMapping* mapping) {
  if (!mapping) return E_INVALIDARG;
  database_mappings_.emplace_back(mapping);
  return S_OK;
}

// Null is accepted and takes the present mapping out of the tree.
HRESULT SDMapping::putref_ResourceMapping(ISDResourceMapping* mapping) {
  resource_mapping_ = mapping;
  return S_OK;
}

HRESULT SDMapping::putref_ConfigurationMapping(ISDConfigurationMapping* mapping) {
  configuration_mapping_ = mapping;
  return S_OK;
}

// Cleaning up is best effort: a database that cannot be deleted is logged and the loop goes on to
// the next, and the result is S_OK in either case. The loop runs over a copy of the list, so the
// list itself is not being walked while other objects are called.
HRESULT SDMapping::DeleteByValueGdbs() {
  kDeleteLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kDeleteLog.Tag());
  for (const ComPtr<ISDDatabaseMapping>& mapping : std::vector(database_mappings_)) {
    bool delete_by_value = false;
    // A mapping whose mark cannot be read is treated as not marked, so its data stays.
    if (FAILED(mapping->get_DeleteByValue(delete_by_value)) || !delete_by_value) continue;
    // Names the copy that is deleted: once the data was copied, the manifest's entry holds the managed
    // geodatabase's path, which stays.
    std::string text = "no info";
    // The path is needed for the log alone, so the workspace is opened only when a detail line
    // will be written. The pointer ends with this block and does not hold the workspace open
    // during the deletion below.
    if (ServerLogger::WillLog(LogLevel::kDetail)) {
      WorkspacePtr extracted;
      if (SUCCEEDED(mapping->get_ExtractedWorkspace(extracted)) && extracted && !extracted->Path().IsEmpty()) {
        text = extracted->Path().Text();
      }
      // An open that failed here only costs the text its path; its error information must not be
      // taken for that of the deletion.
      ClearErrorInfo();
    }
    kDeleteLog.Detail("Deleting a geodatabase: {}.", text);
    const ComPtr<ISDDatabaseMappingImpl> impl = QueryAs<ISDDatabaseMappingImpl>(mapping.Get());
    const HRESULT hr = impl ? impl->DeleteExtractedWorkspace() : E_NOINTERFACE;
    if (FAILED(hr)) {
      kDeleteLog.Detail("Failed to delete a by-value geodatabase: {}.", text);
      kDeleteLog.LogErrorInfo("DeleteExtractedWorkspace", hr);
      // The error was logged and the loop goes on, so it is not left behind for a caller that gets
      // S_OK.
      ClearErrorInfo();
    }
  }
  kDeleteLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kDeleteLog.Tag());
  return S_OK;
}

// SDDatabaseMapping

HRESULT SDDatabaseMapping::get_Parent(ISDMapping*& parent) { return Hand(parent_, parent); }

HRESULT SDDatabaseMapping::get_OnServerWorkspace(std::optional<WorkspaceName>& workspace) {
  return Hand(on_server_workspace_, workspace);
}

// Opens the workspace anew at each call. With no extracted copy, or after it was deleted, the
// result is S_OK with a null pointer, so callers check the pointer as well.
HRESULT SDDatabaseMapping::get_ExtractedWorkspace(WorkspacePtr& workspace) {
  workspace = nullptr;
  if (!extracted_workspace_) return S_OK;
  return extracted_workspace_->Open(workspace);
}

HRESULT SDDatabaseMapping::get_SVCDatabase(DatabaseElement*& database) { return Hand(svc_database_, database); }

HRESULT SDDatabaseMapping::EnumDatasetMappings(ComPtr<IEnumSDDatasetMapping>& mappings) {
  mappings = ComPtr<IEnumSDDatasetMapping>::Adopt(
      new SnapshotEnumerator<IEnumSDDatasetMapping, ISDDatasetMapping>(dataset_mappings_));
  return S_OK;
}

// The string passed in has to be empty; one that already holds text is refused with E_POINTER.
HRESULT SDDatabaseMapping::get_OnServerPhysicalName(std::string& name) {
  if (!name.empty()) return E_POINTER;
  if (!svc_database_) {
    return ReportError(E_UNEXPECTED, "Not correctly initialized. Unable to get gdb on-server physical name.",
                       ISDDatabaseMapping::kIid);
  }
  // Worked out from the manifest's entry at each call, so the name follows the entry when its path
  // is changed to that of the managed geodatabase.
  name = FileSystemPath(DatabasePathOf(*svc_database_)).FileName();
  return S_OK;
}

// Fails when the extracted workspace is set but cannot be opened, even if the name is in the
// index. A dataset that is not there gives S_FALSE and a null mapping.
HRESULT SDDatabaseMapping::FindDatasetMapping(std::string_view dataset, ComPtr<ISDDatasetMapping>& mapping) {
  mapping = nullptr;
  if (dataset.empty()) return E_INVALIDARG;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(get_ExtractedWorkspace(workspace));
  std::string name(dataset);
  // The index is keyed by the names of the manifest, and the workspace may know the dataset by a
  // longer, qualified name. When it offers none, or there is no workspace any more, the name is
  // looked up as given.
  if (workspace) {
    if (std::string qualified = workspace->QualifyName(name); !qualified.empty()) name = std::move(qualified);
  }
  const auto found = dataset_index_.find(ToLower(name));
  if (found == dataset_index_.end()) return S_FALSE;
  mapping = found->second;
  return S_OK;
}

HRESULT SDDatabaseMapping::get_DeleteByValue(bool& delete_by_value) { return Hand(delete_by_value_, delete_by_value); }

HRESULT SDDatabaseMapping::put_Parent(ISDMapping* parent) {
  parent_ = parent;
  return S_OK;
}

HRESULT SDDatabaseMapping::putref_ExtractedWorkspace(Workspace* workspace) {
  if (!workspace) {
    extracted_workspace_.reset();
  } else {
    // Only the name is kept, not the open workspace, so the tree itself does not hold the data
    // open when the time comes to delete it.
    extracted_workspace_ = WorkspaceName::Of(*workspace);
  }
  return S_OK;
}

HRESULT SDDatabaseMapping::putref_SVCDatabase(DatabaseElement* database) {
  svc_database_ = database;
  return S_OK;
}

HRESULT SDDatabaseMapping::putref_OnServerWorkspace(const WorkspaceName* workspace) {
  on_server_workspace_ = workspace ? std::optional(*workspace) : std::nullopt;
  return S_OK;
}

HRESULT SDDatabaseMapping::AddDatasetMapping(ISDDatasetMapping* mapping) {
  if (!mapping) return E_INVALIDARG;
  dataset_mappings_.emplace_back(mapping);
  DatasetElement* dataset = nullptr;
  if (FAILED(mapping->get_SVCDataset(dataset)) || !dataset) {
    return ReportError(E_UNEXPECTED, "unable to find svcDS in sdMapping.", ISDDatabaseMappingImpl::kIid);
  }
  // The index holds a plain pointer, backed by the reference just put in the list. A second
  // dataset with the same name, whatever its case, takes over the entry, while both stay in the
  // list.
  dataset_index_[ToLower(dataset->name)] = mapping;
  return S_OK;
}

HRESULT SDDatabaseMapping::put_DeleteByValue(bool delete_by_value) {
  delete_by_value_ = delete_by_value;
  return S_OK;
}

// Calling this again after a success does nothing and gives S_OK, as the name of the copy is gone
// by then.
HRESULT SDDatabaseMapping::DeleteExtractedWorkspace() {
  if (!extracted_workspace_) return S_OK;
  const FileSystemPath path(extracted_workspace_->path);
  // Only what the definition brought is deleted, never a database that a manifest pointed elsewhere.
  std::string folder;
  if (parent_) RETURN_IF_FAILED(parent_->get_ExtractedFolder(folder));
  // Without a parent the folder stays empty and the deletion is refused. The extracted folder
  // itself is refused too, since deleting it would take the manifest's other files along.
  if (path.IsEmpty() || folder.empty() || !path.IsWithin(FileSystemPath(folder)) || path == FileSystemPath(folder)) {
    return ReportError(E_INVALIDARG, "The geodatabase does not lie in the extracted service definition.",
                       ISDDatabaseMappingImpl::kIid);
  }
  {
    // Opened only to make sure that the path still leads to a workspace. The block closes it
    // again, because a workspace held open here could stand in the way of its own deletion.
    WorkspacePtr workspace;
    RETURN_IF_FAILED(get_ExtractedWorkspace(workspace));
  }
  RETURN_IF_FAILED(DeleteWorkspace(path));
  // Forgotten only after the deletion succeeded, so a failed one can be tried again with the same
  // path.
  extracted_workspace_.reset();
  for (const ComPtr<ISDDatasetMapping>& dataset : dataset_mappings_) {
    if (const ComPtr<ISDDatasetMappingImpl> impl = QueryAs<ISDDatasetMappingImpl>(dataset.Get())) {
      // The datasets lay in the deleted copy, so their extracted names would now lead nowhere.
      RETURN_IF_FAILED(impl->putref_ExtractedDataset(nullptr));
    }
  }
  return S_OK;
}

// SDDatasetMapping

HRESULT SDDatasetMapping::get_Parent(ISDDatabaseMapping*& parent) { return Hand(parent_, parent); }

HRESULT SDDatasetMapping::get_OnServerDSN(std::optional<WorkspaceDatasetName>& name) {
  return Hand(on_server_dsn_, name);
}

HRESULT SDDatasetMapping::get_ExtractedDataset(std::optional<WorkspaceDatasetName>& name) {
  return Hand(extracted_dataset_, name);
}

HRESULT SDDatasetMapping::get_SVCDataset(DatasetElement*& dataset) { return Hand(svc_dataset_, dataset); }

HRESULT SDDatasetMapping::get_RepDS(std::optional<ReplicaDataset>& dataset) { return Hand(rep_ds_, dataset); }

HRESULT SDDatasetMapping::get_FieldNameMap(std::vector<FieldNamePair>& fields) { return Hand(field_names_, fields); }

HRESULT SDDatasetMapping::put_Parent(ISDDatabaseMapping* parent) {
  parent_ = parent;
  return S_OK;
}

// Null clears the name, and the dataset is then passed over when the top mapping builds its index.
HRESULT SDDatasetMapping::putref_OnServerDSN(const WorkspaceDatasetName* name) {
  on_server_dsn_ = name ? std::optional(*name) : std::nullopt;
  return S_OK;
}

HRESULT SDDatasetMapping::putref_ExtractedDataset(const WorkspaceDatasetName* name) {
  extracted_dataset_ = name ? std::optional(*name) : std::nullopt;
  return S_OK;
}

HRESULT SDDatasetMapping::putref_SVCDataset(DatasetElement* dataset) {
  svc_dataset_ = dataset;
  return S_OK;
}

HRESULT SDDatasetMapping::putref_RepDS(const ReplicaDataset* dataset) {
  rep_ds_ = dataset ? std::optional(*dataset) : std::nullopt;
  return S_OK;
}

// Replaces the whole list; pairs from an earlier call are not kept.
HRESULT SDDatasetMapping::put_FieldNameMap(std::vector<FieldNamePair> fields) {
  field_names_ = std::move(fields);
  return S_OK;
}

// SDConfigurationMapping

HRESULT SDConfigurationMapping::get_Parent(ISDMapping*& parent) { return Hand(parent_, parent); }

HRESULT SDConfigurationMapping::get_AuxiliaryObject(std::optional<ServiceConfiguration>& configuration) {
  return Hand(auxiliary_, configuration);
}

HRESULT SDConfigurationMapping::get_Configuration(ServiceConfiguration*& configuration) {
  return Hand(configuration_, configuration);
}

HRESULT SDConfigurationMapping::put_Parent(ISDMapping* parent) {
  parent_ = parent;
  return S_OK;
}

// Held by value, unlike the configuration below, which stays the caller's object and is only
// pointed to.
HRESULT SDConfigurationMapping::putref_AuxiliaryObject(const ServiceConfiguration* configuration) {
  auxiliary_ = configuration ? std::optional(*configuration) : std::nullopt;
  return S_OK;
}

HRESULT SDConfigurationMapping::putref_Configuration(ServiceConfiguration* configuration) {
  configuration_ = configuration;
  return S_OK;
}

// SDResourceMapping

HRESULT SDResourceMapping::get_Parent(ISDMapping*& parent) { return Hand(parent_, parent); }

// Leaves `resource_path_` untouched and succeeds when there is no parent, no type with a document
// or no path in the package. A missing configuration is judged like one with an empty type.
HRESULT SDResourceMapping::ComputeResourcePath() {
  if (!parent_) return S_OK;
  ComPtr<ISDConfigurationMapping> configuration_mapping;
  RETURN_IF_FAILED(parent_->get_ConfigurationMapping(configuration_mapping));
  ServiceConfiguration* configuration = nullptr;
  if (configuration_mapping) RETURN_IF_FAILED(configuration_mapping->get_Configuration(configuration));
  // A geodata service's document is its geodatabase, when the definition brings one.
  const bool has_document = ZandrelHelper::IsKnownServiceType(configuration ? configuration->Type() : "") ||
                            (configuration && EqualsNoCase(configuration->Type(), "GeoDataServer"));
  if (!has_document || !resource_ || resource_->in_package_path.empty()) return S_OK;
  std::string folder;
  RETURN_IF_FAILED(parent_->get_ExtractedFolder(folder));
  FileSystemPath path;
  // With the folder "/work/sd", the package path "p/map.msd" becomes "/work/sd/p/map.msd". A path
  // that climbs out, such as "../other.msd", must not be used, as the manifest could otherwise
  // name a file outside the definition.
  if (FAILED(FileSystemPath(folder).Descendant(resource_->in_package_path, path))) {
    return ReportError(
        E_INVALIDARG,
        fmt::format("The document's path in the service definition leaves its folder: {}", resource_->in_package_path),
        ISDResourceMapping::kIid);
  }
  resource_path_ = path.Text();
  return S_OK;
}

// Worked out at the first read and then kept, even when it is empty. The parent, its configuration
// mapping and the resource therefore have to be in place before anyone asks. After a failure the
// flag stays false and the next read tries again.
HRESULT SDResourceMapping::get_ResourcePath(std::string& path) {
  if (!resource_path_computed_) {
    RETURN_IF_FAILED(ComputeResourcePath());
    resource_path_computed_ = true;
  }
  return Hand(resource_path_, path);
}

HRESULT SDResourceMapping::get_Resource(ManifestResource*& resource) { return Hand(resource_, resource); }

HRESULT SDResourceMapping::put_Parent(ISDMapping* parent) {
  parent_ = parent;
  return S_OK;
}

HRESULT SDResourceMapping::putref_Resource(ManifestResource* resource) {
  resource_ = resource;
  return S_OK;
}

HRESULT SDResourceMapping::put_ResourcePath(std::string_view path) {
  resource_path_ = std::string(path);
  return S_OK;
}

}  // namespace zandrel
