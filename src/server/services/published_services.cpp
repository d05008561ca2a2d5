/*
 * Resolves what published services refer to in their properties, namely scene caches,
 * geodatabases, geocoding reference data and toolboxes, and builds the descriptions of them. The
 * functions keep nothing between calls and read properties through ConfigurationProperty. Paths of
 * geodatabases and toolboxes pass through ResolveInputPath, so they may start at the service's
 * input folder; the scene cache directory is taken as it stands. FindSceneCache gives the folder
 * that the two scene describing functions take.
 */
#include "server/services/published_services.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"
#include "server/services/geocode_service.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kInputPlaceholder = "${tolvarinput}/";
constexpr std::string_view kSceneDescription = "sceneserver.json";

HRESULT NoSuchResource() { return Fail(E_FILENOTFOUND, "There is no such resource."); }

std::string_view DatasetTypeName(DatasetType type) {
  switch (type) {
    case DatasetType::kFeatureDataset:
      return "Feature Dataset";
    case DatasetType::kFeatureClass:
      return "Feature Class";
    case DatasetType::kRelationshipClass:
      return "Relationship Class";
    default:
      return "Table";
  }
}

}  // namespace

// Names match without regard to case, and the first match counts. A missing property gives the
// same empty text as an empty one, and callers test for that.
std::string ConfigurationProperty(const Service& service, std::string_view name) {
  for (const JsonMember& member : service.configuration["properties"].Members()) {
    if (EqualsNoCase(member.name, name)) return member.value.Text();
  }
  return {};
}

// The slash is part of the prefix: "${tolvarinput}/data/roads" leaves "data/roads" to look up
// below the input folder, while a value without the prefix is used as a path unchanged.
HRESULT ResolveInputPath(const FileSystemPath& input_folder, std::string_view value, FileSystemPath& path) {
  if (!value.starts_with(kInputPlaceholder)) {
    path = FileSystemPath(value);
    return S_OK;
  }
  return input_folder.Descendant(value.substr(kInputPlaceholder.size()), path);
}

// S_FALSE tells that there is no scene cache. It is a success code, so a caller must compare with
// S_OK before it uses `folder`, which is set just when the cache is found.
HRESULT FindSceneCache(const Service& service, FileSystemPath& folder) {
  const std::string cache_directory = ConfigurationProperty(service, "cacheDir");
  if (cache_directory.empty()) return S_FALSE;
  const ServiceId id = service.Id();
  FileSystemPath candidate(cache_directory);
  if (!id.folder.empty()) RETURN_IF_FAILED(candidate.Child(id.folder, candidate));
  // For the folder "maps" and the name "city" under "/caches" this is "/caches/maps/city_"
  // followed by kSceneServer.
  RETURN_IF_FAILED(candidate.Child(fmt::format("{}_{}", id.name, kSceneServer), candidate));
  if (!(candidate / kSceneDescription).IsFile()) return S_FALSE;
  folder = candidate;
  return S_OK;
}

HRESULT DescribeSceneCache(const FileSystemPath& folder, JsonObject& description) {
  return JsonObject::ReadFile(folder / kSceneDescription, description);
}

HRESULT DescribeSceneCacheLayer(const FileSystemPath& folder, int layer_id, JsonObject& description) {
  const FileSystemPath sublayer = folder / "sublayers" / std::to_string(layer_id) / kSceneDescription;
  // A file of the sublayer's own goes before the entry in the service's "layers".
  if (sublayer.IsFile()) return JsonObject::ReadFile(sublayer, description);
  JsonObject service;
  RETURN_IF_FAILED(DescribeSceneCache(folder, service));
  for (const JsonValue& layer : service["layers"].Elements()) {
    // Accepts the ID as a number or as text: 3 and "3" are both layer 3.
    if (layer["id"].AsInt() == layer_id || layer["id"].Text() == std::to_string(layer_id)) {
      description = layer.Members();
      return S_OK;
    }
  }
  return NoSuchResource();
}

HRESULT DescribeGeodataService(const FileSystemPath& input_folder, const Service& service, JsonObject& description) {
  WorkspacePtr workspace;
  const std::string file_path = ConfigurationProperty(service, "FilePath");
  // A file path wins over a connection string, which is read only when there is no path.
  if (!file_path.empty()) {
    FileSystemPath path;
    RETURN_IF_FAILED(ResolveInputPath(input_folder, file_path, path));
    RETURN_IF_FAILED(Workspace::Open(path, workspace, WorkspaceAccess::kReadOnly));
  } else {
    const std::string connection = ConfigurationProperty(service, "ConnectionString");
    if (connection.empty()) return Fail(E_FAIL, "The service names no geodatabase.");
    RETURN_IF_FAILED(Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly));
  }
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(workspace->GetDatasetNames(DatasetType::kAny, names));
  JsonArray datasets;
  for (const DatasetName& name : names) {
    JsonObject dataset{{"name", name.name}, {"type", DatasetTypeName(name.type)}};
    if (!name.feature_dataset.empty()) dataset.Set("featureDataset", name.feature_dataset);
    datasets.Add(dataset);
  }
  description = {{"currentVersion", kServerVersion},
                 {"serviceDescription", service.configuration["description"].Text()},
                 {"datasets", datasets}};
  return S_OK;
}

HRESULT DescribeGeocodeService(const FileSystemPath& input_folder, const Service& service, JsonObject& description) {
  ReferenceAddresses addresses;
  RETURN_IF_FAILED(addresses.Open(input_folder, service));
  description = addresses.Describe(service);
  return S_OK;
}

// Gives `path` back beside the toolbox; it is already set when reading the toolbox file fails.
HRESULT OpenServiceToolbox(const FileSystemPath& input_folder, const Service& service, FileSystemPath& path,
                           Toolbox& toolbox) {
  const std::string text = ConfigurationProperty(service, "Toolbox");
  if (text.empty()) return Fail(E_FILENOTFOUND, "The service '{}' has no tasks.", service.Id().AdminPath());
  RETURN_IF_FAILED(ResolveInputPath(input_folder, text, path));
  return ReadToolboxFile(path, toolbox);
}

HRESULT DescribeToolboxService(const Toolbox& toolbox, JsonObject& description) {
  JsonArray tasks;
  // Tasks keep the order of the tools in the toolbox.
  for (const ToolboxTool& tool : toolbox.tools) tasks.Add(tool.name);
  description = {
      {"currentVersion", kServerVersion}, {"executionType", "kelmExecutionTypeAsynchronous"}, {"tasks", tasks}};
  return S_OK;
}

}  // namespace zandrel::server
