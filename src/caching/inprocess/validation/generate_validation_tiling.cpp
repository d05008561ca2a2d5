/*
 * Keeps the parameters of the tiling scheme in step, whether they come from a scheme file or from
 * a count of scales. UpdateTilingSchemeType and UpdatePredefinedTilingScheme decide which of them
 * can be edited, UpdateScalesType records whether the scales are standard, and
 * UpdateStandardScales, which must come after it, proposes the list. CheckAndSortScales judges
 * that list and puts it in descending order.
 */
#include <algorithm>
#include <functional>

#include "caching/inprocess/validation/generate_validation.h"
#include "caching/jobs/client/standard_scales.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/tiles/scheme/cache_info_xml.h"

namespace zandrel {
namespace {

using namespace generate_param;

constexpr int kMaxScaleCount = 40;

}  // namespace

void GenerateValidation::EnableNewScheme(bool enabled) {
  for (const int index : {kTileOrigin, kScalesType, kNumOfScales, kDpi, kTileWidth, kTileHeight}) {
    EnableParameter(values_, index, enabled);
  }
  // Disabling covers kLevels as well, but enabling leaves it alone unless the scales are custom,
  // since standard ones are computed.
  if (!enabled || Says(kScalesType, "CUSTOM")) EnableParameter(values_, kLevels, enabled);
}

void GenerateValidation::UpdateTilingSchemeType() {
  if (!TakeAltered(kTilingSchemeType)) return;
  const bool is_new = Says(kTilingSchemeType, "NEW");
  EnableParameter(values_, kTilingSchema, !is_new);
  EnableNewScheme(is_new);
  if (is_new) SetValue(values_, kTilingSchema, {});
}

HRESULT GenerateValidation::UpdatePredefinedTilingScheme() {
  if (!TakeAltered(kTilingSchema)) return S_OK;
  const FileSystemPath path = GetTextValue(values_, kTilingSchema);
  if (path.IsEmpty()) {
    EnableNewScheme(true);
    return S_OK;
  }

  TilingSchemeFile file;
  // Opened just to tell a file that cannot be read from one with bad content, which gets another
  // message.
  if (FAILED(File().Open(path, File::Mode::kRead))) return Refuse(kTilingSchema, Message::kCannotOpenTilingScheme);
  if (FAILED(ReadTilingSchemeFile(path, file))) return Refuse(kTilingSchema, Message::kInvalidTilingSchemeFile);
  const TileCacheInfo& scheme = file.tiling;
  const MapServerInfo* frame = FindDataFrame();
  // Compared only when both are known; an unknown spatial reference on either side lets the scheme
  // pass.
  if (frame && !frame->map.spatial_reference.IsUnknown() && !scheme.spatial_reference.IsUnknown() &&
      frame->map.spatial_reference != scheme.spatial_reference) {
    return Refuse(kTilingSchema, Message::kSchemeSpatialReferenceDiffers);
  }

  EnableNewScheme(false);
  const auto take = [&](int index, const GPData& value) {
    SetValue(values_, index, value);
    // With the flag of kNumOfScales cleared, UpdateStandardScales returns at once and does not
    // replace the scheme's scales.
    PutAltered(values_, index, false);
  };
  take(kDpi, scheme.dpi);
  take(kTileWidth, scheme.tile_width);
  take(kTileHeight, scheme.tile_height);
  take(kTileOrigin, scheme.origin);
  take(kNumOfScales, static_cast<int>(scheme.lods.size()));
  SetValue(values_, kLevels, scheme.Scales());
  return S_OK;
}

void GenerateValidation::UpdateScalesType() {
  if (!TakeAltered(kScalesType)) return;
  state_.standard_scales = Says(kScalesType, "STANDARD");
  EnableParameter(values_, kLevels, !state_.standard_scales);
  EnableParameter(values_, kNumOfScales, state_.standard_scales);
}

HRESULT GenerateValidation::UpdateStandardScales() {
  if (!Altered(kNumOfScales)) return S_OK;
  const int count = GetLongValue(values_, kNumOfScales).value_or(0);
  if (count < 1 || count > kMaxScaleCount) return Refuse(kNumOfScales, Message::kInvalidScaleCount);
  if (!state_.standard_scales || Altered(kLevels)) return S_OK;

  PutAltered(values_, kNumOfScales, false);
  if (!service_ || !HasValue(values_, kDataFrame)) return S_OK;
  // Emptied first, so the scales of another data frame or count do not linger when no proposal can
  // be made.
  SetValue(values_, kLevels, {});
  const MapServerInfo* frame = FindDataFrameExactly();
  if (!frame) return S_OK;
  TileCacheInfo proposal{.spatial_reference = frame->map.spatial_reference};
  if (FAILED(GenerateLevels(frame->map.full_extent, count, proposal))) return S_OK;
  // Of the generated levels only the first scale is used, as the start of the rounded list.
  SetValue(values_, kLevels, RoundScalesDownFrom(proposal.lods.front().scale, count));
  return S_OK;
}

HRESULT GenerateValidation::CheckAndSortScales() {
  const int count = GetLongValue(values_, kNumOfScales).value_or(0);
  std::vector<double> scales = GetDoubleList(values_, kLevels);
  if (count == 0) Mark(kNumOfScales, Message::kInvalidScaleCount);
  if (std::ssize(scales) != count) Mark(kLevels, Message::kInvalidScaleCount);

  // Descending order puts the smallest scale last, so a look at the back finds one that is not
  // positive, and it brings equal ones together: 1000, 5000, 1000 becomes 5000, 1000, 1000 and is
  // marked.
  std::ranges::sort(scales, std::greater());
  if (!scales.empty() && scales.back() <= 0) return Fail(E_INVALIDARG, "Every scale must be greater than 0.");
  if (std::ranges::adjacent_find(scales) != scales.end()) Mark(kLevels, Message::kDuplicateScales);
  SetValue(values_, kLevels, scales);
  return S_OK;
}

}  // namespace zandrel
