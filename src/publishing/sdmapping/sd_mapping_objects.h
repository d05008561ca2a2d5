/*
 * Lays out how the nodes of the tree hold one another. `ComPtr` members point down and keep the
 * children alive, plain pointers lead up to the parent or out to the elements of the manifest, and
 * optionals hold values that may be absent. Each class offers one interface for reading and
 * searching and a second one for filling the node. As the pointers upward are not counted, there
 * is no reference cycle, but a child kept after its parent is gone must not be asked for it.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "module/com/object.h"
#include "platform/mapping/definitions/sd_mapping.h"

// The classes of a service definition's mapping tree. A publisher makes the tree with `SDMapper`; the interfaces say
// what each operation does.
namespace zandrel {

class SDMapping final : public kelm::Object<ISDMapping, ISDMappingImpl> {
 public:
  static constexpr ClassInfo kClass{"SDMapping", "{9539A44C-A44C-499F-880F-7605A2C80225}"_guid, true};

  // `outer` is the controlling object of COM aggregation; null, as `MakeMappingObject` passes,
  // makes an object that stands alone.
  explicit SDMapping(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT get_ExtractedFolder(std::string& folder) override;
  HRESULT get_Manifest(ServiceManifest*& manifest) override;
  HRESULT get_ConnectionProperties(PropertySet& properties) override;
  HRESULT EnumDatabaseMappings(ComPtr<IEnumSDDatabaseMapping>& mappings) override;
  HRESULT get_ResourceMapping(ComPtr<ISDResourceMapping>& mapping) override;
  HRESULT get_ConfigurationMapping(ComPtr<ISDConfigurationMapping>& mapping) override;
  HRESULT FindDatabaseMapping(std::string_view file_name, ComPtr<ISDDatabaseMapping>& mapping) override;
  HRESULT FindDatasetMapping(const Table* on_server_dataset, ComPtr<ISDDatasetMapping>& mapping) override;

  // Comes before anything that needs the manifest, the folder or the connection; until then the
  // getters give null or empty values with S_OK.
  HRESULT Init(ServiceManifest* manifest, std::string_view extracted_folder,
               const PropertySet* connection_properties) override;
  HRESULT AddDatabaseMapping(ISDDatabaseMapping* mapping) override;
  HRESULT putref_ResourceMapping(ISDResourceMapping* mapping) override;
  HRESULT putref_ConfigurationMapping(ISDConfigurationMapping* mapping) override;
  HRESULT DeleteByValueGdbs() override;

 private:
  HRESULT BuildDatabaseIndex();
  HRESULT BuildDatasetIndex();

  // Borrowed: the manifest has to outlive the tree.
  ServiceManifest* manifest_ = nullptr;
  std::string extracted_folder_;
  PropertySet connection_properties_;
  ComPtr<ISDResourceMapping> resource_mapping_;
  ComPtr<ISDConfigurationMapping> configuration_mapping_;
  // Kept in the order of adding, which is also the order of enumeration, of dataset searches and
  // of deletion.
  std::vector<ComPtr<ISDDatabaseMapping>> database_mappings_;
  // Once true, a database added to the list is no longer taken into the index.
  bool database_index_built_ = false;
  std::map<std::string, ComPtr<ISDDatabaseMapping>> database_index_;  // By lower-case file name.
  // A flag of its own, because an empty index is a valid result: without it, a tree that has no
  // on-server names would be walked again at every search.
  bool dataset_index_built_ = false;
  // A list rather than a map, since a match compares a workspace by path or by connection string
  // and a name through `IsSameDataset`, which no single key covers.
  std::vector<std::pair<WorkspaceDatasetName, ComPtr<ISDDatasetMapping>>> dataset_index_;
};

// Ties one database of the manifest to its extracted copy and to its workspace on the server.
// Either workspace may be absent: the server's until it is set, the extracted one also after its
// deletion.
class SDDatabaseMapping final : public kelm::Object<ISDDatabaseMapping, ISDDatabaseMappingImpl> {
 public:
  static constexpr ClassInfo kClass{"SDDatabaseMapping", "{BFE5FF74-1BBB-47AA-BE57-B91B4F1F6CA4}"_guid, true};

  explicit SDDatabaseMapping(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT get_Parent(ISDMapping*& parent) override;
  HRESULT get_OnServerWorkspace(std::optional<WorkspaceName>& workspace) override;
  HRESULT get_ExtractedWorkspace(WorkspacePtr& workspace) override;
  HRESULT get_SVCDatabase(DatabaseElement*& database) override;
  HRESULT EnumDatasetMappings(ComPtr<IEnumSDDatasetMapping>& mappings) override;
  HRESULT get_OnServerPhysicalName(std::string& name) override;
  HRESULT FindDatasetMapping(std::string_view dataset, ComPtr<ISDDatasetMapping>& mapping) override;
  HRESULT get_DeleteByValue(bool& delete_by_value) override;

  HRESULT put_Parent(ISDMapping* parent) override;
  HRESULT putref_ExtractedWorkspace(Workspace* workspace) override;
  HRESULT putref_SVCDatabase(DatabaseElement* database) override;
  HRESULT putref_OnServerWorkspace(const WorkspaceName* workspace) override;
  HRESULT AddDatasetMapping(ISDDatasetMapping* mapping) override;
  HRESULT put_DeleteByValue(bool delete_by_value) override;
  HRESULT DeleteExtractedWorkspace() override;

 private:
  // Not counted. The parent holds this object in its list, so a counted pointer back would keep
  // both alive for ever.
  ISDMapping* parent_ = nullptr;
  // Emptied by `DeleteExtractedWorkspace`, after which `get_ExtractedWorkspace` gives null.
  std::optional<WorkspaceName> extracted_workspace_;
  DatabaseElement* svc_database_ = nullptr;
  std::optional<WorkspaceName> on_server_workspace_;
  // The plain pointers stay valid because no method takes an entry out of `dataset_mappings_`; one
  // that did would have to drop the index entry as well.
  std::map<std::string, ISDDatasetMapping*> dataset_index_;  // By lower-case name; the list holds the references.
  std::vector<ComPtr<ISDDatasetMapping>> dataset_mappings_;
  // False unless set, so a database is not deleted by `DeleteByValueGdbs` without having been
  // marked.
  bool delete_by_value_ = false;
};

// Knows one dataset in three places: in the manifest, in the extracted copy and on the server. The
// manifest's element is borrowed, the other two are names held by value.
class SDDatasetMapping final : public kelm::Object<ISDDatasetMapping, ISDDatasetMappingImpl> {
 public:
  static constexpr ClassInfo kClass{"SDDatasetMapping", "{29A975DD-6188-4C50-AAB0-90F765E5F4BC}"_guid, true};

  explicit SDDatasetMapping(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT get_Parent(ISDDatabaseMapping*& parent) override;
  HRESULT get_OnServerDSN(std::optional<WorkspaceDatasetName>& name) override;
  HRESULT get_ExtractedDataset(std::optional<WorkspaceDatasetName>& name) override;
  HRESULT get_SVCDataset(DatasetElement*& dataset) override;
  HRESULT get_RepDS(std::optional<ReplicaDataset>& dataset) override;
  HRESULT get_FieldNameMap(std::vector<FieldNamePair>& fields) override;

  HRESULT put_Parent(ISDDatabaseMapping* parent) override;
  HRESULT putref_OnServerDSN(const WorkspaceDatasetName* name) override;
  HRESULT putref_ExtractedDataset(const WorkspaceDatasetName* name) override;
  HRESULT putref_SVCDataset(DatasetElement* dataset) override;
  HRESULT putref_RepDS(const ReplicaDataset* dataset) override;
  HRESULT put_FieldNameMap(std::vector<FieldNamePair> fields) override;

 private:
  ISDDatabaseMapping* parent_ = nullptr;
  // Empty until set, and while empty the dataset cannot be found from a table.
  std::optional<WorkspaceDatasetName> on_server_dsn_;
  // Cleared by the database mapping once the copy that holds the dataset is deleted.
  std::optional<WorkspaceDatasetName> extracted_dataset_;
  DatasetElement* svc_dataset_ = nullptr;
  std::optional<ReplicaDataset> rep_ds_;
  std::vector<FieldNamePair> field_names_;
};

// Pairs the configuration that is being published, which is borrowed, with an auxiliary one.
class SDConfigurationMapping final : public kelm::Object<ISDConfigurationMapping, ISDConfigurationMappingImpl> {
 public:
  static constexpr ClassInfo kClass{"SDConfigurationMapping", "{5EAD4A7B-7F26-4C4B-B2EA-81D48659C32C}"_guid, true};

  explicit SDConfigurationMapping(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT get_Parent(ISDMapping*& parent) override;
  HRESULT get_AuxiliaryObject(std::optional<ServiceConfiguration>& configuration) override;
  HRESULT get_Configuration(ServiceConfiguration*& configuration) override;

  HRESULT put_Parent(ISDMapping* parent) override;
  HRESULT putref_AuxiliaryObject(const ServiceConfiguration* configuration) override;
  HRESULT putref_Configuration(ServiceConfiguration* configuration) override;

 private:
  ISDMapping* parent_ = nullptr;
  // A value, so the object passed to the setter need not live on after the call.
  std::optional<ServiceConfiguration> auxiliary_;
  ServiceConfiguration* configuration_ = nullptr;
};

// Ties the manifest's document to its full path in the extracted folder. The path is found through
// the parent, which supplies both the folder and the service's type, and so not before it is first
// read.
class SDResourceMapping final : public kelm::Object<ISDResourceMapping, ISDResourceMappingImpl> {
 public:
  static constexpr ClassInfo kClass{"SDResourceMapping", "{ADB3ED2A-3E8F-4FD3-B80F-2A3D138BF7A0}"_guid, true};

  explicit SDResourceMapping(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT get_Parent(ISDMapping*& parent) override;
  HRESULT get_ResourcePath(std::string& path) override;
  HRESULT get_Resource(ManifestResource*& resource) override;

  HRESULT put_Parent(ISDMapping* parent) override;
  HRESULT putref_Resource(ManifestResource* resource) override;
  HRESULT put_ResourcePath(std::string_view path) override;

 private:
  HRESULT ComputeResourcePath();

  ISDMapping* parent_ = nullptr;
  std::string resource_path_;
  ManifestResource* resource_ = nullptr;
  // Kept apart from the path because an empty path is a valid answer for a service without a
  // document.
  bool resource_path_computed_ = false;
};

// A new object of a class of this folder, with its one reference.
template <class T>
ComPtr<T> MakeMappingObject() {
  // Adopting matters: taking the new pointer with a further reference would leave one that nobody
  // releases, and the object would never be freed.
  return ComPtr<T>::Adopt(new T(nullptr));
}

}  // namespace zandrel
