#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/definitions/service_descriptions.h"
#include "staging/stage/service_package.h"
#include "staging/stage/staging_folder.h"
#include "staging/stage/staging_run.h"

// The end of a run: the service files written, the item described, and the staging folder packed.
namespace zandrel::staging {
namespace {

namespace Constants = ServiceConstants;

constexpr ServerLogger kLog{"StageService.Execute"};
constexpr char kPackingSource[] = "GPStageService::CompressExplodedServicePackage()";
constexpr Duration kPauseBeforeSecondCompression{10000};

bool IsTrue(const Variant& value) { return value.IsString() && EqualsNoCase(value.Text(), "true"); }

}  // namespace

// A geoprocessing service is offered as a web tool.
void StagingRun::AddWebToolTypeKeywords() {
  if (facts_.service_type != ServiceType::kGP || !Manifest().item_info) return;
  std::vector<std::string>& keywords = Manifest().item_info->type_keywords;
  keywords.push_back("Web Tool");
  keywords.push_back("Geoprocessing Service");
}

HRESULT StagingRun::WriteServiceFiles() {
  ServiceManifest& manifest = Manifest();
  manifest.kind = ManifestKind::kStaged;
  if (manifest.id.empty()) manifest.id = NewElementId();  // Its package is known by it.
  manifest.host_name = MachineName();
  manifest.properties.Remove(Constants::c_serverConnectionString);
  manifest.properties.Remove("ThumbnailPath");
  if (EqualsNoCase(portal_url_, Constants::c_noPortalConnection) ||
      GetRegInt("EnablePublishingToStandaloneServers") != 0) {
    manifest.properties.Remove("SDCreator");
  }
  const bool force_descriptions = IsTrue(manifest.properties["forceServiceDescriptionGeneration"]);
  RETURN_IF_FAILED(WriteServiceDefinitionFiles(staging_folder_, manifest));
  // A portal's hosting server serves these as they are. A scene service serves its layers from their cache, and is
  // not described.
  const bool describe =
      force_descriptions || (facts_.server_type == ServerType::kHostingServer &&
                             facts_.service_type != ServiceType::kGP && facts_.service_type != ServiceType::kScene);
  if (!describe) return S_OK;
  return WriteServiceDescriptions(staging_folder_, in_package_path_, *manifest.FirstConfiguration(), staging_version_);
}

HRESULT StagingRun::StageThumbnail() { return StagePackageItemInfo(ItemStagingOf()); }

HRESULT StagingRun::StageMetadata() { return staging::StageMetadata(ItemStagingOf(), Manifest()); }

ItemStaging StagingRun::ItemStagingOf() const {
  return {.staging_folder = staging_folder_,
          .run_folder = run_folder_.Path(),
          .document = document_path_,
          .map = document_.maps.empty() ? nullptr : &document_.maps.front(),
          .thumbnail = thumbnail_path_,
          .draws_thumbnail = facts_.calling_context == CallingContext::kPublishing ||
                             facts_.calling_context == CallingContext::kPublishingAsService};
}

// The item takes from the map's metadata what the draft leaves empty.
void StagingRun::FillItemInfoFromMetadata() {
  if (document_.maps.empty() || document_.maps.front().metadata.empty() || !Manifest().item_info) return;
  const PreservedErrorInfo preserved;
  MetadataXml metadata;
  if (SUCCEEDED(MetadataXml::Parse(document_.maps.front().metadata, metadata))) {
    staging::FillItemInfoFromMetadata(metadata, *Manifest().item_info);
  }
}

// The package takes the place of the definition, and of its staging folder.
HRESULT StagingRun::CreateServicePackage() {
  // A folder that cannot be written is used all the same, so that the package fails there with its own error.
  std::string caching_folder;
  const bool writable = GetTileCachePath(draft_, caching_folder);
  if (!caching_folder.empty() && sharing_log_.IsActive()) {
    const SharingString code =
        writable ? SharingString::kTileCachingFolderUsed : SharingString::kTileCachingFolderNotWritable;
    sharing_log_.Log(job_name_, SharingEntryType::kInformation, SharingProcessStatus::kInProgress,
                     fmt::format(fmt::runtime(GetSharingString(code)), caching_folder),
                     "GPStageService::GetTileCachePath()");
  }
  Log(SharingString::kCreatingPackage, SharingEntryType::kInformation);
  const PackageStaging staging{.draft = draft_,
                               .facts = facts_,
                               .document = document_path_,
                               .run_folder = run_folder_.Path(),
                               .tile_caching_folder = caching_folder,
                               .cancel = cancel_,
                               .messages = &messages_sink_,
                               .overwrite_output = request_.overwrite_output};
  FileSystemPath package = request_.output;
  const HRESULT hr = staging::CreateServicePackage(staging, package);
  if (SUCCEEDED(hr)) request_.output = package;
  return hr;
}

HRESULT StagingRun::Compress() {
  kLog.Log(LogLevel::kDetail, LogCode::kDetail, "About to compress {} into {}", staging_folder_.Text(),
           request_.output.Text());
  DumpServiceConfiguration();
  Log(SharingString::kCompressing, SharingEntryType::kInformation, kPackingSource);
  // The portal stages an item's data for its hosting server, which unpacks the definition at once in the same job: it
  // is the same kind of archive as every other, packed with the codec's least effort.
  const kelmSevenZip::ArchiveFormat format = facts_.calling_context == CallingContext::kPortal
                                                 ? kelmSevenZip::ArchiveFormat::k7zFastest
                                                 : kelmSevenZip::ArchiveFormat::k7z;
  if (SUCCEEDED(CompressExplodedServicePackage(staging_folder_, staging_version_, request_.output, format))) {
    return S_OK;
  }
  kLog.LogErrorInfo("Compression failed. Will attempt a second time", E_FAIL);
  Sleep(kPauseBeforeSecondCompression);
  if (SUCCEEDED(CompressExplodedServicePackage(staging_folder_, staging_version_, request_.output, format))) {
    return S_OK;
  }
  kLog.Log(LogLevel::kError, LogCode::kError, "Second compression failed too. Bailing out");
  Log(SharingString::kCompressionFailed, SharingEntryType::kError, kPackingSource);
  IgnoreFailure(request_.output.Delete());
  return FailWithMessage(Message::kCannotCompressDefinition, E_FAIL);
}

}  // namespace zandrel::staging
