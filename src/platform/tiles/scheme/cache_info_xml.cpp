/*
 * Turns tiling schemes, image settings and storage settings into XML elements and back. Writers
 * build a tree and return it; readers return an HRESULT and stop at the first failure. The public
 * readers fill a local object and assign it to the caller's only at the end, which is why the
 * helpers in the unnamed namespace may write straight into what they are given. PartsFromXml is
 * the shared core for a cache description and a wrapped scheme file: it records which optional
 * parts were present, and its callers decide what absence means.
 */
#include "platform/tiles/scheme/cache_info_xml.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_xml.h"
#include "platform/tiles/scheme/internal/storage_description.h"

namespace zandrel {
namespace {

// Leaves value untouched on failure. The path may step into children, as "TileOrigin/X" does.
template <class Number>
HRESULT Require(const XmlElement& xml, std::string_view path, Number& value) {
  const std::optional<Number> read = JsonValue(Trim(xml.TextAt(path))).As<Number>();
  if (!read) return Fail(E_INVALIDARG, "<{}> has no number for '{}'.", xml.name, path);
  value = *read;
  return S_OK;
}

// An absent element keeps the value the caller has put there and counts as success; one that is
// present but holds no number is still an error.
template <class Number>
HRESULT ReadIfPresent(const XmlElement& xml, std::string_view path, Number& value) {
  return xml.Find(path) ? Require(xml, path, value) : S_OK;
}

XmlElement ImageToXml(const TileImageInfo& image) {
  XmlElement xml{.name = "TileImageInfo"};
  xml.Add("CacheTileFormat", image.format);
  xml.Add("CompressionQuality", std::to_string(image.compression_quality));
  xml.Add("Antialiasing", image.antialiasing ? "true" : "false");
  if (image.lerc_error != 0) xml.Add("LERCError", ValueToUSString(image.lerc_error));
  return xml;
}

// Only the format is mandatory. An Antialiasing text that cannot be read counts as false, whereas
// a malformed number fails the whole read.
HRESULT ImageFromXml(const XmlElement& xml, TileImageInfo& image) {
  image.format = Trim(xml.TextAt("CacheTileFormat"));
  if (image.format.empty()) return Fail(E_INVALIDARG, "<TileImageInfo> names no format.");
  image.antialiasing = ParseBoolean(xml.TextAt("Antialiasing")).value_or(false);
  RETURN_IF_FAILED(ReadIfPresent(xml, "CompressionQuality", image.compression_quality));
  return ReadIfPresent(xml, "LERCError", image.lerc_error);
}

XmlElement StorageToXml(const CacheStorageInfo& storage) {
  XmlElement xml{.name = "CacheStorageInfo"};
  xml.Add("StorageFormat", StorageFormatToString(storage.format));
  xml.Add("PacketSize", std::to_string(storage.packet_size));
  return xml;
}

HRESULT StorageFromXml(const XmlElement& xml, CacheStorageInfo& storage) {
  // Stays 0 without a PacketSize element, and MakeStorageInfo turns that into kDefaultBundleSize.
  int packet_size = 0;
  RETURN_IF_FAILED(ReadIfPresent(xml, "PacketSize", packet_size));
  return MakeStorageInfo(Trim(xml.TextAt("StorageFormat")), packet_size, storage);
}

// Takes every child as a level, whatever its name. The scheme's dpi and spatial reference must be
// read before this runs, because a missing resolution is worked out from them.
HRESULT LevelsFromXml(const XmlElement& xml, TileCacheInfo& scheme) {
  for (const XmlElement& element : xml.children) {
    LODInfo& lod = scheme.lods.emplace_back();
    RETURN_IF_FAILED(Require(element, "LevelID", lod.level));
    RETURN_IF_FAILED(Require(element, "Scale", lod.scale));
    RETURN_IF_FAILED(ReadIfPresent(element, "Resolution", lod.resolution));
    // Also replaces a resolution that is written as 0; a negative one is left for Validate to
    // refuse.
    if (lod.resolution == 0) lod.resolution = scheme.ResolutionOf(lod.scale);
  }
  return S_OK;
}

HRESULT PartsFromXml(const XmlElement& xml, TilingSchemeFile& parts) {
  const XmlElement* tiling = xml.Find("TileCacheInfo");
  if (!tiling) return Fail(E_INVALIDARG, "<{}> has no tiling scheme.", xml.name);
  RETURN_IF_FAILED(FromXml(*tiling, parts.tiling));
  if (const XmlElement* image = xml.Find("TileImageInfo"))
    RETURN_IF_FAILED(ImageFromXml(*image, parts.image.emplace()));
  if (const XmlElement* storage = xml.Find("CacheStorageInfo")) {
    RETURN_IF_FAILED(StorageFromXml(*storage, parts.storage.emplace()));
  }
  return S_OK;
}

}  // namespace

XmlElement ToXml(const TileCacheInfo& scheme) {
  XmlElement xml{.name = "TileCacheInfo"};
  xml.children.push_back(ToXml(scheme.spatial_reference));
  // Filled before the next Add on xml, which may move the children and leave this reference
  // dangling.
  XmlElement& origin = xml.Add("TileOrigin");
  origin.Add("X", ValueToUSString(scheme.origin.x));
  origin.Add("Y", ValueToUSString(scheme.origin.y));
  xml.Add("TileCols", std::to_string(scheme.tile_width));
  xml.Add("TileRows", std::to_string(scheme.tile_height));
  xml.Add("DPI", std::to_string(scheme.dpi));
  XmlElement& lods = xml.Add("LODInfos");
  for (const LODInfo& lod : scheme.lods) {
    XmlElement& element = lods.Add("LODInfo");
    element.Add("LevelID", std::to_string(lod.level));
    element.Add("Scale", ValueToUSString(lod.scale));
    element.Add("Resolution", ValueToUSString(lod.resolution));
  }
  return xml;
}

HRESULT FromXml(const XmlElement& xml, TileCacheInfo& scheme) {
  TileCacheInfo read;
  if (const XmlElement* reference = xml.Find("SpatialReference")) {
    RETURN_IF_FAILED(FromXml(*reference, read.spatial_reference));
  }
  RETURN_IF_FAILED(Require(xml, "TileOrigin/X", read.origin.x));
  RETURN_IF_FAILED(Require(xml, "TileOrigin/Y", read.origin.y));
  RETURN_IF_FAILED(Require(xml, "TileCols", read.tile_width));
  RETURN_IF_FAILED(Require(xml, "TileRows", read.tile_height));
  RETURN_IF_FAILED(Require(xml, "DPI", read.dpi));
  if (const XmlElement* lods = xml.Find("LODInfos")) RETURN_IF_FAILED(LevelsFromXml(*lods, read));
  // Catches what parsing lets through, such as a level number used twice or a negative scale,
  // before the caller's scheme is replaced.
  RETURN_IF_FAILED(read.Validate());
  scheme = std::move(read);
  return S_OK;
}

XmlElement ToXml(const CacheInfo& cache) {
  return {.name = "CacheInfo", .children = {ToXml(cache.tiling), ImageToXml(cache.image), StorageToXml(cache.storage)}};
}

HRESULT FromXml(const XmlElement& xml, CacheInfo& cache) {
  TilingSchemeFile parts;
  RETURN_IF_FAILED(PartsFromXml(xml, parts));
  cache = {.tiling = std::move(parts.tiling),
           .image = parts.image.value_or(TileImageInfo{}),
           .storage = parts.storage.value_or(CacheStorageInfo{.format = StorageFormat::kExploded})};
  return S_OK;
}

HRESULT ReadTilingSchemeFile(const FileSystemPath& path, TilingSchemeFile& file) {
  XmlElement xml;
  RETURN_IF_FAILED(XmlElement::ReadFile(path, xml));
  TilingSchemeFile read;
  // A bare scheme is the root itself; otherwise it has to be found inside the root, whose name
  // does not matter. An error within either form comes back as that reader's own code, not as
  // E_FAIL.
  if (xml.name == "TileCacheInfo") {
    RETURN_IF_FAILED(FromXml(xml, read.tiling));
  } else if (xml.Find("TileCacheInfo")) {
    RETURN_IF_FAILED(PartsFromXml(xml, read));
  } else {
    return Fail(E_FAIL, "'{}' does not hold a tiling scheme.", path.Text());
  }
  file = std::move(read);
  return S_OK;
}

}  // namespace zandrel
