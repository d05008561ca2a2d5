#include "caching/clienttools/scheme/generate_tiling_scheme.h"

#include "caching/clienttools/scheme/scale_list.h"
#include "caching/clienttools/scheme/scheme_parameters.h"
#include "platform/mapping/services/map_server.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/scheme/scheme_for_extent.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kMap{0, "in_map"};
constexpr ParameterPosition kOrigin{1, "tile_origin"};
constexpr ParameterPosition kOutput{2, "output_tiling_scheme"};
constexpr ParameterPosition kScaleCount{3, "num_of_scales"};
constexpr ParameterPosition kScales{4, "scales"};
constexpr ParameterPosition kDpi{5, "dots_per_inch"};
constexpr ParameterPosition kTileSize{6, "tile_size"};

// With the map's spatial reference. Nothing when the map cannot be opened.
std::optional<Envelope> ReadMapExtent(IArray& values) {
  const PreservedErrorInfo preserved;
  MapServer server;
  if (!HasValue(values, kMap) || FAILED(server.Load(GetTextValue(values, kMap)))) return std::nullopt;
  const Map& map = server.DefaultMap().map;
  Envelope extent = map.full_extent;
  extent.spatial_reference = map.spatial_reference;
  return extent;
}

// Such a map does not stop the tool, but it supplies no scales, no origin and no spatial reference.
void WarnOfUnreadableMap(IArray& values, IGPMessages& messages) {
  const PreservedErrorInfo preserved;
  MapServer server;
  if (!HasValue(values, kMap) || SUCCEEDED(server.Load(GetTextValue(values, kMap)))) return;
  messages.Add({GPMessageType::kWarning, 0, "The scheme takes nothing from the map. " + GetErrorDescription(), kMap});
}

bool HasValidScaleCount(IArray& values) {
  const int count = GetLongValue(values, kScaleCount).value_or(0);
  return count >= 0 && count <= ScaleList::kMostScales;
}

void UpdateFromInputMap(IArray& values) {
  if (!GetAltered(values, kMap)) return;
  PutAltered(values, kMap, false);
  const std::optional<Envelope> extent = ReadMapExtent(values);
  if (!extent) return;
  if (!GetAltered(values, kOrigin)) SetValue(values, kOrigin, DefaultTileOrigin(*extent));
  // The standard scales follow the new map, unless the user gave scales along with it.
  if (!GetAltered(values, kScales)) PutAltered(values, kScaleCount, true);
}

HRESULT UpdateScalesFromCount(IArray& values, IGPMessages& messages) {
  if (!GetAltered(values, kScaleCount) || GetAltered(values, kScales)) return S_OK;
  SetValue(values, kScales, {});
  if (!HasValidScaleCount(values)) {
    SetBadParameter(messages, kScaleCount, Message::kInvalidScaleCount);
    return E_FAIL;
  }
  if (const int count = GetLongValue(values, kScaleCount).value_or(0); count > 0) {
    SetValue(values, kScales, ScaleList::Standard(ReadMapExtent(values).value_or(Envelope()), count));
  }
  PutAltered(values, kScaleCount, false);
  return S_OK;
}

void SortScales(IArray& values) {
  if (!GetAltered(values, kScales) || GetAltered(values, kScaleCount)) return;
  const std::vector<double> scales = ScaleList::LargestFirst(GetDoubleList(values, kScales));
  SetValue(values, kScaleCount, static_cast<int>(scales.size()));
  SetValue(values, kScales, scales);
  PutAltered(values, kScales, false);
}

HRESULT CheckValues(IArray& values, IGPMessages& messages) {
  if (GetLongValue(values, kDpi).value_or(0) < 1) {
    // Scripts know the code; its own text would not explain why 0 is refused.
    SetBadParameter(messages, kDpi,
                    {.code = static_cast<int>(Message::kNegativeDpi), .text = MessageText(Message::kInvalidDpi)});
  }
  if (!HasValidScaleCount(values)) SetBadParameter(messages, kScaleCount, Message::kInvalidScaleCount);
  if (!HasValue(values, kOutput)) SetBadParameter(messages, kOutput, Message::kTilingSchemePathRequired);
  RETURN_IF_FAILED(ScaleList::RequirePositive(GetDoubleList(values, kScales)));
  ScaleList::MarkDuplicates(values, kScales, messages);
  ScaleList::WarnUnlessHalving(values, kScales, messages);
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPGenerateMapServerCacheTilingScheme::Parameters() const {
  return {
      {.at = kMap, .display_name = StringId::kInputMap, .type = GPDataType::kMap, .display_order = 0},
      SchemeParameter::TileOrigin(kOrigin, kRequiredInput, 4),
      {.at = kOutput,
       .display_name = StringId::kOutputTilingScheme,
       .use = kRequiredOutput,
       .type = GPDataType::kFile,
       .domain = MakeFileDomain({".xml"}),
       .display_order = 3},
      SchemeParameter::ScaleCount(kScaleCount, 0, 5),
      {.at = kScales, .display_name = StringId::kScales, .type = GPDataType::kDoubleList, .display_order = 6},
      SchemeParameter::DotsPerInch(kDpi, 7),
      SchemeParameter::TileSize(kTileSize, 10),
  };
}

HRESULT GPGenerateMapServerCacheTilingScheme::Validate(IArray& values, IGPEnvironmentManager& env,
                                                       ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateFromInputMap(values);
  for (const ParameterPosition noted : {kOrigin, kOutput}) PutAltered(values, noted, false);
  if (FAILED(UpdateScalesFromCount(values, *messages))) return S_OK;
  SortScales(values);
  PutAltered(values, kDpi, false);

  messages = InternalValidate(values, env);
  WarnOfUnreadableMap(values, *messages);
  const HRESULT hr = messages->HasError() ? S_OK : CheckValues(values, *messages);
  if (FAILED(hr)) messages = nullptr;
  return hr;
}

HRESULT GPGenerateMapServerCacheTilingScheme::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) {
  const int tile_size = SchemeParameter::ParseTileSize(GetTextValue(values, kTileSize));
  TileCacheInfo scheme{.spatial_reference = ReadMapExtent(values).value_or(Envelope()).spatial_reference,
                       .origin = GetPointValue(values, kOrigin).value_or(Point()),
                       .tile_width = tile_size,
                       .tile_height = tile_size,
                       .dpi = GetLongValue(values, kDpi).value_or(0)};
  scheme.SetScales(ScaleList::LargestFirst(GetDoubleList(values, kScales)));
  return FileSystemPath(GetTextValue(values, kOutput)).Write(ToXml(scheme).ToString());
}

}  // namespace zandrel
