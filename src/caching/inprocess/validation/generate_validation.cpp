/*
 * Validates the parameters for generating a map cache: it fills in what follows from the choices
 * made, then marks what does not fit. Update works from the map service down to the scales and the
 * thread count, and its steps act on Altered flags that earlier steps may have cleared. Clearing a
 * flag keeps a later pass from repeating a step whose input has not changed. Check judges the
 * values and copies the server and service names to the outputs.
 */
#include "caching/inprocess/validation/generate_validation.h"

#include "module/cache/path_separator.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using namespace generate_param;

constexpr int kDefaultJpegQuality = 75;

// Gives the upper left corner of the spatial reference's domain or, if the reference is unknown,
// of the full extent scaled by 2. An empty area gives the default point.
Point DefaultTilingOrigin(const Map& map) {
  const Envelope area = map.spatial_reference.IsUnknown() ? map.full_extent.Scaled(2) : map.spatial_reference.Domain();
  return area.IsEmpty() ? Point{} : Point{area.xmin, area.ymax};
}

}  // namespace

void GenerateValidation::ClearWhatDependsOnService() {
  OfferAll(kLayer, {});
  OfferAll(kOutFolder, {});
}

HRESULT GenerateValidation::Update() {
  // The order matters: UpdateScalesType sets state_.standard_scales before UpdateStandardScales
  // reads it, and the scales of a tiling scheme are in place before they are counted.
  UpdateMapService();
  RETURN_IF_FAILED(UpdateCacheType());
  RETURN_IF_FAILED(UpdateDataFrame());
  UpdateTilingSchemeType();
  RETURN_IF_FAILED(UpdatePredefinedTilingScheme());
  UpdateScalesType();
  RETURN_IF_FAILED(UpdateStandardScales());
  // The count follows a changed list of scales: three scales set it to 3.
  if (Altered(kLevels)) SetValue(values_, kNumOfScales, static_cast<int>(GetDoubleList(values_, kLevels).size()));
  UpdateCompressionQuality();
  if (TakeAltered(kThreadCount)) LowerThreadCountToCeiling();
  return S_OK;
}

void GenerateValidation::UpdateMapService() {
  if (!Altered(kObjectName)) return;
  // Read before the steps below, as UpdateDataFrame can clear the flag of kDataFrame. If one of
  // the three was already altered, kObjectName keeps its flag.
  const bool fills_all = !Altered(kDataFrame) && !Altered(kThreadCount) && !Altered(kOutFolder);
  if (!Altered(kDataFrame)) {
    ChooseDefaultDataFrame();
    IgnoreFailure(UpdateDataFrame());
  }
  if (!Altered(kThreadCount)) IgnoreFailure(UpdateThreadCount());
  if (!Altered(kOutFolder)) UpdateOutputFolder();
  if (fills_all) PutAltered(values_, kObjectName, false);
}

void GenerateValidation::UpdateOutputFolder() {
  const std::string chosen = service_->ChosenCacheDirectory();
  EnableParameter(values_, kOutFolder, !chosen.empty());
  std::vector<std::string> choices;
  if (chosen.empty()) {
    // With no directory chosen, the parameter is disabled and offers just the service's own cache
    // directory.
    choices.push_back(AppendPathSeparatorOrBackslash(service_->CacheDirectory()));
  } else {
    std::vector<ServerDirectory> directories;
    IgnoreFailure(admin_->GetServerDirectories(directories));
    for (const ServerDirectory& directory : directories) {
      if (directory.type != ServerDirectoryType::kCache) continue;
      choices.push_back(AppendPathSeparatorOrBackslash(directory.physical_path));
    }
    SetValue(values_, kOutFolder, chosen);
  }
  PutDomain(values_, kOutFolder, MakeValueListDomain(choices));
}

HRESULT GenerateValidation::UpdateCacheType() {
  if (!Altered(kMapOrLayers)) return S_OK;
  if (!IsFused() && !service_) return Refuse(kDataFrame, Message::kCannotReadDataFrame);
  if (IsFused() && service_) {
    const MapServerInfo* frame = FindDataFrameExactly();
    if (!frame) return Refuse(kDataFrame, Message::kCannotReadDataFrame);
    ProposeOriginAndLayers(*frame);
  }
  EnableParameter(values_, kLayer, !IsFused());
  PutAltered(values_, kMapOrLayers, false);
  return S_OK;
}

HRESULT GenerateValidation::UpdateDataFrame() {
  if (!Altered(kDataFrame) || !service_) return S_OK;
  const MapServerInfo* frame = FindDataFrame();
  if (!frame) return Refuse(kDataFrame, Message::kCannotReadDataFrame);
  ProposeOriginAndLayers(*frame);
  if (!Altered(kCacheFormat)) ProposeCacheFormat(*frame);
  // Cleared only when none of the three is altered; otherwise the flag stays and the step runs
  // again in a later pass.
  if (!Altered(kTileOrigin) && !Altered(kLayer) && !Altered(kCacheFormat)) PutAltered(values_, kDataFrame, false);
  return S_OK;
}

// An origin or a choice of layers that was altered stands; only untouched ones are replaced.
void GenerateValidation::ProposeOriginAndLayers(const MapServerInfo& frame) {
  if (!Altered(kTileOrigin)) SetValue(values_, kTileOrigin, DefaultTilingOrigin(frame.map));
  if (Altered(kLayer)) return;
  std::vector<std::string> names;
  names.reserve(frame.map.layers.size());
  for (const Layer& layer : frame.map.layers) names.push_back(layer.name);
  OfferAll(kLayer, names);
}

void GenerateValidation::ProposeCacheFormat(const MapServerInfo& frame) {
  const std::optional<CacheInfo> cache = service_->FindCache(frame);
  if (!cache) return;
  SetValue(values_, kCacheFormat, cache->image.format);
  if (!IsJpeg()) return;
  if (!Altered(kCompressionQuality)) SetValue(values_, kCompressionQuality, kDefaultJpegQuality);
  EnableParameter(values_, kCompressionQuality, true);
}

void GenerateValidation::UpdateCompressionQuality() {
  if (!Altered(kCacheFormat)) return;
  // Other formats get quality 0, so 0 counts as unset on the way back to JPEG and becomes 75,
  // while a quality such as 90 stands.
  if (!IsJpeg()) {
    SetValue(values_, kCompressionQuality, 0);
  } else if (GetLongValue(values_, kCompressionQuality).value_or(0) == 0) {
    SetValue(values_, kCompressionQuality, kDefaultJpegQuality);
  }
  EnableParameter(values_, kCompressionQuality, IsJpeg());
  PutAltered(values_, kCompressionQuality, false);
}

HRESULT GenerateValidation::Check() {
  RETURN_IF_FAILED(CheckAndSortScales());
  if (!IsFused() && !HasValue(values_, kLayer)) Mark(kLayer, Message::kLayersRequired);
  CheckCacheFormat();
  CheckDataFrameNames();
  if (!IsFused() && HasValue(values_, kMapOrLayers)) CheckLayerNames(kLayer);
  if (!HasValue(values_, kOutFolder)) Mark(kOutFolder, Message::kInvalidOutputFolder);
  CheckThreadCount();
  UpdateOutputAsInputValue(values_, kServerName, kOutServerName);
  UpdateOutputAsInputValue(values_, kObjectName, kOutObjectName);
  return S_OK;
}

void GenerateValidation::CheckCacheFormat() {
  const MapServerInfo* frame = FindDataFrame();
  const std::optional<CacheInfo> cache = frame ? service_->FindCache(*frame) : std::nullopt;
  // An existing cache that has levels fixes the format; one without levels may still take another.
  if (cache && !cache->tiling.lods.empty() && !Says(kCacheFormat, cache->image.format)) {
    Mark(kCacheFormat, Message::kFormatDiffersFromCache);
  }
  if (!IsJpeg()) return;
  // A missing quality reads as 0, so it is marked too; 1 and 100 pass.
  const int quality = GetLongValue(values_, kCompressionQuality).value_or(0);
  if (quality < 1 || quality > 100) Mark(kCompressionQuality, Message::kInvalidCompressionQuality);
  if (!IsFused()) Mark(kCacheFormat, Message::kJpegNeedsFusedCache);
}

}  // namespace zandrel
