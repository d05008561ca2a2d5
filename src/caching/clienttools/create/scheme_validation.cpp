/*
 * Keeps the scheme parameters of a new cache in step with one another, and checks the result. The
 * update functions go by altered marks: a changed choice enables or fills the parameters that
 * depend on it, and some marks are cleared so that a later step does not react to a value filled
 * in here. The scales come from a scheme file, from the service's extent and a count, or from the
 * user. `CheckValues` runs after the updates, reports bad values as messages and stores the scales
 * in order.
 */
#include "caching/clienttools/create/scheme_validation.h"

#include "caching/clienttools/create/parameter_indices.h"
#include "caching/clienttools/scheme/scale_list.h"
#include "caching/clienttools/scheme/scheme_parameters.h"
#include "caching/jobs/client/input_service.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/scheme/scheme_for_extent.h"

namespace zandrel::CacheCreation {
namespace {

// Filled in when JPEG or MIXED is chosen while the quality is still 0.
constexpr int kDefaultQuality = 75;
constexpr int kBestQuality = 100;

bool Is(IArray& values, ParameterPosition index, std::string_view text) {
  return EqualsNoCase(GetTextValue(values, index), text);
}

template <class... Args>
HRESULT Refuse(HRESULT hr, IGPMessages& messages, ParameterPosition index, Message message, const Args&... args) {
  SetBadParameter(messages, index, message, args...);
  return hr;
}

void EnableSchemeParameters(IArray& values, bool enabled) {
  for (const ParameterPosition index : {kOrigin, kScalesType, kScaleCount, kScales, kDpi, kTileSize}) {
    EnableParameter(values, index, enabled);
  }
}

bool HasValidScaleCount(IArray& values) {
  // A missing count reads as 0 and so is not valid.
  const int count = GetLongValue(values, kScaleCount).value_or(0);
  return count >= 1 && count <= ScaleList::kMostScales;
}

bool HasMapOrImage(const RemoteService& running) {
  // An image service passes without a map name, while any other service needs a default map.
  return running.IsImageService() || !running.DefaultMapName().empty();
}

// A service in the older form of Web Mercator can take a scheme in the newer, but not the other way round.
bool CanServe(const SpatialReference& scheme, const SpatialReference& service) {
  // A scheme in `kWebMercator` suits a service in `kOldWebMercator`. The other way round, the
  // scheme's name fails the first test, and the comparison of the full WKT refuses the pair
  // because the names in it differ.
  constexpr std::string_view kWebMercator = "WGS_1984_Web_Mercator_Auxiliary_Sphere";
  constexpr std::string_view kOldWebMercator = "WGS_1984_Web_Mercator";
  if (!EqualsNoCase(scheme.Name(), kWebMercator)) return EqualsNoCase(scheme.ToWkt(), service.ToWkt());
  return EqualsNoCase(service.Name(), kWebMercator) || EqualsNoCase(service.Name(), kOldWebMercator);
}

HRESULT ReadSchemeFile(const FileSystemPath& path, IGPMessages& messages, TileCacheInfo& scheme) {
  // The content is not used further. Reading it first tells a file that cannot be opened from one
  // that is not a valid scheme, and each case has its own message.
  std::string content;
  if (const HRESULT hr = path.Read(content); FAILED(hr)) {
    return Refuse(hr, messages, kSchemeFile, Message::kCannotOpenTilingScheme);
  }
  TilingSchemeFile file;
  if (const HRESULT hr = ReadTilingSchemeFile(path, file); FAILED(hr)) {
    return Refuse(hr, messages, kSchemeFile, Message::kInvalidTilingSchemeFile);
  }
  scheme = std::move(file.tiling);
  return S_OK;
}

HRESULT CheckSchemeSuits(const TileCacheInfo& scheme, const RemoteService& running, IGPMessages& messages) {
  if (!HasMapOrImage(running)) return Refuse(E_FAIL, messages, kService, Message::kCannotConnect);
  // A service that does not know where its data lies has nothing to hold the scheme against.
  if (running.GetSpatialReference().IsUnknown()) return S_OK;
  if (!CanServe(scheme.spatial_reference, running.GetSpatialReference())) {
    return Refuse(E_FAIL, messages, kSchemeFile, Message::kSchemeSpatialReferenceDiffers);
  }
  std::string reason;
  // An empty extent gives nothing to test the tiles against, so the scheme is accepted without
  // calling the validation.
  if (running.FullExtent().IsEmpty() ||
      GPServerUtil::ValidateCustomTilingSchema(running.FullExtent(), scheme, reason)) {
    return S_OK;
  }
  // The validation may refuse without giving a reason, and then the general message is used.
  if (reason.empty()) return Refuse(E_FAIL, messages, kSchemeFile, Message::kInvalidTilingScheme);
  return Refuse(E_FAIL, messages, kSchemeFile, Message::kTilingSchemeRefused, reason);
}

void TakeScheme(const TileCacheInfo& scheme, IArray& values) {
  // This disables the scales too. They are enabled again at the end, so the list taken from the
  // file can still be edited while the rest of the scheme is fixed.
  EnableSchemeParameters(values, false);
  SetValue(values, kDpi, scheme.dpi);
  SetValue(values, kTileSize, SchemeParameter::TileSizeText(scheme.tile_width, scheme.tile_height));
  SetValue(values, kOrigin, scheme.origin);
  SetValue(values, kScaleCount, static_cast<int>(scheme.lods.size()));
  SetValue(values, kScales, scheme.Scales());
  // With the count's mark cleared, `UpdateStandardScales` does not replace the file's scales with
  // standard ones.
  for (const ParameterPosition index : {kDpi, kOrigin, kScaleCount}) PutAltered(values, index, false);
  EnableParameter(values, kScales, true);
}

// Where the scales of a scheme that has none were to come from.
ParameterPosition SourceOfScales(IArray& values) {
  if (Is(values, kSchemeType, "PREDEFINED")) return kSchemeFile;
  return Is(values, kScalesType, "STANDARD") ? kScaleCount : kScales;
}

HRESULT CheckScales(IArray& values, IGPMessages& messages) {
  const std::vector<double> scales = GetDoubleList(values, kScales);
  // With no scales, the message goes to the parameter they should have come from: the file for
  // PREDEFINED, the count for STANDARD, the list for CUSTOM. Returning here avoids further
  // messages about a count that does not match an empty list.
  if (const ParameterPosition source = SourceOfScales(values); scales.empty() && !HasValue(values, source)) {
    // Scripts know the code; its own text would not say which value is missing.
    messages.ClearParameter(kScaleCount);
    SetBadParameter(messages, source,
                    {.code = static_cast<int>(Message::kInvalidScaleCount),
                     .text = MessageText(Message::kValueRequired, GetParameter(values, source).Info().name)});
    return S_OK;
  }
  if (!HasValidScaleCount(values)) SetBadParameter(messages, kScaleCount, Message::kInvalidScaleCount);
  // A list of 5 scales with a count of 4 is marked here, and so is any non-empty list whose count
  // is missing, which reads as 0.
  if (std::ssize(scales) != GetLongValue(values, kScaleCount).value_or(0)) {
    SetBadParameter(messages, kScales, Message::kInvalidScaleCount);
  }
  RETURN_IF_FAILED(ScaleList::RequirePositive(scales));
  // The next two calls are given the parameter and not the local list, so the sorted scales must
  // be stored before them.
  SetValue(values, kScales, ScaleList::LargestFirst(scales));
  ScaleList::MarkDuplicates(values, kScales, messages);
  ScaleList::WarnUnlessHalving(values, kScales, messages);
  return S_OK;
}

}  // namespace

void UpdateTilingSchemeType(IArray& values) {
  if (!HasValue(values, kSchemeFile)) EnableSchemeParameters(values, true);
  if (!GetAltered(values, kSchemeType)) return;

  const bool is_new = Is(values, kSchemeType, "NEW");
  // The file and the other scheme parameters switch in opposite directions: PREDEFINED enables the
  // file and disables the rest, NEW does the reverse.
  EnableParameter(values, kSchemeFile, !is_new);
  EnableSchemeParameters(values, is_new);
  if (!is_new) return;
  // The call above has enabled the scales along with the others, so STANDARD has to disable them
  // again afterwards.
  EnableParameter(values, kScales, Is(values, kScalesType, "CUSTOM"));
  SetValue(values, kSchemeFile, {});
}

void UpdateScalesType(IArray& values) {
  if (!GetAltered(values, kScalesType)) return;
  const bool is_standard = Is(values, kScalesType, "STANDARD");
  EnableParameter(values, kScales, !is_standard);
  EnableParameter(values, kScaleCount, is_standard);
  // Clearing the mark makes the switch happen once for each change of the type.
  PutAltered(values, kScalesType, false);
}

HRESULT ApplyPredefinedTilingScheme(IArray& values, IGPMessages& messages, const RemoteService& running) {
  if (!GetAltered(values, kSchemeFile)) return S_OK;
  if (!HasValue(values, kSchemeFile)) {
    // The file has just been removed, so its hold on the scheme parameters ends and they are
    // enabled as for a new scheme.
    EnableSchemeParameters(values, true);
    EnableParameter(values, kScales, Is(values, kScalesType, "CUSTOM"));
    return S_OK;
  }
  TileCacheInfo scheme;
  RETURN_IF_FAILED(ReadSchemeFile(GetTextValue(values, kSchemeFile), messages, scheme));
  // Without an open service there is nothing to compare the scheme with, and it is taken as it is.
  if (running.IsOpen()) RETURN_IF_FAILED(CheckSchemeSuits(scheme, running, messages));
  TakeScheme(scheme, values);
  // `TakeScheme` has already filled in the parameters, so a file refused for its tile size still
  // leaves its other values there.
  if (HasValue(values, kTileSize)) return S_OK;
  return Refuse(E_FAIL, messages, kSchemeFile, Message::kTilingSchemeRefused,
                fmt::format("Its tiles are {} by {} pixels, and must be squares of 128, 256, 512 or 1024.",
                            scheme.tile_width, scheme.tile_height));
}

HRESULT UpdateStandardScales(IArray& values, IGPMessages& messages, const RemoteService& running) {
  if (!GetAltered(values, kScaleCount)) return S_OK;
  if (!HasValidScaleCount(values)) return Refuse(E_FAIL, messages, kScaleCount, Message::kInvalidScaleCount);
  // Scales given directly win over the count, which is then set from the length of the list by the
  // caller.
  if (GetAltered(values, kScales)) return S_OK;

  if (Is(values, kScalesType, "STANDARD")) {
    // The old scales are removed first, so a failure below does not leave a list made for an
    // earlier count or service.
    SetValue(values, kScales, {});
    RETURN_IF_FAILED(RequireInputService(values, messages));
    if (!HasMapOrImage(running)) return Refuse(E_FAIL, messages, kService, Message::kCannotConnect);
    // The count can be dereferenced because `HasValidScaleCount` has already refused a missing
    // one.
    SetValue(values, kScales, ScaleList::Standard(running.FullExtent(), *GetLongValue(values, kScaleCount)));
    // If no scales could be made, the count becomes 0 to agree with the empty list.
    if (!HasValue(values, kScales)) SetValue(values, kScaleCount, 0);
  }
  // The failures above return before this, so the mark stays and the scales are tried again in the
  // next validation.
  PutAltered(values, kScaleCount, false);
  return S_OK;
}

void UpdateCompressionQuality(IArray& values) {
  if (!GetAltered(values, kTileFormat)) return;
  // Going from PNG with quality 0 to JPEG gives 75. Going from JPEG with 60 to MIXED keeps 60, and
  // going back to PNG sets 0 and disables the parameter.
  const bool has_quality = Is(values, kTileFormat, "JPEG") || Is(values, kTileFormat, "MIXED");
  if (!has_quality) {
    SetValue(values, kQuality, 0);
  } else if (GetLongValue(values, kQuality).value_or(0) == 0) {
    SetValue(values, kQuality, kDefaultQuality);
  }
  EnableParameter(values, kQuality, has_quality);
  PutAltered(values, kQuality, false);
}

HRESULT CheckValues(IArray& values, IGPMessages& messages) {
  RETURN_IF_FAILED(CheckScales(values, messages));
  const int quality = GetLongValue(values, kQuality).value_or(0);
  // JPEG takes 1 to 100, and a missing quality reads as 0 and is refused.
  if (Is(values, kTileFormat, "JPEG") && (quality < 1 || quality > kBestQuality)) {
    SetBadParameter(messages, kQuality, Message::kInvalidCompressionQuality);
  }
  if (GetLongValue(values, kDpi).value_or(0) < 1) SetBadParameter(messages, kDpi, Message::kInvalidDpi);
  // The directory is asked for only once a service is named, because the service is what supplies
  // the choices and the default.
  if (HasValue(values, kService) && !HasValue(values, kCacheDirectory)) {
    SetBadParameter(messages, kCacheDirectory, Message::kInvalidOutputFolder);
  }
  return S_OK;
}

}  // namespace zandrel::CacheCreation
