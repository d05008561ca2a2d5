#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/geodatabase/copy/extraction.h"
#include "platform/mapping/definitions/sd_mapping.h"
#include "resources/string_table.h"

// What the publishers of every type share about a definition's data and configuration. A publisher that copies a
// database into the managed store calls, stopping at the first failure: `CreateTargetDatabaseConnectionFile` before
// the copy, and after it `SaveReplicaDescriptionXml`, `RemoveNonCopiedDatasets` and `Utils::UpdateDBMapping`.
namespace zandrel::PubSD {

// Puts the text of the string-table entry into the thread's error information and gives E_FAIL.
HRESULT FailWithResourceMessage(StringId text);

// Of an enterprise geodatabase its connection string, which may hold a password and is never logged; of any other
// workspace "DATABASE=<path>".
HRESULT GetWorkspaceConnectionString(const Workspace& workspace, std::string& connection_string);

// The first extension of the configuration whose type name is `type`, in any case; S_FALSE when none is. E_UNEXPECTED
// when the configuration has no list of extensions, or an entry without a type name comes first. The object is the
// configuration's own: changes show in it.
HRESULT FindExtensionByType(const ServiceConfiguration& configuration, std::string_view type, JsonObject& extension);

// The property of the configuration that names the document of the type, which `SetResourcePathProperty` writes.
std::string_view ResourcePropertyOf(const ServiceConfiguration& configuration, std::string_view type);

// Writes the extracted document's path into the configuration's property for the type ("FilePath", "Toolbox",
// "LocatorWorkspacePath", "Path"; for a GeoDataServer "FilePath" when it has one, else "ConnectionString") and
// records it as the document's path on the server. Nothing changes for another type, or without a document.
HRESULT SetResourcePathProperty(ISDMapping& mapping, ServiceConfiguration& configuration, std::string_view type);

// The server folder of the service: that of the manifest's first configuration. S_FALSE for an empty folder,
// E_UNEXPECTED when the manifest has no configuration.
HRESULT SetResourceFolder(ServiceManifest& manifest, std::string_view folder);

inline constexpr std::string_view kTargetDatabaseFile = "targetDatabase.gvx";
// "targetDatabase.gvx" in the folder, which reaches the managed store; its password only encrypted.
HRESULT CreateTargetDatabaseConnectionFile(const FileSystemPath& folder, const Workspace& store);

// Gives each dataset that becomes a table in the target a name that the target can hold.
HRESULT ValidateTargetNames(const Workspace& target, std::vector<ReplicaDataset>& datasets);

// "<database>.xml" in the folder, named after the in-package path of the mapping's database: data\a.gdb gives a.xml,
// or a.gdb after it a_1.xml, so that no record takes another's place.
HRESULT SaveReplicaDescriptionXml(ISDDatabaseMapping& mapping, const ReplicaDescription& description,
                                  const FileSystemPath& folder);

// Drops from the description the datasets that the target does not hold under their target names. The description
// stays as it was when the target cannot be asked.
HRESULT RemoveNonCopiedDatasets(ReplicaDescription& description, Workspace& target);

}  // namespace zandrel::PubSD

namespace zandrel::Utils {

// The datasets of a replica description by their exact names: tables and feature classes, feature datasets, and the
// rest. A later dataset of a name replaces an earlier one.
struct ReplicaDatasetMaps {
  std::map<std::string, const ReplicaDataset*> tables;
  std::map<std::string, const ReplicaDataset*> feature_datasets;
  std::map<std::string, const ReplicaDataset*> others;
};
HRESULT BuildMaps(const ReplicaDescription& description, ReplicaDatasetMaps& maps);

// Points a database's mapping, and its manifest entry, at the copy in the target workspace: the workspace, and for each
// dataset that was copied its dataset there, the description's entry and its unqualified name. A dataset that was not
// copied is passed over; one that was copied and cannot be found fails the call.
HRESULT UpdateDBMapping(ISDDatabaseMapping& mapping, Workspace& target, const ReplicaDescription& description);

}  // namespace zandrel::Utils
