/*
 * Turns the tool's parameter values into the description of a tile package and has it made. The
 * tiling, image settings and levels are read first, then the item's summary and tags, and last the
 * package type, which sets both the storage format and the file extension that is required. Each
 * failure returns before the package is started.
 */
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/stocktools/stock_tool.h"
#include "platform/stocktools/tile_packages.h"
#include "platform/tiles/scheme/cache_info_xml.h"

namespace zandrel {
namespace {

// The positions follow the order of the list in `Parameters`, so a parameter that is moved or
// inserted has to be changed in both places.
constexpr ParameterPosition kMap{0, "in_map"};
constexpr ParameterPosition kServiceType{1, "service_type"};
constexpr ParameterPosition kOutput{2, "output_file"};
constexpr ParameterPosition kFormat{3, "format_type"};
constexpr ParameterPosition kLevelOfDetail{4, "level_of_detail"};
constexpr ParameterPosition kTilingScheme{5, "tiling_scheme"};
constexpr ParameterPosition kSummary{6, "summary"};
constexpr ParameterPosition kTags{7, "tags"};
constexpr ParameterPosition kExtent{8, "extent"};
constexpr ParameterPosition kQuality{9, "compression_quality"};
constexpr ParameterPosition kPackageType{10, "package_type"};
constexpr ParameterPosition kMinLevelOfDetail{11, "min_level_of_detail"};

HRESULT ReadTiling(IArray& values, TilePackageSource& source) {
  // Only "EXISTING", in any case, reads the scheme file; any other value takes the online scheme
  // and ignores the file parameter.
  if (EqualsNoCase(GetTextValue(values, kServiceType), "EXISTING")) {
    TilingSchemeFile scheme;
    RETURN_IF_FAILED(ReadTilingSchemeFile(GetTextValue(values, kTilingScheme), scheme));
    source.cache.tiling = scheme.tiling;
  } else {
    source.cache.tiling = OnlineTilingScheme();
  }
  source.cache.image.format = GetTextValue(values, kFormat);
  // Defaults are filled in here, as the declarations below carry none: PNG and a quality of 75,
  // and levels 0 to 1 when neither level is given.
  if (source.cache.image.format.empty()) source.cache.image.format = "PNG";
  source.cache.image.compression_quality = GetLongValue(values, kQuality).value_or(75);
  // The two levels bound the package whichever is the finer.
  source.min_level = GetLongValue(values, kMinLevelOfDetail).value_or(0);
  source.max_level = GetLongValue(values, kLevelOfDetail).value_or(1);
  return S_OK;
}

HRESULT CreatePackage(IArray& values, ITrackCancel* cancel) {
  TilePackageSource source{.document = GetTextValue(values, kMap)};
  RETURN_IF_FAILED(ReadTiling(values, source));
  // The package's item: the summary, and the tags as a list separated by commas.
  ItemInfo item{.snippet = Trim(GetTextValue(values, kSummary))};
  for (const std::string& tag : Split(GetTextValue(values, kTags), ',')) {
    // Blank entries are dropped, so "roads, ,rivers" gives the two tags "roads" and "rivers".
    if (!Trim(tag).empty()) item.tags.push_back(Trim(tag));
  }
  // The item is set only when there is a summary or at least one tag; otherwise the source keeps
  // its default.
  if (!item.snippet.empty() || !item.tags.empty()) source.item = std::move(item);
  // Any value but "tpk", an empty one included, means the newer "tpkx" with compact V2 storage.
  const bool tpk = EqualsNoCase(GetTextValue(values, kPackageType), "tpk");
  source.cache.storage.format = tpk ? StorageFormat::kCompact : StorageFormat::kCompactV2;
  FileSystemPath output = GetTextValue(values, kOutput);
  const std::string extension = tpk ? ".tpk" : ".tpkx";
  // Compared without case, so "Map.TPKX" is accepted. A "tpk" package with a ".tpkx" name is
  // refused here, before any tiles are cooked.
  if (!EqualsNoCase(output.Extension(), extension)) {
    return Fail(E_INVALIDARG, "A package of type '{}' is written to a '{}' file.", tpk ? "tpk" : "tpkx", extension);
  }
  return MakeTilePackage(source, output, cancel);
}

// Cooks a map into a tile package, in the online basemaps' tiling scheme or in that of a file.
class CreateMapTilePackage final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateMapTilePackage";

  CreateMapTilePackage() : StockTool(kName, "Create a tile package of a map") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages&) override {
    return CreatePackage(values, cancel);
  }

  // Parameters marked optional may arrive empty, and the functions above decide what that means
  // for the ones they read.
  std::vector<Parameter> Parameters() const override {
    constexpr auto kOptional = GPParameterKind::kOptional;
    return {
        {kMap, {.display_name = "Input Map"}, GPDataType::kFile},
        {kServiceType, {.display_name = "Tiling Scheme", .domain = MakeValueListDomain("ONLINE, EXISTING")}},
        {kOutput, {.display_name = "Output File", .direction = GPDirection::kOutput}, GPDataType::kFile},
        {kFormat, {.display_name = "Tiling Format", .kind = kOptional}},
        {kLevelOfDetail, {.display_name = "Maximum Level Of Detail", .kind = kOptional}, GPDataType::kLong},
        {kTilingScheme, {.display_name = "Tiling Scheme File", .kind = kOptional}, GPDataType::kFile},
        {kSummary, {.display_name = "Summary", .kind = kOptional}},
        {kTags, {.display_name = "Tags", .kind = kOptional}},
        {kExtent, {.display_name = "Extent", .kind = kOptional}, GPDataType::kExtent},
        {kQuality, {.display_name = "Compression Quality", .kind = kOptional}, GPDataType::kLong},
        {kPackageType, {.display_name = "Package Type", .kind = kOptional}},
        {kMinLevelOfDetail, {.display_name = "Minimum Level Of Detail", .kind = kOptional}, GPDataType::kLong},
    };
  }
};

// Nothing refers to this object by name; it does its work by being constructed during static
// initialisation.
const StockToolRegistration<CreateMapTilePackage> registration;

}  // namespace
}  // namespace zandrel
