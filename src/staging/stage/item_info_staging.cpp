#include "staging/stage/item_info_staging.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/package_item.h"
#include "platform/mapping/drawing/thumbnail.h"

namespace zandrel::staging {
namespace {

constexpr ServerLogger kLog{"GPStageService::StagePackageItemInfo"};

constexpr char kDescriptionPath[] = "dataIdInfo/idAbs";
constexpr char kKeywordPath[] = "dataIdInfo/searchKeys/keyword";
constexpr char kSummaryPath[] = "dataIdInfo/idPurp";
constexpr char kCreditsPath[] = "dataIdInfo/idCredit";
constexpr char kUseLimitPath[] = "dataIdInfo/resConst/Consts/useLimit";
constexpr char kTitlePath[] = "dataIdInfo/idCitation/resTitle";
constexpr char kThumbnailDataPath[] = "Binary/Thumbnail/Data";
constexpr char kDrawnThumbnail[] = "thumbnail.jpg";

void FillIfEmpty(std::string& field, const MetadataXml& metadata, std::string_view path) {
  if (field.empty()) field = metadata.Text(path);
}

}  // namespace

HRESULT StagePackageItemInfo(const ItemStaging& staging) {
  if (!staging.thumbnail.IsEmpty() && staging.thumbnail.IsFile()) {
    return WritePackageThumbnail(staging.staging_folder, staging.thumbnail);
  }
  if (!staging.map) return S_OK;
  const FileSystemPath drawn = staging.run_folder / kDrawnThumbnail;
  if (const HRESULT hr = DrawThumbnail(staging.document, staging.map->name, drawn); FAILED(hr)) {
    kLog.LogErrorInfo("The item is staged without a thumbnail", hr);
    return S_OK;
  }
  return WritePackageThumbnail(staging.staging_folder, drawn);
}

HRESULT StageMetadata(const ItemStaging& staging, const ServiceManifest& manifest) {
  const FileSystemPath file = staging.staging_folder / kMetadataFile;
  if (FAILED(file.Parent().CreateDirectory())) return S_OK;  // Written already, or no item information to go with.

  MetadataXml metadata;
  if (staging.map && !staging.map->metadata.empty()) {
    const PreservedErrorInfo preserved;
    if (FAILED(MetadataXml::Parse(staging.map->metadata, metadata))) metadata = MetadataXml();
  }
  if (const std::optional<ItemInfo>& item = manifest.item_info) {
    RETURN_IF_FAILED(metadata.SetText(kDescriptionPath, item->description));
    if (!item->tags.empty()) {
      metadata.Remove(kKeywordPath);
      for (const std::string& tag : item->tags) RETURN_IF_FAILED(metadata.AddText(kKeywordPath, tag));
    }
    RETURN_IF_FAILED(metadata.SetText(kSummaryPath, item->snippet));
    RETURN_IF_FAILED(metadata.SetText(kCreditsPath, item->access_information));
    RETURN_IF_FAILED(metadata.SetText(kUseLimitPath, item->license_info));
    EmbedMetadataThumbnail(staging.staging_folder, metadata);
  }
  return TransformToSecuredMetadata(metadata, file);
}

void EmbedMetadataThumbnail(const FileSystemPath& staging_folder, MetadataXml& metadata) {
  const PreservedErrorInfo preserved;
  std::string bytes;
  if (metadata.Binary(kThumbnailDataPath, bytes) == S_OK && !bytes.empty()) return;
  const FileSystemPath thumbnail = staging_folder / kThumbnailFile;
  std::string picture, jpeg;
  if (!thumbnail.IsFile() || FAILED(thumbnail.Read(picture)) || FAILED(PictureAsJpeg(picture, jpeg))) return;
  IgnoreFailure(metadata.SetBinary(kThumbnailDataPath, jpeg));
}

void FillItemInfoFromMetadata(const MetadataXml& metadata, ItemInfo& item) {
  FillIfEmpty(item.snippet, metadata, kSummaryPath);
  FillIfEmpty(item.description, metadata, kDescriptionPath);
  FillIfEmpty(item.access_information, metadata, kCreditsPath);
  if (item.tags.empty()) {
    for (const std::string& keyword : metadata.Texts(kKeywordPath)) {
      if (!keyword.empty()) item.tags.push_back(keyword);
    }
  }
  if (const std::string title = metadata.Text(kTitlePath); !title.empty()) {
    item.title = title;
  } else if (const size_t slash = item.title.rfind('\\'); slash != std::string::npos) {
    item.title.erase(0, slash + 1);
  }
}

}  // namespace zandrel::staging
