#pragma once

#include <string>

#include "platform/mapping/definitions/manifest.h"

// The files of a service definition, by their paths below its root. An archive names them with "/".
namespace zandrel {

inline constexpr char kServiceConfigurationFile[] = "serviceconfiguration.json";
inline constexpr char kTilingServiceFile[] = "tilingservice.xml";
inline constexpr char kItemInfoFolder[] = "kelminfo";
inline constexpr char kItemInfoFile[] = "kelminfo/iteminfo.xml";
inline constexpr char kPackageInfoFile[] = "kelminfo/item.pkinfo";
inline constexpr char kThumbnailFile[] = "kelminfo/thumbnail/thumbnail.png";
inline constexpr char kMetadataFile[] = "kelminfo/metadata/metadata.xml";
inline constexpr char kServiceDescriptionsFolder[] = "servicedescriptions";

// kelminfo/item.pkinfo: <pkinfo><ID>...</ID><name>...</name></pkinfo>. The ID is the manifest's, without braces, and
// the name the service's.
struct PackageInfo {
  std::string id;
  std::string name;
};
HRESULT ReadPackageInfoFile(const FileSystemPath& path, PackageInfo& info);
HRESULT WritePackageInfoFile(const FileSystemPath& path, const PackageInfo& info);

// tilingservice.xml has the form of a cache's conf.xml; its extent is the manifest's. Reading takes either form of a
// tiling scheme file.
HRESULT WriteTilingServiceFile(const FileSystemPath& path, const CacheInfo& scheme);
HRESULT ReadTilingServiceFile(const FileSystemPath& path, CacheInfo& scheme);

// The name of the service that a manifest describes: that of its item information, else that of its first
// configuration.
std::string ServiceNameOf(const ServiceManifest& manifest);

// Writes what a definition's root holds of its manifest: manifest.xml and manifest.json, serviceconfiguration.json
// from the first configuration, tilingservice.xml when there is a tiling scheme, and always kelminfo/iteminfo.xml and
// kelminfo/item.pkinfo. E_FAIL without a configuration.
HRESULT WriteServiceDefinitionFiles(const FileSystemPath& root, const ServiceManifest& manifest);

}  // namespace zandrel
