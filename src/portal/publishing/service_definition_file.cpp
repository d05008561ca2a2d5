#include "portal/publishing/service_definition_file.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "portal/archive/archive_reader.h"

namespace zandrel::PortalUtils {
namespace {

constexpr std::string_view kManifest = "manifest.xml";
constexpr std::string_view kConfiguration = "serviceconfiguration.json";

HRESULT OpenServiceDefinition(const FileSystemPath& path, kelmSevenZip::C7ZipReader& reader) {
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "No service definition is named.");
  if (!path.IsFile()) return Fail(E_UNEXPECTED, "ERROR: Unable to find the SD.");
  if (const HRESULT hr = reader.Initialize(); FAILED(hr)) {
    return Fail(
        hr,
        "ERROR: C7ZipReader.Initialize failed: {}. The SD may be of a version not supported by this server's runtime.",
        path.Text());
  }
  if (const HRESULT hr = reader.OpenArchive(path); FAILED(hr))
    return Fail(hr, "ERROR: C7ZipReader.OpenArchive failed: {}.", path.Text());
  for (const std::string_view name : {kManifest, kConfiguration}) {
    if (!reader.HasItem(name)) return Fail(E_INVALIDARG, "ERROR: invalid manifest - missing {}", name);
  }
  return S_OK;
}

}  // namespace

HRESULT ValidateSDArchive(const FileSystemPath& path, const FileSystemPath& temp_folder,
                          ServiceConfiguration& configuration) {
  kelmSevenZip::C7ZipReader reader;
  RETURN_IF_FAILED(OpenServiceDefinition(path, reader));
  TempFolder folder;
  RETURN_IF_FAILED(folder.Create(temp_folder));
  for (const std::string_view name :
       std::initializer_list<std::string_view>{kManifest, kConfiguration, "tilingservice.xml", "iteminfo.xml",
                                               "metadata.xml", "initialcachesettings.json"}) {
    if (reader.HasItem(name)) RETURN_IF_FAILED(reader.ExtractItem(name, folder.Path()));
  }

  return ServiceConfiguration::ReadFile(folder.Path() / kConfiguration, configuration);
}

bool PathRootStartsWithP(std::string_view in_package_path) {
  return in_package_path.starts_with('p') && in_package_path.find_first_of("\\/") != std::string_view::npos;
}

HRESULT SetInPublishingToolsFlag(ServerEnvironmentOverrideScope& scope) {
  return scope.Set("inPublishingTools", "true");
}

}  // namespace zandrel::PortalUtils
