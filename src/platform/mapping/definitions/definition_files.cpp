/*
 * Writes the small files of a service definition from a manifest, and reads two of them back.
 * WriteServiceDefinitionFiles drives the writing: it settles the service's name once and hands it
 * to the item information and the package information, so that the two can agree. Each step stops
 * the run at its first failure, and files written before that stay on disk. The readers fill their
 * output only once the whole file has been understood.
 */
#include "platform/mapping/definitions/definition_files.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/xml.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_configuration.h"

namespace zandrel {
namespace {

constexpr char kPackageInfoRoot[] = "pkinfo";

// A package is known by the manifest's identifier without its braces.
std::string PackageId(const std::string& manifest_id) {
  // The size must exceed 2, so "{A}" becomes "A", while "{}" stays as it is rather than becoming
  // an empty ID. An identifier with only one brace is also kept whole.
  const bool braced = manifest_id.size() > 2 && manifest_id.front() == '{' && manifest_id.back() == '}';
  return braced ? manifest_id.substr(1, manifest_id.size() - 2) : manifest_id;
}

}  // namespace

HRESULT ReadPackageInfoFile(const FileSystemPath& path, PackageInfo& info) {
  XmlElement xml;
  RETURN_IF_FAILED(XmlElement::ReadFile(path, xml));
  if (xml.name != kPackageInfoRoot) return Fail(E_INVALIDARG, "'{}' holds no package information.", path.Text());
  info = {xml.TextAt("ID"), xml.TextAt("name")};
  return S_OK;
}

HRESULT WritePackageInfoFile(const FileSystemPath& path, const PackageInfo& info) {
  XmlElement xml{kPackageInfoRoot};
  xml.Add("ID", info.id);
  xml.Add("name", info.name);
  return path.Write(xml.ToString());
}

HRESULT WriteTilingServiceFile(const FileSystemPath& path, const CacheInfo& scheme) {
  return CacheUtils::WriteCacheInfo(path, scheme);
}

HRESULT ReadTilingServiceFile(const FileSystemPath& path, CacheInfo& scheme) {
  TilingSchemeFile file;
  RETURN_IF_FAILED(ReadTilingSchemeFile(path, file));
  // Built aside and moved over at the end, so a failed read leaves the caller's scheme alone.
  // Image and storage settings that the file lacks keep the defaults of CacheInfo, not the
  // caller's former values.
  CacheInfo read{.tiling = std::move(file.tiling)};
  if (file.image) read.image = *file.image;
  if (file.storage) read.storage = *file.storage;
  scheme = std::move(read);
  return S_OK;
}

std::string ServiceNameOf(const ServiceManifest& manifest) {
  if (manifest.item_info && !manifest.item_info->name.empty()) return manifest.item_info->name;
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  return configuration ? configuration->ServiceName() : "";
}

HRESULT WriteServiceDefinitionFiles(const FileSystemPath& root, const ServiceManifest& manifest) {
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  // Checked before the first write, so a manifest without a configuration leaves no files behind.
  if (!configuration) return Fail(E_FAIL, "The manifest has no service configuration.");
  RETURN_IF_FAILED(WriteManifestFiles(root, manifest));
  RETURN_IF_FAILED(configuration->WriteFile(root / kServiceConfigurationFile));
  if (manifest.tiling_scheme)
    RETURN_IF_FAILED(WriteTilingServiceFile(root / kTilingServiceFile, *manifest.tiling_scheme));

  const std::string name = ServiceNameOf(manifest);
  // A copy, because the defaults below are meant for iteminfo.xml alone: the manifest keeps its
  // own, perhaps empty, name and title.
  ItemInfo item = manifest.item_info.value_or(ItemInfo{});
  if (item.name.empty()) item.name = name;
  if (item.title.empty()) item.title = name;
  // The folder must exist before the next two writes, as both files lie in it.
  RETURN_IF_FAILED((root / kItemInfoFolder).CreateDirectories());
  RETURN_IF_FAILED(WriteItemInfoFile(root / kItemInfoFile, item));
  return WritePackageInfoFile(root / kPackageInfoFile, {PackageId(manifest.id), name});
}

}  // namespace zandrel
