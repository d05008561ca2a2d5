#include "publishing/pipeline/staged_service.h"

#include <string>
#include <utility>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// A name, type or folder of a service becomes a component of the paths of its input, backup and cache folders.
bool IsPathComponent(std::string_view text) {
  return text != "." && text != ".." && text.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

HRESULT StagedService::Read(const ServiceManifest& manifest, StagedService& service) {
  if (manifest.kind != ManifestKind::kStaged) return Fail(E_FAIL, "The manifest is not that of a service definition.");
  if (manifest.configurations.size() != 1) {
    return Fail(E_FAIL, "A service definition must hold exactly one service configuration.");
  }
  const ServiceConfiguration& configuration = manifest.configurations.front();
  StagedService read{.name = configuration.ServiceName(),
                     .type = configuration.Type(),
                     .folder = configuration.Folder() == "/" ? std::string() : configuration.Folder(),
                     .data_reference = DataReferenceModeOf(manifest),
                     .manifest_host_name = manifest.host_name};
  // Refused at once, before anything uses them in a path.
  if (read.name.empty() || read.type.empty())
    return Fail(E_FAIL, "The service definition names no service or no type.");
  for (const std::string* part : {&read.name, &read.type, &read.folder}) {
    if (!part->empty() && !IsPathComponent(*part)) {
      return Fail(E_INVALIDARG, "The service name, type or folder '{}' is not allowed.", *part);
    }
  }
  read.full_name = read.folder.empty() ? read.name : read.folder + "/" + read.name;
  service = std::move(read);
  return S_OK;
}

}  // namespace zandrel
