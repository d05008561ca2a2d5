#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"

// The cache folder of a scene service published from a definition, and the service descriptions in it.
namespace zandrel {

// `<cache directory>/[<folder>/]<name>_SceneServer`. E_FAIL for another type of service.
HRESULT GetSceneCacheFolder(const FileSystemPath& cache_directory, std::string_view folder, std::string_view name,
                            std::string_view type, FileSystemPath& cache_folder);

// Fills the cache folder from the definition's "servicedescriptions/sceneserver/sceneserver.json" below `extracted`.
// Without a building layer that file is copied; with one (the first whose "layerType" is "Building", in any case),
// the folder's description holds only the building layer, and each other layer gets a copy of the source's with
// only that layer, as "sublayers/<id>/sceneserver.json". `document`, the service's file, is copied beside when it
// exists. A layer without an id, or whose id is not one plain name, fails with E_FAIL, as does any failed copy.
HRESULT WriteSceneServiceDescriptions(const FileSystemPath& extracted, const FileSystemPath& cache_folder,
                                      std::string_view service_name, const FileSystemPath& document);

// An existing cache folder kept aside while a replacement is made: it is put back when the replacement fails, and
// deleted once it has succeeded. Until then the folder's place is free for the new cache.
class SceneCacheReplacement {
 public:
  SceneCacheReplacement() = default;
  SceneCacheReplacement(const SceneCacheReplacement&) = delete;
  SceneCacheReplacement& operator=(const SceneCacheReplacement&) = delete;
  // Puts the old folder back unless `Commit` was called.
  ~SceneCacheReplacement();

  // S_FALSE when there is no folder to keep aside.
  HRESULT MoveAside(const FileSystemPath& cache_folder);
  // Deletes the old folder: the replacement stands.
  HRESULT Commit();
  // Deletes what the replacement made in the folder's place, and puts the old folder back.
  HRESULT Restore();

  bool IsPending() const { return !aside_.IsEmpty(); }
  const FileSystemPath& AsideFolder() const { return aside_; }

 private:
  FileSystemPath folder_;
  FileSystemPath aside_;
};

}  // namespace zandrel
