/*
 * Gives a staged folder its thumbnail and its metadata, and fills an item from metadata the other
 * way round. The metadata starts from what the map document holds for the packaged content, or
 * from nothing, is overlaid with the manifest's item information, and is secured as it is written.
 * Embedding reads the thumbnail file in the staging folder, so a thumbnail must be there before
 * StageMetadata runs. Pictures and source metadata that cannot be used are mostly passed over, so
 * that they do not stop the staging.
 */
#include "staging/stage/item_info_staging.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/package_item.h"
#include "platform/mapping/definitions/service_constants.h"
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

// Searches depth first and tests a group before what it holds, so the first of several layers with
// one name is taken. The pointer is into `layers` and holds only while that vector is unchanged.
const Layer* FindLayer(const std::vector<Layer>& layers, std::string_view name) {
  for (const Layer& layer : layers) {
    if (layer.name == name) return &layer;
    if (const Layer* found = FindLayer(layer.layers, name)) return found;
  }
  return nullptr;
}

// The metadata that describes what is packaged: the map's, or that of the one layer or table that the draft lists as
// packaged. Several listed layers have no one metadata, and get a new one.
std::string_view ChosenMetadata(const ItemStaging& staging, const ServiceManifest& manifest) {
  // The view returned borrows the map's own text, so the map must outlive it. An empty view tells
  // StageMetadata to start with new metadata.
  if (!staging.map) return {};
  const Variant& listed = manifest.properties[ServiceConstants::c_packageLayerList];
  if (!listed.IsString() || listed.Text().empty()) return staging.map->metadata;
  std::vector<std::string> names;
  for (const std::string& name : Split(listed.Text(), '|')) {
    // Blank parts do not count: "Roads| " is one name and takes that layer's metadata, while
    // "Roads|Rivers" is two and takes none.
    if (!Trim(name).empty()) names.push_back(Trim(name));
  }
  if (names.size() != 1) return {};
  // Layers are tried before tables, and the map's own name last, so a layer that shares the map's
  // name wins.
  if (const Layer* layer = FindLayer(staging.map->layers, names[0])) return layer->metadata;
  if (const Layer* table = FindLayer(staging.map->tables, names[0])) return table->metadata;
  return names[0] == staging.map->name ? std::string_view(staging.map->metadata) : std::string_view();
}

}  // namespace

HRESULT StagePackageItemInfo(const ItemStaging& staging) {
  if (!staging.thumbnail.IsEmpty() && staging.thumbnail.IsFile()) {
    return WritePackageThumbnail(staging.staging_folder, staging.thumbnail);
  }
  if (!staging.map || !staging.draws_thumbnail) return S_OK;
  const FileSystemPath drawn = staging.run_folder / kDrawnThumbnail;
  // The draft did not ask for this picture, so a failure is logged and the item goes on without
  // one. A failure with the draft's own thumbnail above is returned.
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
  if (const std::string_view chosen = ChosenMetadata(staging, manifest); !chosen.empty()) {
    const PreservedErrorInfo preserved;
    // Metadata that cannot be parsed is no failure of the staging. The object is replaced by a new
    // one, so that nothing half read is left in it.
    if (FAILED(MetadataXml::Parse(chosen, metadata))) metadata = MetadataXml();
  }
  if (const std::optional<ItemInfo>& item = manifest.item_info) {
    // The item's texts are passed on even when they are empty. Only the keywords differ: without
    // tags in the item, those of the metadata stay.
    RETURN_IF_FAILED(metadata.SetText(kDescriptionPath, item->description));
    if (!item->tags.empty()) {
      // The old keywords go first, because AddText adds to what is there and the item's tags would
      // end up mixed with them.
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
  // Only S_OK with some bytes counts as a thumbnail of its own. Any other result, a success code
  // such as S_FALSE included, lets the staged picture be stored.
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
  // Tags are taken over as a whole: an item with even one tag gets none of the metadata's
  // keywords.
  if (item.tags.empty()) {
    for (const std::string& keyword : metadata.Texts(kKeywordPath)) {
      if (!keyword.empty()) item.tags.push_back(keyword);
    }
  }
  // Unlike the other fields, a title in the metadata replaces the item's. Without one, "maps\Town"
  // is cut after its last backslash and becomes "Town".
  if (const std::string title = metadata.Text(kTitlePath); !title.empty()) {
    item.title = title;
  } else if (const size_t slash = item.title.rfind('\\'); slash != std::string::npos) {
    item.title.erase(0, slash + 1);
  }
}

}  // namespace zandrel::staging
