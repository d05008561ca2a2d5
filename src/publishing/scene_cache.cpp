#include "publishing/scene_cache.h"

#include <fmt/core.h>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDSceneServicePublisher::GetBuildingInfo");
constexpr std::string_view kDescriptionFile = "sceneserver.json";
constexpr std::string_view kServiceVersion = "1.9";

JsonObject NewSceneServiceDescription(std::string_view service_name) {
  return {{"serviceName", service_name},
          {"serviceVersion", kServiceVersion},
          {"supportedBindings", JsonArray{"REST"}},
          {"layers", JsonArray()}};
}

HRESULT WriteSceneServerJson(const JsonObject& description, const FileSystemPath& folder) {
  return PortalUtils::JsonToFile(description, folder / kDescriptionFile);
}

// The id of a layer names its folder, so it must be one plain name.
HRESULT WriteSublayerServiceDescription(const FileSystemPath& sublayers, const JsonObject& description) {
  const JsonValue& layer = description["layers"].Elements()[0];
  const std::string id = layer["id"].IsString() ? layer["id"].Text() : layer["id"].ToString();
  if (layer.IsNull() || id.empty() || id == "null") return Fail(E_FAIL, "A layer of the scene service has no id.");
  FileSystemPath folder;
  if (!FileSystemPath::IsPlainName(id) || FAILED(sublayers.Child(id, folder))) {
    ClearErrorInfo();
    return Fail(E_FAIL, "The id of a layer of the scene service is not a plain name: {}", id);
  }
  if (FAILED(folder.CreateDirectory())) return Fail(E_FAIL, "Unable to create the folder of sublayer {}.", id);
  return WriteSceneServerJson(description, folder);
}

HRESULT WriteBuildingServiceDescriptions(const FileSystemPath& cache_folder, std::string_view service_name,
                                         const JsonValue& building, const std::vector<JsonValue>& others,
                                         const JsonObject& source) {
  JsonObject top = NewSceneServiceDescription(service_name);
  top["layers"].Elements().Add(building.Clone());
  RETURN_IF_FAILED(WriteSceneServerJson(top, cache_folder));
  const FileSystemPath sublayers = cache_folder / "sublayers";
  RETURN_IF_FAILED(sublayers.DeleteTree());
  if (FAILED(sublayers.CreateDirectory())) return Fail(E_FAIL, "Unable to create the sublayers folder.");
  for (const JsonValue& layer : others) {
    JsonObject description = source.Clone();
    description.Set("layers", JsonArray{layer.Clone()});
    RETURN_IF_FAILED(WriteSublayerServiceDescription(sublayers, description));
  }
  return S_OK;
}

}  // namespace

HRESULT GetSceneCacheFolder(const FileSystemPath& cache_directory, std::string_view folder, std::string_view name,
                            std::string_view type, FileSystemPath& cache_folder) {
  if (!EqualsNoCase(type, "SceneServer")) return Fail(E_FAIL, "The service is not a scene service.");
  FileSystemPath path = cache_directory;
  if (!folder.empty()) RETURN_IF_FAILED(path.Child(folder, path));
  RETURN_IF_FAILED(path.Child(fmt::format("{}_{}", name, "SceneServer"), path));
  cache_folder = path;
  return S_OK;
}

HRESULT WriteSceneServiceDescriptions(const FileSystemPath& extracted, const FileSystemPath& cache_folder,
                                      std::string_view service_name, const FileSystemPath& document) {
  if (!cache_folder.IsDirectory() && FAILED(cache_folder.CreateDirectories())) {
    return Fail(E_UNEXPECTED, "Unable to create cache folder.");
  }
  const FileSystemPath source_file = extracted / "servicedescriptions" / "sceneserver" / kDescriptionFile;
  JsonObject source;
  RETURN_IF_FAILED(PortalUtils::JsonFromFile(source_file, source));
  const std::optional<JsonArray> layers = source["layers"].AsArray();
  if (!layers) return Fail(E_FAIL, "The scene service description has no layers.");

  std::optional<JsonValue> building;
  std::vector<JsonValue> others;
  for (size_t index = 0; index < layers->Size(); ++index) {
    const JsonValue& layer = (*layers)[index];
    if (!layer.AsObject()) return Fail(E_FAIL, "A layer of the scene service description is missing.");
    if (building) {
      others.push_back(layer);
      continue;
    }
    const std::string type = layer["layerType"].Text();
    if (type.empty()) return Fail(E_FAIL, "A layer of the scene service description has no layerType.");
    if (EqualsNoCase(type, "Building")) {
      building = layer;
      kLog.Detail("It is a building service description. Building info layer index is {}.", index);
    } else {
      others.push_back(layer);
    }
  }

  if (building) {
    JsonObject template_description = source.Clone();
    template_description.Remove("layers");
    RETURN_IF_FAILED(
        WriteBuildingServiceDescriptions(cache_folder, service_name, *building, others, template_description));
  } else {
    RETURN_IF_FAILED(source_file.CopyTo(cache_folder / kDescriptionFile));
  }
  // Without its file or its description the service would be published, and serve nothing.
  if (document.IsFile()) RETURN_IF_FAILED(document.CopyTo(cache_folder / document.FileName()));
  return S_OK;
}

SceneCacheReplacement::~SceneCacheReplacement() {
  if (IsPending()) IgnoreFailure(Restore());
}

HRESULT SceneCacheReplacement::MoveAside(const FileSystemPath& cache_folder) {
  if (!cache_folder.Exists()) return S_FALSE;
  FileSystemPath aside;
  for (int n = 1;; ++n) {
    aside = cache_folder.Parent() / fmt::format("{}.replaced_{}", cache_folder.FileName(), n);
    if (!aside.Exists()) break;
  }
  RETURN_IF_FAILED(cache_folder.MoveTo(aside));
  folder_ = cache_folder;
  aside_ = aside;
  return S_OK;
}

HRESULT SceneCacheReplacement::Commit() {
  if (!IsPending()) return S_FALSE;
  const FileSystemPath aside = std::exchange(aside_, {});
  return aside.DeleteTree();
}

HRESULT SceneCacheReplacement::Restore() {
  if (!IsPending()) return S_FALSE;
  RETURN_IF_FAILED(folder_.DeleteTree());
  RETURN_IF_FAILED(aside_.MoveTo(folder_));
  aside_ = {};
  return S_OK;
}

}  // namespace zandrel
