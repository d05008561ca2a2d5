/*
 * Carries an extracted service definition over to the server: the document's path and folder go
 * into the configuration, a copied database's datasets are named, recorded and pruned, and the
 * definition's mapping is pointed at the copy. The database steps share the ReplicaDataset
 * entries: ValidateTargetNames sets target_name, RemoveNonCopiedDatasets looks the datasets up
 * under it, and UpdateDBMapping uses it again. An empty target_name means that the dataset keeps
 * its own name. Removal has to come before the update, because a mapped dataset that is still
 * described but absent from the target can make UpdateDBMapping fail.
 */
#include "publishing/sdmapping/pub_sd.h"

#include <algorithm>

#include "module/datasets/dataset_lookup.h"
#include "module/display_texts.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/copy/replica_description_file.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/workspace_factory.h"
#include "portal/publishing/dataset_output.h"
#include "portal/publishing/dataset_support.h"

namespace zandrel {
namespace {

constexpr ServerLogger kRemoveLog("PubSD.RemoveNonCopiedDatasets");
constexpr ServerLogger kMapsLog("Utils.BuildMaps");
constexpr ServerLogger kUpdateLog("Utils.UpdateDBMapping");

// The dataset types whose copies are tables of the target, and so need names that it can hold.
constexpr int kNamedTypes[] = {5, 7, 10, 11, 12, 16, 17, 19, 22, 24, 29};

bool IsGeoDataServer(std::string_view type) { return EqualsNoCase(type, "GeoDataServer"); }

// Under the spelling that the configuration has, or else under `name`.
void SetProperty(ServiceConfiguration& configuration, std::string_view name, std::string_view value) {
  // Asked for "FilePath", a configuration that holds "filepath" is written under "filepath";
  // `name` itself is used only when no entry matches in any case.
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name)) {
      configuration.SetProperty(member.name, std::string(value));
      return;
    }
  }
  configuration.SetProperty(name, std::string(value));
}

}  // namespace

namespace PubSD {

// For a GeoDataServer the configuration's content decides, and a FilePath that is not a string
// does not count: {"FilePath": null} gives "ConnectionString". A type that no branch names gets
// "FilePath".
std::string_view ResourcePropertyOf(const ServiceConfiguration& configuration, std::string_view type) {
  if (EqualsNoCase(type, "GPServer")) return "Toolbox";
  if (EqualsNoCase(type, "GeocodeServer")) return "LocatorWorkspacePath";
  if (EqualsNoCase(type, "ImageServer")) return "Path";
  if (IsGeoDataServer(type)) {
    for (const JsonMember& member : configuration.Properties()) {
      if (EqualsNoCase(member.name, "FilePath") && member.value.IsString()) return "FilePath";
    }
    return "ConnectionString";
  }
  return "FilePath";
}

// The fixed E_FAIL lets a caller set the message and fail in one return statement.
HRESULT FailWithResourceMessage(StringId text) {
  SetErrorInfo(ErrorInfo{.description = LoadString(text)});
  return E_FAIL;
}

// An enterprise geodatabase is reached by its connection properties and any other by its path, so
// only the second branch insists on a path: /data/a.gdb gives "DATABASE=/data/a.gdb". With an
// empty path the call fails and connection_string is left as it was.
HRESULT GetWorkspaceConnectionString(const Workspace& workspace, std::string& connection_string) {
  if (workspace.Kind() == WorkspaceKind::kEnterprise) {
    return BuildConnectString(workspace.ConnectionProperties(), connection_string);
  }
  if (workspace.Path().IsEmpty()) return Fail(E_UNEXPECTED, "The workspace has no name.");
  connection_string = fmt::format("{}={}", ConnectionProperty::kDatabase, workspace.Path().Text());
  return S_OK;
}

// The scan stops at the first match, so an entry without a type name fails the call only when it
// stands ahead of that match. S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK
// before using `extension`, which is not assigned in that case.
HRESULT FindExtensionByType(const ServiceConfiguration& configuration, std::string_view type, JsonObject& extension) {
  const std::optional<JsonArray> extensions = configuration.Json()["extensions"].AsArray();
  if (!extensions) return Fail(E_UNEXPECTED, "The service's configuration has no list of extensions.");
  for (const JsonValue& entry : *extensions) {
    const std::string name = entry["typeName"].Text();
    if (name.empty()) return Fail(E_UNEXPECTED, "An extension of the service's configuration has no type name.");
    if (EqualsNoCase(name, type)) {
      extension = entry.Members();
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT SetResourcePathProperty(ISDMapping& mapping, ServiceConfiguration& configuration, std::string_view type) {
  // GeoDataServer is tested apart, so it is accepted whatever IsKnownServiceType says of it. Other
  // types leave with S_OK and nothing written, which means that S_OK alone does not tell that a
  // path was set.
  if (!ZandrelHelper::IsKnownServiceType(type) && !IsGeoDataServer(type)) return S_OK;
  ComPtr<ISDResourceMapping> resource_mapping;
  RETURN_IF_FAILED(mapping.get_ResourceMapping(resource_mapping));
  if (!resource_mapping) return Fail(E_UNEXPECTED, "The service definition's mapping has no document.");
  std::string path;
  RETURN_IF_FAILED(resource_mapping->get_ResourcePath(path));
  // A definition that brings no document of its own (a geodatabase by reference) keeps what its configuration names.
  if (path.empty()) return S_OK;
  SetProperty(configuration, ResourcePropertyOf(configuration, type), path);
  ManifestResource* resource = nullptr;
  RETURN_IF_FAILED(resource_mapping->get_Resource(resource));
  if (!resource) return Fail(E_UNEXPECTED, "The service definition's mapping has no document.");
  // The manifest's resource gets the same path as the configuration, so that the two records of
  // where the document lies agree.
  resource->on_server_path = path;
  return S_OK;
}

// Empty and "/" are different requests: "" leaves the configuration's folder alone and gives
// S_FALSE, while "/" moves the service to the root by storing an empty folder. Any other text,
// "maps" for one, is stored unchanged.
HRESULT SetResourceFolder(ServiceManifest& manifest, std::string_view folder) {
  if (folder.empty()) return S_FALSE;
  ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) return Fail(E_UNEXPECTED, "The service definition has no configuration.");
  // "/" is the root, as a configuration's folder.
  configuration->SetFolder(folder == "/" ? std::string() : std::string(folder));
  return S_OK;
}

HRESULT CreateTargetDatabaseConnectionFile(const FileSystemPath& folder, const Workspace& store) {
  // An empty property set is refused before anything is written, since a connection file made from
  // it would lead to no database.
  if (store.ConnectionProperties().IsEmpty()) {
    return Fail(E_UNEXPECTED, "The managed database gives no connection properties.");
  }
  return WriteConnectionFile(folder / kTargetDatabaseFile, store.ConnectionProperties());
}

// Only target_name changes. The dataset's own name has to stay, because it is the key under which
// BuildMaps files the entry and by which a mapped dataset finds it again.
HRESULT ValidateTargetNames(const Workspace& target, std::vector<ReplicaDataset>& datasets) {
  const FieldChecker checker(target.Kind());
  for (ReplicaDataset& dataset : datasets) {
    if (std::ranges::find(kNamedTypes, static_cast<int>(dataset.type)) == std::end(kNamedTypes)) continue;
    // An empty answer from the checker leaves target_name as it was; when that is empty too, the
    // later steps fall back on the dataset's name.
    if (std::string valid = checker.ValidateTableName(dataset.name); !valid.empty()) {
      dataset.target_name = std::move(valid);
    }
  }
  return S_OK;
}

HRESULT SaveReplicaDescriptionXml(ISDDatabaseMapping& mapping, const ReplicaDescription& description,
                                  const FileSystemPath& folder) {
  DatabaseElement* database = nullptr;
  RETURN_IF_FAILED(mapping.get_SVCDatabase(database));
  if (!database) return Fail(E_UNEXPECTED, "The database mapping has no manifest entry.");
  // Databases of one file name, in other folders or of other kinds, each keep a record of their own: the record is
  // all that finds a copy's tables again.
  const std::string name = FileSystemPath(database->relative_path).WithExtension(".xml").FileName();
  // For data\a.gdb, `name` is "a.xml" and `stem`, which is `name` less the four characters of
  // ".xml", is "a". The view points into `name`, so `name` must stay unchanged while the loop
  // below uses it.
  const std::string_view stem = std::string_view(name).substr(0, name.size() - std::string_view(".xml").size());
  FileSystemPath file;
  RETURN_IF_FAILED(folder.Child(name, file));
  // Tries a.xml, then a_1.xml, a_2.xml and so on, and stops at the first name that no file has.
  for (int number = 1; file.Exists(); ++number) {
    RETURN_IF_FAILED(folder.Child(fmt::format("{}_{}.xml", stem, number), file));
  }
  return WriteReplicaDescriptionFile(file, description);
}

// Collects the survivors in `kept` and replaces the list only once every lookup has succeeded, so
// a failing one returns with the description untouched. The replacement ends the life of the old
// entries: pointers taken from the list earlier, such as those in a ReplicaDatasetMaps, are
// invalid afterwards.
HRESULT RemoveNonCopiedDatasets(ReplicaDescription& description, Workspace& target) {
  kRemoveLog.Detail("Starting");
  std::vector<ReplicaDataset> kept;
  for (const ReplicaDataset& dataset : description.datasets) {
    std::string name = dataset.name;
    kRemoveLog.Detail("curr ds: {}", name);
    if (!dataset.target_name.empty()) {
      kRemoveLog.Detail("has targetName: {}", dataset.target_name);
      name = dataset.target_name;
    }
    DatasetName found;
    const HRESULT hr = target.FindDataset(name, dataset.type, found);
    RETURN_IF_FAILED(hr);
    // Only S_OK counts as found; any other success code drops the dataset. The entry is kept
    // whole, under its original name, even when the lookup went by target_name.
    if (hr == S_OK) {
      kRemoveLog.Detail("found in egdb: {}", name);
      kept.push_back(dataset);
    } else {
      kRemoveLog.Detail("NOT found in egdb (removed from running dataset array): {}", name);
    }
  }
  description.datasets = std::move(kept);
  PortalUtils::LogDatasetsToPublish(kRemoveLog, LogLevel::kDetail, "After removing datasets that weren't copied",
                                    description.datasets);
  kRemoveLog.Detail("Ending");
  return S_OK;
}

}  // namespace PubSD

namespace Utils {

// The maps hold pointers into description.datasets and not copies, so the description must outlive
// them and its list must not grow or be replaced meanwhile. Keys are the original names, not
// target_name. With separate maps, a table and a relationship class of one name do not displace
// each other.
HRESULT BuildMaps(const ReplicaDescription& description, ReplicaDatasetMaps& maps) {
  for (const ReplicaDataset& dataset : description.datasets) {
    if (dataset.type == DatasetType::kTable || dataset.type == DatasetType::kFeatureClass) {
      maps.tables[dataset.name] = &dataset;
      kMapsLog.Detail("{}({}) added to TABLES map.", dataset.name, PortalUtils::DatasetTypeName(dataset.type));
    } else if (dataset.type == DatasetType::kFeatureDataset) {
      maps.feature_datasets[dataset.name] = &dataset;
      kMapsLog.Detail("{}({}) added to FDs map.", dataset.name, PortalUtils::DatasetTypeName(dataset.type));
    } else {
      maps.others[dataset.name] = &dataset;
      kMapsLog.Detail("{}({}) added to OTHERS map.", dataset.name, PortalUtils::DatasetTypeName(dataset.type));
    }
  }
  return S_OK;
}

namespace {

// The manifest's entry of the database names the copy on the server.
HRESULT PointDatabaseAtServer(ISDDatabaseMapping& mapping, const Workspace& target, const WorkspaceName& server) {
  DatabaseElement* database = nullptr;
  RETURN_IF_FAILED(mapping.get_SVCDatabase(database));
  if (!database) return Fail(E_UNEXPECTED, "The database mapping has no manifest entry.");
  database->on_server_path = target.Path().Text();
  kUpdateLog.Detail("Set dbMapping.serverPath = serverWS.pathName.");
  ZandrelHelper::GetWorkspaceDisplayPath(target.Path().Text(), database->on_server_name);
  kUpdateLog.Detail("Set dbMapping.serverName = serverWS.name");
  database->target_factory = server.factory_prog_id;
  // A workspace without a connection string leaves the entry's target_connection_string as it
  // stands.
  if (!server.connection_string.empty()) {
    database->target_connection_string = server.connection_string;
    kUpdateLog.Detail("Set dbMapping.serverConnString = serverWS.connString.");
  }
  return S_OK;
}

// The replica's dataset of a mapped dataset, looked up among the tables first; null when it was not copied.
const ReplicaDataset* FindCopied(const ReplicaDatasetMaps& maps, const std::string& name) {
  kUpdateLog.Detail("Finding the repDS for {}.", name);
  // Names are compared exactly, so "Roads" does not find "roads". A table or feature class wins
  // over an entry of the others map that has the same name.
  if (const auto found = maps.tables.find(name); found != maps.tables.end()) {
    kUpdateLog.Detail("Found the repDS for {} in the tables map.", name);
    return found->second;
  }
  kUpdateLog.Detail("repDS for {} was not in the tables map. Looking in the others map.", name);
  const auto other = maps.others.find(name);
  return other == maps.others.end() ? nullptr : other->second;
}

// Points one dataset's mapping at its copy in the server's workspace.
HRESULT UpdateDatasetMapping(ISDDatasetMapping& dataset_mapping, DatasetElement& dataset, Workspace& target,
                             const WorkspaceName& server, const ReplicaDataset& copied) {
  const std::string& name = dataset.name;
  kUpdateLog.Detail("repDS for {} was found. Continuing on to updating the SDMapping object.", name);
  // A dataset "roads" that was copied as "roads_1" is looked for as "roads_1"; without a
  // target_name the manifest's own name serves.
  const std::string target_name = copied.target_name.empty() ? name : copied.target_name;
  kUpdateLog.Detail("Finding the onServerWS dataset for {}.", target_name);
  DatasetName found;
  const HRESULT hr =
      ZandrelHelper::GetDatasetName(target, FileSystemPath(dataset.relative_path), target_name, copied.type, found);
  RETURN_IF_FAILED(hr);
  // The lookup can succeed without finding anything, hence this second test. The description lists
  // the dataset as copied, so its absence is an error here and not a reason to skip it.
  if (hr != S_OK) {
    kUpdateLog.Error("Did not find the onServerWS dataset for {}.", target_name);
    return Fail(E_FAIL, "unable to find dataset in database: {}", target_name);
  }
  kUpdateLog.Detail("Found the onServerWS dataset for {}.", target_name);
  // The setters used below belong to ISDDatasetMappingImpl, so the same object is asked for that
  // interface first.
  const ComPtr<ISDDatasetMappingImpl> dataset_impl = QueryAs<ISDDatasetMappingImpl>(&dataset_mapping);
  if (!dataset_impl) return Fail(E_NOINTERFACE, "The dataset mapping cannot be changed.");
  const WorkspaceDatasetName on_server{server, found};
  RETURN_IF_FAILED(dataset_impl->putref_OnServerDSN(&on_server));
  RETURN_IF_FAILED(dataset_impl->putref_RepDS(&copied));
  kUpdateLog.Detail("Set dsMapping.onServerDSN = dsn and dsMapping.repDS = repDS for {}.", name);
  // The manifest records the table part alone: a find named "gis.owner.roads" goes in as "roads",
  // while on_server above carries the name as found.
  dataset.on_server_name = ParseTableName(found.name).table;
  kUpdateLog.Detail("Set dsMapping.onServerName = dsn.name for {}.", name);
  return S_OK;
}

}  // namespace

// The workspace and the manifest's database entry are set first, then the datasets one by one.
// Nothing is undone on failure, so a failed call can leave the mapping and the manifest partly
// changed.
HRESULT UpdateDBMapping(ISDDatabaseMapping& mapping, Workspace& target, const ReplicaDescription& description) {
  kUpdateLog.Detail("Updating dbMapping and svcDB with server workspace.");
  const WorkspaceName server = WorkspaceName::Of(target);
  const ComPtr<ISDDatabaseMappingImpl> impl = QueryAs<ISDDatabaseMappingImpl>(&mapping);
  if (!impl) return Fail(E_NOINTERFACE, "The database mapping cannot be changed.");
  RETURN_IF_FAILED(impl->putref_OnServerWorkspace(&server));
  RETURN_IF_FAILED(PointDatabaseAtServer(mapping, target, server));

  kUpdateLog.Detail("Building name to repDS maps.");
  ReplicaDatasetMaps maps;
  RETURN_IF_FAILED(BuildMaps(description, maps));
  kUpdateLog.Detail("foreach(dsMapping in dbMapping.dsMappings) update it.");
  ComPtr<IEnumSDDatasetMapping> datasets;
  RETURN_IF_FAILED(mapping.EnumDatasetMappings(datasets));
  // The walk has to begin at the first mapping, wherever the enumerator stands when it is handed
  // over.
  RETURN_IF_FAILED(datasets->Reset());
  for (ComPtr<ISDDatasetMapping> dataset_mapping; datasets->Next(dataset_mapping) == S_OK && dataset_mapping;) {
    DatasetElement* dataset = nullptr;
    RETURN_IF_FAILED(dataset_mapping->get_SVCDataset(dataset));
    // Without a manifest entry there is no name to look up in the maps.
    if (!dataset) continue;
    kUpdateLog.Detail("Working on dsMapping for {}.", dataset->name);
    const ReplicaDataset* copied = FindCopied(maps, dataset->name);
    // Datasets that RemoveNonCopiedDatasets dropped arrive here as well; passing over them lets
    // the rest of the database still be pointed at its copy.
    if (!copied) {
      kUpdateLog.Log(LogLevel::kDetail, LogCode::kWarning, "a repDS for {} wasn't found! (not extracted?). Skipping.",
                     dataset->name);
      continue;
    }
    RETURN_IF_FAILED(UpdateDatasetMapping(*dataset_mapping, *dataset, target, server, *copied));
  }
  return S_OK;
}

}  // namespace Utils
}  // namespace zandrel
