#include <algorithm>
#include <string_view>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/temp_folder.h"
#include "portal/archive/archive_reader.h"
#include "publishing/pipeline/sd_publisher.h"
#include "publishing/sdmapping/pub_sd.h"

// What the service of a publisher who is not an administrator may read, checked before anything is made.
namespace zandrel {
namespace {

// The properties of a configuration that name data that a service reads, in any case.
constexpr std::string_view kDataProperties[] = {"filePath", "path", "ConnectionString", "Toolbox",
                                                "LocatorWorkspacePath"};
// Where the tiles of a cache lie in a definition.
constexpr std::string_view kCacheTiles = "_alllayers/";

}  // namespace

HRESULT SDPublisher::IdentifyPublisher() { return Publisher::Identify(server_connection_, requester_); }

HRESULT SDPublisher::RefuseDataThePublisherMayNotRead() {
  ServerLogger("SDPublisher.RefuseDataThePublisherMayNotRead")
      .Detail("Publishing for '{}', {}an administrator.", requester_.name, requester_.is_administrator ? "" : "not ");
  if (requester_.is_administrator) return S_OK;
  PublisherRights rights;
  RETURN_IF_FAILED(rights.Load(*quellmere_admin_, requester_));
  RETURN_IF_FAILED(rights.CheckManifest(*manifest_));
  RETURN_IF_FAILED(RefuseConfigurationPathsOutsideStores(rights));
  return RefuseDocumentDataOutsideStores(rights);
}

// The cache and output directories must be the server's own; the data that the configuration names, in a registered
// store or the service's input. The property that names the document is given the definition's own copy when the
// definition brings it. The output directory is the one that the definition gives: the server's own has taken the place
// of one that the server lacks, which an administrator's definition may name and a user's may not.
HRESULT SDPublisher::RefuseConfigurationPathsOutsideStores(const PublisherRights& rights) const {
  RETURN_IF_FAILED(
      PublisherRights::CheckServerDirectory("cacheDir", server_config_.Property("cacheDir"), server_dirs_.cache));
  RETURN_IF_FAILED(
      PublisherRights::CheckServerDirectory("SOMCacheDir", server_config_.Property("SOMCacheDir"), server_dirs_.cache));
  RETURN_IF_FAILED(PublisherRights::CheckServerDirectory("outputDir", given_output_dir_, server_dirs_.output));
  const ManifestResource* resource = manifest_->FirstResource();
  bool brings_document = resource && !resource->in_package_path.empty();
  if (brings_document) {
    kelmSevenZip::C7ZipReader reader;
    brings_document = SUCCEEDED(reader.OpenArchive(sd_full_path_)) && reader.HasItem(resource->in_package_path);
    ClearErrorInfo();
  }
  const std::string_view replaced = EqualsNoCase(service_.type, ServiceType::kMapServer)
                                        ? std::string_view("filePath")
                                        : PubSD::ResourcePropertyOf(server_config_, service_.type);
  for (const JsonMember& property : server_config_.Properties()) {
    const bool names_data =
        std::ranges::any_of(kDataProperties, [&](std::string_view name) { return EqualsNoCase(name, property.name); });
    if (!names_data || !property.value.IsString()) continue;
    if (EqualsNoCase(property.name, replaced) && (brings_document || replaced == "filePath")) continue;
    RETURN_IF_FAILED(rights.CheckDataPath(property.name, property.value.Text()));
  }
  return S_OK;
}

// Every document that the definition holds, whatever its manifest says of it, and every other file that GDAL would
// open, since a VRT or a format that names other files reads beyond the definition. The tiles of a cache are the
// server's to read, not GDAL's.
HRESULT SDPublisher::RefuseDocumentDataOutsideStores(const PublisherRights& rights) const {
  kelmSevenZip::C7ZipReader reader;
  RETURN_IF_FAILED(reader.OpenArchive(sd_full_path_));
  TempFolder temp;
  RETURN_IF_FAILED(temp.Create(work_folder_.IsDirectory() ? work_folder_ : SystemTempFolder()));
  // In one pass, held to the archive limits: a definition packed solid would otherwise be unpacked again up to each of
  // its items, which for thousands of small items keeps a worker busy for hours.
  const auto checked = [](const std::string& name) { return name.find(kCacheTiles) == std::string::npos; };
  RETURN_IF_FAILED(reader.ExtractItems(checked, temp.Path()));
  for (const std::string& name : reader.ListItems()) {
    if (!checked(name)) continue;
    FileSystemPath extracted;
    RETURN_IF_FAILED(temp.Path().Descendant(name, extracted));
    if (extracted.IsFile()) RETURN_IF_FAILED(CheckBroughtFile(rights, extracted, temp.Path()));
  }
  return S_OK;
}

HRESULT SDPublisher::CheckBroughtFile(const PublisherRights& rights, const FileSystemPath& file,
                                      const FileSystemPath& brought) {
  if (file.HasExtension(".vrt")) return rights.CheckVrt(file, brought);
  if (file.HasExtension(".tbx")) return rights.CheckToolbox(file, brought);
  if (file.HasExtension(".ssd")) return rights.CheckSceneDocument(file, brought);
  if (file.HasExtension(".msd") || file.HasExtension(".mxd")) {
    MapDocument document;
    RETURN_IF_FAILED(MapDocument::Load(file, document));
    return rights.CheckDocument(document, brought);
  }
  return rights.CheckFormat(file, brought);
}

}  // namespace zandrel
