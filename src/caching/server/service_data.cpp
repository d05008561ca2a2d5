/*
 * Matches a service's type against the extension of its data path.
 */
#include "caching/server/service_data.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT CheckServiceData(const ServiceName& service, const FileSystemPath& data_path) {
  const bool is_map_document = data_path.HasExtension(".msd") || data_path.HasExtension(".mxd");
  // Equal flags are the mismatch: "Roads.msd" for an image service makes both true, and
  // "Ortho.tif" for a map service makes both false.
  if (is_map_document != service.IsImageService()) return S_OK;
  return Fail(E_INVALIDARG, "The data of the service '{}' is not of a kind that can be cached.", service.Text());
}

}  // namespace zandrel
