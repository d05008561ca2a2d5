#pragma once

#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The cache that is being served, with its root.json, in a vector tile service's folder.
inline constexpr char kLiveVectorCacheFolder[] = "VectorTileServer";

// `<cache directory>/VectorCache/City/Roads`. E_INVALIDARG when the name would lead out of the directory.
inline HRESULT GetVectorServiceFolder(const FileSystemPath& cache_directory, std::string_view service_name,
                                      FileSystemPath& folder) {
  return (cache_directory / "VectorCache").Descendant(service_name, folder);
}

}  // namespace zandrel
