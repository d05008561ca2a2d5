#include "datastores/synchronization_marker.h"

#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr std::string_view kMarkerName = "_tvx_synchronization";
// How long the server takes to notice the marker.
constexpr Duration kNoticeTime{8000};

// "<output directory>/<folder>/<name>_<type>/_tvx_synchronization": the folder is a level of its own.
HRESULT MarkerPath(const ServiceConfiguration& configuration, std::string_view full_name, std::string_view type,
                   FileSystemPath& marker) {
  const FileSystemPath output_directory = configuration.Property("outputDir");
  if (output_directory.IsEmpty()) {
    return Fail(E_FAIL, "The service '{}' has no output directory, where its synchronization marker would lie.",
                full_name);
  }
  FileSystemPath service_folder;
  RETURN_IF_FAILED(output_directory.Descendant(fmt::format("{}_{}", full_name, type), service_folder));
  marker = service_folder / kMarkerName;
  return S_OK;
}

// A new file each time, so that its time stamp tells the server of this refresh.
HRESULT WriteMarker(const FileSystemPath& marker) {
  constexpr unsigned kServerFileMode = 0600;  // The server's folders are its user's alone.
  if (SUCCEEDED(marker.Delete()) && SUCCEEDED(marker.Write("", kServerFileMode))) return S_OK;
  return Fail(E_FAIL, "The synchronization marker '{}' cannot be written.", marker.Text());
}

}  // namespace

HRESULT WriteSynchronizationMarker(ServerAdmin& admin, std::string_view name, std::string_view type,
                                   std::string_view folder) {
  RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
  const std::string full_name = PortalUtils::JoinPath(folder, name);
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(full_name, type, configuration));

  FileSystemPath marker;
  RETURN_IF_FAILED(MarkerPath(configuration, full_name, type, marker));
  RETURN_IF_FAILED(WriteMarker(marker));
  Sleep(kNoticeTime);
  // The marker is what the server goes by; the request only hastens it.
  IgnoreFailure(admin.RefreshService(full_name, type));
  return S_OK;
}

}  // namespace zandrel
