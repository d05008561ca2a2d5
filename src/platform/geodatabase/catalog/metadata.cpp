/*
 * Flattens a metadata XML document into properties keyed by element path, and fills a portal
 * item's description from them. A property is a plain value or an array, depending on how often
 * its path occurs, and `AllValues` hides that difference from both the writing and the reading
 * side.
 */
#include "platform/geodatabase/catalog/metadata.h"

#include "platform/framework/data/xml.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

JsonArray AllValues(const Variant& value) {
  if (value.IsNull()) return {};
  return value.AsArray().value_or(JsonArray{value});
}

void CollectTexts(const XmlElement& element, const std::string& prefix, PropertySet& properties) {
  for (const XmlElement& child : element.children) {
    const std::string path = prefix + child.name;
    CollectTexts(child, path + '/', properties);
    // Only elements without children give a property; the text of the others is left out.
    if (!child.children.empty()) continue;
    // A first "keyword" is stored as a plain value; a second reads it as an array of one, adds
    // itself and stores an array of two.
    JsonArray values = AllValues(properties[path]);
    values.Add(child.text);
    properties.Set(path, values.Size() == 1 ? values[0] : Variant(values));
  }
}

}  // namespace

HRESULT ReadMetadataProperties(std::string_view xml, PropertySet& properties) {
  properties = {};
  XmlElement root;
  // An empty document leaves the root without children, and so gives no properties and no error.
  if (!xml.empty()) RETURN_IF_FAILED(XmlElement::Parse(xml, root));
  CollectTexts(root, "", properties);
  return S_OK;
}

std::string RetrieveMetadataStringData(const PropertySet& properties, std::string_view path) {
  return AllValues(properties[path])[0].Text();
}

ItemInfo UserDefinedItemInfo(const PropertySet& metadata) {
  const auto text = [&](std::string_view path) { return RetrieveMetadataStringData(metadata, path); };
  ItemInfo info{.title = text("dataIdInfo/idCitation/resTitle"),
                .snippet = text("dataIdInfo/idPurp"),
                .description = text("dataIdInfo/idAbs"),
                .min_scale = ParseDouble(text("Kelm/scaleRange/minScale")).value_or(0),
                .max_scale = ParseDouble(text("Kelm/scaleRange/maxScale")).value_or(0),
                .access_information = text("dataIdInfo/idCredit"),
                .license_info = text("dataIdInfo/resConst/Consts/useLimit")};
  for (const JsonValue& keyword : AllValues(metadata["dataIdInfo/searchKeys/keyword"])) {
    // Empty keyword elements give no tag.
    if (!keyword.Text().empty()) info.tags.push_back(keyword.Text());
  }
  return info;
}

}  // namespace zandrel
