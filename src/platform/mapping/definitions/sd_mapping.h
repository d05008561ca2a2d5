#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/framework/data/property_set.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/workspace.h"
#include "platform/mapping/definitions/manifest.h"

// The mapping of a service definition that was extracted on the server: which of its databases it holds copies of,
// where each copy was extracted and which datasets were found there, which server workspace and datasets take their
// place once the data has been copied, and where its configuration and its document are. A publisher builds one tree
// of these objects for each publish, and lends it to the swizzlers and to the steps that copy data.
//
// The interfaces are COM interfaces that code outside the library receives: their IDs and the order of their
// operations do not change. Each class has a read interface and a build interface whose name ends in `Impl`. Parents
// are held without a reference, so releasing the root releases the tree. Manifest entries are lent by the manifest,
// which the publisher keeps for longer than the tree.
namespace zandrel {

// How a workspace is opened again: the factory that opens it, and its path or its connection string.
struct WorkspaceName {
  std::string factory_prog_id;
  std::string path;               // Of a file or folder; empty for one reached by a connection string.
  std::string connection_string;  // May hold a password: never log it.

  static WorkspaceName Of(const Workspace& workspace);
  HRESULT Open(WorkspacePtr& workspace) const;
};

// A dataset of a workspace, not yet opened.
struct WorkspaceDatasetName {
  WorkspaceName workspace;
  DatasetName dataset;
};

// A copied table's fields: the name in the published table and the name in the source data.
struct FieldNamePair {
  std::string published;
  std::string source;
};

struct ISDMapping;
struct ISDDatabaseMapping;
struct ISDDatasetMapping;
struct ISDConfigurationMapping;
struct ISDResourceMapping;

// The two enumerators see the list as it was when they were made. `Next` gives S_FALSE and null at the end.
struct IEnumSDDatabaseMapping : IUnknown {
  static constexpr GUID kIid = "{55C815C1-94F7-4E79-9DD2-AE9D519BB1CF}"_guid;

  virtual HRESULT Next(ComPtr<ISDDatabaseMapping>& mapping) = 0;
  virtual HRESULT Reset() = 0;
};

struct IEnumSDDatasetMapping : IUnknown {
  static constexpr GUID kIid = "{9D0D4F40-936F-4BD7-99B2-A508917D9DF6}"_guid;

  virtual HRESULT Next(ComPtr<ISDDatasetMapping>& mapping) = 0;
  virtual HRESULT Reset() = 0;
};

// The definition as a whole.
struct ISDMapping : IUnknown {
  static constexpr GUID kIid = "{F3DCF739-4AC7-4310-8C03-5E805CDA5552}"_guid;

  virtual HRESULT get_ExtractedFolder(std::string& folder) = 0;
  // Null before `Init`.
  virtual HRESULT get_Manifest(ServiceManifest*& manifest) = 0;
  // Of the connection to the server that publishes.
  virtual HRESULT get_ConnectionProperties(PropertySet& properties) = 0;
  virtual HRESULT EnumDatabaseMappings(ComPtr<IEnumSDDatabaseMapping>& mappings) = 0;
  virtual HRESULT get_ResourceMapping(ComPtr<ISDResourceMapping>& mapping) = 0;
  virtual HRESULT get_ConfigurationMapping(ComPtr<ISDConfigurationMapping>& mapping) = 0;
  // By the file name that ends the database's path ("data.gdb"), in any case. S_FALSE and null when none has it. The
  // index is built on the first call: mappings added later are enumerated, but not found.
  virtual HRESULT FindDatabaseMapping(std::string_view file_name, ComPtr<ISDDatabaseMapping>& mapping) = 0;
  // By a table of the server's copy of a dataset: the one whose workspace and name it has. S_FALSE and null when none.
  virtual HRESULT FindDatasetMapping(const Table* on_server_dataset, ComPtr<ISDDatasetMapping>& mapping) = 0;

  // For this library's own callers, on an initialised mapping.
  ServiceManifest& Manifest();
  FileSystemPath ExtractedFolder();
  // The extracted copy of an in-package path; empty when the path is empty or leaves the extracted folder.
  FileSystemPath MappedPath(std::string_view in_package_path);

 protected:
  ~ISDMapping() = default;
};

struct ISDMappingImpl : IUnknown {
  static constexpr GUID kIid = "{7EBD449B-FE0D-4A79-BFF0-2229B76FCD94}"_guid;

  // E_INVALIDARG for an empty folder, E_POINTER without a manifest or connection properties.
  virtual HRESULT Init(ServiceManifest* manifest, std::string_view extracted_folder,
                       const PropertySet* connection_properties) = 0;
  virtual HRESULT AddDatabaseMapping(ISDDatabaseMapping* mapping) = 0;
  virtual HRESULT putref_ResourceMapping(ISDResourceMapping* mapping) = 0;
  virtual HRESULT putref_ConfigurationMapping(ISDConfigurationMapping* mapping) = 0;
  // Deletes the extracted copies of the databases that are marked for it. What fails is logged, never returned.
  virtual HRESULT DeleteByValueGdbs() = 0;

 protected:
  ~ISDMappingImpl() = default;
};

// A database of which the definition holds a copy.
struct ISDDatabaseMapping : IUnknown {
  static constexpr GUID kIid = "{33C9A37F-665B-4575-B1C3-54FD3EB2FC53}"_guid;

  virtual HRESULT get_Parent(ISDMapping*& parent) = 0;
  // Of the server workspace that received the copied data; none before the copy.
  virtual HRESULT get_OnServerWorkspace(std::optional<WorkspaceName>& workspace) = 0;
  // Opened anew on each call; S_OK and null when none is kept.
  virtual HRESULT get_ExtractedWorkspace(WorkspacePtr& workspace) = 0;
  virtual HRESULT get_SVCDatabase(DatabaseElement*& database) = 0;
  virtual HRESULT EnumDatasetMappings(ComPtr<IEnumSDDatasetMapping>& mappings) = 0;
  // The file name that ends the database's path: that of the server's copy once the data was copied. E_POINTER when
  // `name` already holds a text.
  virtual HRESULT get_OnServerPhysicalName(std::string& name) = 0;
  // In any case, and qualified as the extracted workspace qualifies names. S_FALSE and null when none has it.
  virtual HRESULT FindDatasetMapping(std::string_view dataset, ComPtr<ISDDatasetMapping>& mapping) = 0;
  virtual HRESULT get_DeleteByValue(bool& delete_by_value) = 0;

 protected:
  ~ISDDatabaseMapping() = default;
};

struct ISDDatabaseMappingImpl : IUnknown {
  static constexpr GUID kIid = "{7C6A4472-5ED0-4FFA-8B1D-79FD4F3CDE3A}"_guid;

  virtual HRESULT put_Parent(ISDMapping* parent) = 0;
  // Keeps the workspace's name, not the open workspace. Null clears it.
  virtual HRESULT putref_ExtractedWorkspace(Workspace* workspace) = 0;
  virtual HRESULT putref_SVCDatabase(DatabaseElement* database) = 0;
  virtual HRESULT putref_OnServerWorkspace(const WorkspaceName* workspace) = 0;
  // E_UNEXPECTED when the mapping has no manifest dataset; it is then enumerated all the same.
  virtual HRESULT AddDatasetMapping(ISDDatasetMapping* mapping) = 0;
  virtual HRESULT put_DeleteByValue(bool delete_by_value) = 0;
  // Deletes the extracted copy, and forgets it and its datasets. S_OK when none is kept.
  virtual HRESULT DeleteExtractedWorkspace() = 0;

 protected:
  ~ISDDatabaseMappingImpl() = default;
};

// A dataset of such a database.
struct ISDDatasetMapping : IUnknown {
  static constexpr GUID kIid = "{20C72BA1-D9B3-49B5-A79D-F0779316FB44}"_guid;

  virtual HRESULT get_Parent(ISDDatabaseMapping*& parent) = 0;
  // Of the copy in the server's workspace; none before the copy.
  virtual HRESULT get_OnServerDSN(std::optional<WorkspaceDatasetName>& name) = 0;
  // In the extracted copy; none once that copy was deleted.
  virtual HRESULT get_ExtractedDataset(std::optional<WorkspaceDatasetName>& name) = 0;
  virtual HRESULT get_SVCDataset(DatasetElement*& dataset) = 0;
  // The entry of the copy's description that the dataset was copied by.
  virtual HRESULT get_RepDS(std::optional<ReplicaDataset>& dataset) = 0;
  // The fields of the copy, by their published and their source names; empty before the copy.
  virtual HRESULT get_FieldNameMap(std::vector<FieldNamePair>& fields) = 0;

 protected:
  ~ISDDatasetMapping() = default;
};

struct ISDDatasetMappingImpl : IUnknown {
  static constexpr GUID kIid = "{A99DC238-D0AD-499A-B8BD-5ABF9A5A9EDD}"_guid;

  virtual HRESULT put_Parent(ISDDatabaseMapping* parent) = 0;
  // Null clears each of these.
  virtual HRESULT putref_OnServerDSN(const WorkspaceDatasetName* name) = 0;
  virtual HRESULT putref_ExtractedDataset(const WorkspaceDatasetName* name) = 0;
  virtual HRESULT putref_SVCDataset(DatasetElement* dataset) = 0;
  virtual HRESULT putref_RepDS(const ReplicaDataset* dataset) = 0;
  virtual HRESULT put_FieldNameMap(std::vector<FieldNamePair> fields) = 0;

 protected:
  ~ISDDatasetMappingImpl() = default;
};

// The service's configuration, the first of the manifest.
struct ISDConfigurationMapping : IUnknown {
  static constexpr GUID kIid = "{63654588-71AC-430E-BF05-C400BCEB11E8}"_guid;

  virtual HRESULT get_Parent(ISDMapping*& parent) = 0;
  // The configuration that the server answered with once it had created the service.
  virtual HRESULT get_AuxiliaryObject(std::optional<ServiceConfiguration>& configuration) = 0;
  virtual HRESULT get_Configuration(ServiceConfiguration*& configuration) = 0;

 protected:
  ~ISDConfigurationMapping() = default;
};

struct ISDConfigurationMappingImpl : IUnknown {
  static constexpr GUID kIid = "{B9E2108F-DDBD-4373-8BF7-FBB97179ECCE}"_guid;

  virtual HRESULT put_Parent(ISDMapping* parent) = 0;
  virtual HRESULT putref_AuxiliaryObject(const ServiceConfiguration* configuration) = 0;
  virtual HRESULT putref_Configuration(ServiceConfiguration* configuration) = 0;

 protected:
  ~ISDConfigurationMappingImpl() = default;
};

// The service's document, the first resource of the manifest.
struct ISDResourceMapping : IUnknown {
  static constexpr GUID kIid = "{D90A3568-64D0-40CB-8F45-52AB39ADC43C}"_guid;

  virtual HRESULT get_Parent(ISDMapping*& parent) = 0;
  // The extracted document of a known service type, worked out on the first call; what `put_ResourcePath` stored for
  // another type. E_INVALIDARG when the in-package path leaves the extracted folder.
  virtual HRESULT get_ResourcePath(std::string& path) = 0;
  virtual HRESULT get_Resource(ManifestResource*& resource) = 0;

 protected:
  ~ISDResourceMapping() = default;
};

struct ISDResourceMappingImpl : IUnknown {
  static constexpr GUID kIid = "{4C3D4673-79A9-45A5-A0B4-3A50F8363F41}"_guid;

  virtual HRESULT put_Parent(ISDMapping* parent) = 0;
  virtual HRESULT putref_Resource(ManifestResource* resource) = 0;
  virtual HRESULT put_ResourcePath(std::string_view path) = 0;

 protected:
  ~ISDResourceMappingImpl() = default;
};

// The text that ends a database's path in the manifest as it is now: the server's copy once the data was copied,
// else the copy in the definition.
std::string DatabasePathOf(const DatabaseElement& database);

}  // namespace zandrel
