/*
 * Converts item information to and from XML and JSON. The tables of text and list members drive
 * all four conversions, so a member added to a table is both written and read in either form.
 * Writers leave out empty texts and lists, scales of 0 and an extent without any number. Readers
 * fill a fresh ItemInfo and move it to the caller at the very end, so a failure leaves the
 * caller's copy unchanged.
 */
#include "platform/tiles/packages/item_info_file.h"

#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr char kRoot[] = "ItemInfo";
constexpr char kNaN[] = "NaN";

// Ties a member's name, the same in XML and JSON, to the field that holds it.
struct TextMember {
  const char* name;
  std::string ItemInfo::*field;
};
constexpr TextMember kTexts[] = {
    {"name", &ItemInfo::name},
    {"title", &ItemInfo::title},
    {"type", &ItemInfo::type},
    {"snippet", &ItemInfo::snippet},
    {"description", &ItemInfo::description},
    {"accessInformation", &ItemInfo::access_information},
    {"licenseInfo", &ItemInfo::license_info},
    {"thumbnail", &ItemInfo::thumbnail},
};

// A list is an element with one child per entry in XML, and a plain array of texts in JSON, where
// `entry` is not used.
struct ListMember {
  const char* name;
  const char* entry;  // The element of one entry in XML.
  std::vector<std::string> ItemInfo::*field;
};
constexpr ListMember kLists[] = {
    {"typeKeywords", "typekeyword", &ItemInfo::type_keywords},
    {"tags", "tag", &ItemInfo::tags},
};

// In the same order as the pointers in Corner, since both are reached by one index.
constexpr const char* kCorners[] = {"xmin", "ymin", "xmax", "ymax"};

double* Corner(Envelope& extent, int i) {
  double* corners[] = {&extent.xmin, &extent.ymin, &extent.xmax, &extent.ymax};
  return corners[i];
}

// One known side is enough. The other sides are then written as not-a-number rather than dropping
// the whole extent.
bool HasExtent(const Envelope& extent) {
  for (const double value : {extent.xmin, extent.ymin, extent.xmax, extent.ymax}) {
    if (!std::isnan(value)) return true;
  }
  return false;
}

std::string NumberText(double value) { return std::isnan(value) ? kNaN : ValueToUSString(value); }

// Accepts NaN in any case and with blanks around it, so what NumberText writes can be read back.
// `name` serves only the error message.
HRESULT ParseNumber(std::string_view text, std::string_view name, double& value) {
  if (EqualsNoCase(Trim(text), kNaN)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return S_OK;
  }
  const std::optional<double> number = ParseDouble(text);
  if (!number) return Fail(E_INVALIDARG, "The item information's {} is not a number.", name);
  value = *number;
  return S_OK;
}

}  // namespace

XmlElement ToXml(const ItemInfo& info) {
  XmlElement xml{kRoot};
  for (const TextMember& member : kTexts) {
    if (!(info.*member.field).empty()) xml.Add(member.name, info.*member.field);
  }
  for (const ListMember& member : kLists) {
    if ((info.*member.field).empty()) continue;
    XmlElement& list = xml.Add(member.name);
    for (const std::string& entry : info.*member.field) list.Add(member.entry, entry);
  }
  if (HasExtent(info.extent)) {
    XmlElement& extent = xml.Add("extent");
    // Corner hands out pointers for writing, so it needs a copy of the constant extent.
    Envelope copy = info.extent;
    for (int i = 0; i < 4; ++i) extent.Add(kCorners[i], NumberText(*Corner(copy, i)));
  }
  if (info.min_scale != 0) xml.Add("minScale", ValueToUSString(info.min_scale));
  if (info.max_scale != 0) xml.Add("maxScale", ValueToUSString(info.max_scale));
  return xml;
}

// Elements may be missing: a list, corner or scale that is not found keeps the value that a new
// ItemInfo has. One that is present but holds no number fails the whole read.
HRESULT FromXml(const XmlElement& xml, ItemInfo& info) {
  if (xml.name != kRoot) return Fail(E_INVALIDARG, "Item information begins with <{}>, not <{}>.", xml.name, kRoot);
  ItemInfo read;
  for (const TextMember& member : kTexts) read.*member.field = xml.TextAt(member.name);
  for (const ListMember& member : kLists) {
    const XmlElement* list = xml.Find(member.name);
    if (!list) continue;
    for (const XmlElement& entry : list->children) {
      // Children with another element name are skipped without an error.
      if (entry.name == member.entry) (read.*member.field).push_back(entry.text);
    }
  }
  if (const XmlElement* extent = xml.Find("extent")) {
    for (int i = 0; i < 4; ++i) {
      const XmlElement* corner = extent->Find(kCorners[i]);
      if (corner) RETURN_IF_FAILED(ParseNumber(corner->text, kCorners[i], *Corner(read.extent, i)));
    }
  }
  // Scales go through ParseNumber as well, so the text NaN is accepted for them.
  for (const auto& [name, field] : {std::pair{"minScale", &ItemInfo::min_scale}, {"maxScale", &ItemInfo::max_scale}}) {
    if (const XmlElement* scale = xml.Find(name)) RETURN_IF_FAILED(ParseNumber(scale->text, name, read.*field));
  }
  info = std::move(read);
  return S_OK;
}

HRESULT ReadItemInfoFile(const FileSystemPath& path, ItemInfo& info) {
  XmlElement xml;
  RETURN_IF_FAILED(XmlElement::ReadFile(path, xml));
  return FromXml(xml, info);
}

HRESULT WriteItemInfoFile(const FileSystemPath& path, const ItemInfo& info) {
  return path.Write(ToXml(info).ToString());
}

// Follows the same rules as ToXml on what to leave out. The extent becomes two points, so xmin 1,
// ymin 2, xmax 3 and ymax 4 give [[1,2],[3,4]].
JsonObject ToJson(const ItemInfo& info) {
  JsonObject json;
  for (const TextMember& member : kTexts) {
    if (!(info.*member.field).empty()) json.Set(member.name, info.*member.field);
  }
  for (const ListMember& member : kLists) {
    if ((info.*member.field).empty()) continue;
    JsonArray list;
    for (const std::string& entry : info.*member.field) list.Add(entry);
    json.Set(member.name, list);
  }
  if (HasExtent(info.extent)) {
    // Not-a-number is written as null.
    json.Set("extent",
             JsonArray{JsonArray{info.extent.xmin, info.extent.ymin}, JsonArray{info.extent.xmax, info.extent.ymax}});
  }
  if (info.min_scale != 0) json.Set("minScale", info.min_scale);
  if (info.max_scale != 0) json.Set("maxScale", info.max_scale);
  return json;
}

HRESULT FromJson(const JsonObject& json, ItemInfo& info) {
  ItemInfo read;
  for (const TextMember& member : kTexts) read.*member.field = json[member.name].Text();
  for (const ListMember& member : kLists) {
    for (const JsonValue& entry : json[member.name].Elements()) (read.*member.field).push_back(entry.Text());
  }
  const JsonArray extent = json["extent"].Elements();
  // An extent without elements is passed over, and the sides keep their initial values.
  if (!extent.IsEmpty()) {
    const JsonArray corners[] = {extent[0].Elements(), extent[1].Elements()};
    for (int i = 0; i < 4; ++i) {
      // Maps the flat index to point and axis: i = 2 gives point 1, axis 0, which is xmax.
      const JsonValue& value = corners[i / 2][i % 2];
      // Null is how ToJson writes not-a-number, so it is no error and the side keeps its initial
      // value. Any other value that is not a number fails the read.
      if (value.IsNull()) continue;
      const std::optional<double> number = value.IsNumber() ? value.AsDouble() : std::nullopt;
      if (!number) return Fail(E_INVALIDARG, "The item information's {} is not a number.", kCorners[i]);
      *Corner(read.extent, i) = *number;
    }
  }
  // More lenient than FromXml: a scale that yields no number becomes 0, the value that the writers
  // leave out, instead of an error.
  read.min_scale = json["minScale"].AsDouble().value_or(0);
  read.max_scale = json["maxScale"].AsDouble().value_or(0);
  info = std::move(read);
  return S_OK;
}

}  // namespace zandrel
