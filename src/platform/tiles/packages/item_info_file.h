#pragma once

#include "platform/framework/data/json.h"
#include "platform/framework/data/xml.h"
#include "platform/geodatabase/catalog/metadata.h"

// The item information that packages and service definitions carry in "kelminfo/iteminfo.xml", and its JSON form, which
// is that of a portal item. Both leave out empty members, and readers take what is absent as empty. A coordinate of
// the extent that is not a number stays one: as "NaN" in XML and null in JSON.
namespace zandrel {

XmlElement ToXml(const ItemInfo& info);
// E_INVALIDARG for a root other than <ItemInfo>, or a number that is not one.
HRESULT FromXml(const XmlElement& xml, ItemInfo& info);
HRESULT ReadItemInfoFile(const FileSystemPath& path, ItemInfo& info);
HRESULT WriteItemInfoFile(const FileSystemPath& path, const ItemInfo& info);

// {"name", "title", "type", "typeKeywords", "snippet", "description", "tags", "accessInformation", "licenseInfo",
//  "thumbnail", "extent": [[xmin, ymin], [xmax, ymax]], "minScale", "maxScale"}
JsonObject ToJson(const ItemInfo& info);
HRESULT FromJson(const JsonObject& json, ItemInfo& info);

}  // namespace zandrel
