#include "caching/wholecache/service_data.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT ReadDataPath(const ServiceName& service, const ServiceConfiguration& configuration, FileSystemPath& data_path) {
  data_path = configuration.Property(service.IsImageService() ? "path" : "filePath");
  return data_path.IsEmpty() ? Fail(E_FAIL, "The service '{}' does not say where its data is.", service.Text()) : S_OK;
}

HRESULT CheckServiceData(const ServiceName& service, const FileSystemPath& data_path) {
  const bool is_map_document = data_path.HasExtension(".msd") || data_path.HasExtension(".mxd");
  if (is_map_document != service.IsImageService()) return S_OK;
  return Fail(E_INVALIDARG, "The data of the service '{}' is not of a kind that can be cached.", service.Text());
}

}  // namespace zandrel
