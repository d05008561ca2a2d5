/*
 * Fills a portal item's information from a dataset's metadata. Texts, scales and tags come from
 * the item information derived from the metadata and follow the overwrite rule, while the extent
 * is read from the metadata's own elements. It needs a usable spatial reference and is otherwise
 * left out without an error.
 */
#include "module/datasets/metadata_helper.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_xml.h"

namespace zandrel {
namespace {

bool GetSpatialReferenceFromMDPropSet(const PropertySet& metadata, SpatialReference& reference) {
  const std::string type = RetrieveMetadataStringData(metadata, "Kelm/DataProperties/coordRef/type");
  if (!EqualsNoCase(type, "Geographic") && !EqualsNoCase(type, "Projected")) return false;
  XmlElement xml;
  return SUCCEEDED(
             XmlElement::Parse(RetrieveMetadataStringData(metadata, "Kelm/DataProperties/coordRef/peXml"), xml)) &&
         SUCCEEDED(FromXml(xml, reference)) && !reference.IsUnknown();
}

// The bounds are taken as they stand, in the dataset's own reference.
bool GetExtentFromMDPropSet(const PropertySet& metadata, Envelope& extent) {
  SpatialReference reference;
  if (!GetSpatialReferenceFromMDPropSet(metadata, reference)) return false;
  const auto bound = [&](const std::string& name) {
    // A bound that is missing or is not a number counts as 0. With all four missing, width and
    // height are 0 and the extent is refused below.
    return ParseDouble(RetrieveMetadataStringData(metadata, "dataIdInfo/dataExt/geoEle/GeoBndBox/" + name)).value_or(0);
  };
  extent = {bound("westBL"), bound("southBL"), bound("eastBL"), bound("northBL"), reference};
  return extent.Width() > 0 && extent.Height() > 0;
}

}  // namespace

HRESULT MetadataHelper::UpdateItemInfo(ItemInfo& target, bool overwrite) const {
  if (!metadata_) return Fail(E_FAIL, "There is no metadata to take the item information from.");
  const ItemInfo source = UserDefinedItemInfo(*metadata_);
  for (const auto text : {&ItemInfo::title, &ItemInfo::snippet, &ItemInfo::description, &ItemInfo::access_information,
                          &ItemInfo::license_info}) {
    if (overwrite || !(source.*text).empty()) target.*text = source.*text;
  }
  for (const auto scale : {&ItemInfo::min_scale, &ItemInfo::max_scale}) {
    // A scale of 0 counts as not set: it leaves the target's value alone, unless `overwrite` is
    // given, when it replaces it.
    if (overwrite || source.*scale > 0) target.*scale = source.*scale;
  }
  if (overwrite || !source.tags.empty()) target.tags = source.tags;
  if (Envelope extent; GetExtentFromMDPropSet(*metadata_, extent)) target.extent = extent;
  return S_OK;
}

}  // namespace zandrel
