#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/stocktools/stock_tool.h"
#include "platform/stocktools/tile_packages.h"
#include "platform/tiles/scheme/cache_info_xml.h"

namespace zandrel {
namespace {

enum Param {
  kMap,
  kServiceType,
  kOutput,
  kFormat,
  kLevelOfDetail,
  kTilingScheme,
  kSummary,
  kTags,
  kExtent,
  kQuality,
  kPackageType,
  kMinLevelOfDetail,
};

HRESULT ReadTiling(IArray& values, TilePackageSource& source) {
  if (EqualsNoCase(GetTextValue(values, kServiceType), "EXISTING")) {
    TilingSchemeFile scheme;
    RETURN_IF_FAILED(ReadTilingSchemeFile(GetTextValue(values, kTilingScheme), scheme));
    source.cache.tiling = scheme.tiling;
  } else {
    source.cache.tiling = OnlineTilingScheme();
  }
  source.cache.image.format = GetTextValue(values, kFormat);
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
    if (!Trim(tag).empty()) item.tags.push_back(Trim(tag));
  }
  if (!item.snippet.empty() || !item.tags.empty()) source.item = std::move(item);
  const bool tpk = EqualsNoCase(GetTextValue(values, kPackageType), "tpk");
  source.cache.storage.format = tpk ? StorageFormat::kCompact : StorageFormat::kCompactV2;
  FileSystemPath output = GetTextValue(values, kOutput);
  const std::string extension = tpk ? ".tpk" : ".tpkx";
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

  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) override {
    RETURN_IF_FAILED(DialogStartup(cancel, messages));
    return CheckForErrors(CreatePackage(values, cancel), messages);
  }

 private:
  std::vector<Parameter> Parameters() const override {
    constexpr auto kOptional = GPParameterKind::kOptional;
    return {
        {{"in_map", "Input Map"}, GPDataType::kFile},
        {{.name = "service_type", .display_name = "Tiling Scheme", .domain = MakeValueListDomain("ONLINE, EXISTING")}},
        {{.name = "output_file", .display_name = "Output File", .direction = GPDirection::kOutput}, GPDataType::kFile},
        {{.name = "format_type", .display_name = "Tiling Format", .kind = kOptional}},
        {{.name = "level_of_detail", .display_name = "Maximum Level Of Detail", .kind = kOptional}, GPDataType::kLong},
        {{.name = "tiling_scheme", .display_name = "Tiling Scheme File", .kind = kOptional}, GPDataType::kFile},
        {{.name = "summary", .display_name = "Summary", .kind = kOptional}},
        {{.name = "tags", .display_name = "Tags", .kind = kOptional}},
        {{.name = "extent", .display_name = "Extent", .kind = kOptional}, GPDataType::kExtent},
        {{.name = "compression_quality", .display_name = "Compression Quality", .kind = kOptional}, GPDataType::kLong},
        {{.name = "package_type", .display_name = "Package Type", .kind = kOptional}},
        {{.name = "min_level_of_detail", .display_name = "Minimum Level Of Detail", .kind = kOptional},
         GPDataType::kLong},
    };
  }
};

const StockToolRegistration<CreateMapTilePackage> registration;

}  // namespace
}  // namespace zandrel
