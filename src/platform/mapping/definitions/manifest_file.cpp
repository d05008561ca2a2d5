#include <cctype>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/definitions/staging_version.h"

// manifest.xml holds the JSON form of the manifest: a member is an element of its name, or <member name="..."> where
// the name is not one that XML allows; an array's entries are <item> elements. Values that are not text say what they
// are in the attribute "type".
namespace zandrel {
namespace {

constexpr char kRoot[] = "SVCManifest";
constexpr char kItem[] = "item";
constexpr char kMember[] = "member";

bool IsXmlName(std::string_view name) {
  if (name.empty() || StartsWithNoCase(name, "xml") || name == kMember || name == kItem) return false;
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  if (!letter(name[0])) return false;
  for (const char c : name) {
    if (!letter(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

void WriteValue(const JsonValue& value, XmlElement& element);

void WriteMembers(const JsonObject& object, XmlElement& element) {
  for (const JsonMember& member : object) {
    XmlElement& child = IsXmlName(member.name) ? element.Add(member.name) : element.Add(kMember);
    if (!IsXmlName(member.name)) child.attributes.emplace_back("name", member.name);
    WriteValue(member.value, child);
  }
}

void WriteValue(const JsonValue& value, XmlElement& element) {
  const auto type = [&](const char* name) { element.attributes.emplace_back("type", name); };
  switch (value.GetKind()) {
    case JsonValue::Kind::kNull:
      type("null");
      break;
    case JsonValue::Kind::kBoolean:
      type("boolean");
      element.text = *value.AsBool() ? "true" : "false";
      break;
    case JsonValue::Kind::kInteger:
      type("integer");
      element.text = std::to_string(*value.AsInt64());
      break;
    case JsonValue::Kind::kDouble:
      if (std::isfinite(*value.AsDouble())) {
        type("double");
        element.text = ValueToUSString(*value.AsDouble());
      } else {
        type("null");  // As JSON writes it.
      }
      break;
    case JsonValue::Kind::kString:
      element.text = value.Text();
      break;
    case JsonValue::Kind::kArray:
      type("array");
      for (const JsonValue& entry : value.Elements()) WriteValue(entry, element.Add(kItem));
      break;
    case JsonValue::Kind::kObject:
      type("object");
      WriteMembers(value.Members(), element);
      break;
  }
}

HRESULT ReadValue(const XmlElement& element, JsonValue& value);

HRESULT ReadMembers(const XmlElement& element, JsonObject& object) {
  for (const XmlElement& child : element.children) {
    const std::string name = child.name == kMember ? child.Attribute("name") : child.name;
    JsonValue value;
    RETURN_IF_FAILED(ReadValue(child, value));
    object.Set(name, std::move(value));
  }
  return S_OK;
}

HRESULT ReadValue(const XmlElement& element, JsonValue& value) {
  const std::string type = element.Attribute("type");
  const auto bad = [&] { return Fail(E_INVALIDARG, "The manifest's <{}> is not of type {}.", element.name, type); };
  if (type.empty()) {
    value = element.text;
  } else if (type == "null") {
    value = nullptr;
  } else if (type == "boolean") {
    const std::optional<bool> flag = ParseBoolean(element.text);
    if (!flag) return bad();
    value = *flag;
  } else if (type == "integer") {
    const std::optional<int64_t> number = ParseInteger(element.text);
    if (!number) return bad();
    value = *number;
  } else if (type == "double") {
    const std::optional<double> number = ParseDouble(element.text);
    if (!number) return bad();
    value = *number;
  } else if (type == "array") {
    JsonArray array;
    for (const XmlElement& entry : element.children) {
      JsonValue entry_value;
      RETURN_IF_FAILED(ReadValue(entry, entry_value));
      array.Add(std::move(entry_value));
    }
    value = array;
  } else if (type == "object") {
    JsonObject object;
    RETURN_IF_FAILED(ReadMembers(element, object));
    value = object;
  } else {
    return Fail(E_INVALIDARG, "The manifest's <{}> has the unknown type '{}'.", element.name, type);
  }
  return S_OK;
}

}  // namespace

std::string ManifestToXml(const ServiceManifest& manifest) {
  XmlElement root{kRoot};
  root.attributes.emplace_back("xmlns", XmlNamespaceUtil::GetXmlNamespace(kelmTolvarVersionCurrent));
  WriteMembers(ToJson(manifest), root);
  return root.ToString();
}

HRESULT ManifestFromXml(std::string_view xml, ServiceManifest& manifest) {
  XmlElement root;
  RETURN_IF_FAILED(XmlElement::Parse(xml, root));
  if (root.name != kRoot) return Fail(E_INVALIDARG, "A manifest begins with <{}>, not <{}>.", kRoot, root.name);
  JsonObject json;
  RETURN_IF_FAILED(ReadMembers(root, json));
  return FromJson(json, manifest);
}

HRESULT WriteManifestFiles(const FileSystemPath& folder, const ServiceManifest& manifest) {
  RETURN_IF_FAILED((folder / kManifestJsonFile).Write(ToJson(manifest).ToString(JsonStyle::kIndented)));
  return (folder / kManifestXmlFile).Write(ManifestToXml(manifest));
}

HRESULT ReadManifestFile(const FileSystemPath& path, ServiceManifest& manifest) {
  std::string content;
  RETURN_IF_FAILED(path.Read(content));
  if (path.HasExtension(".xml")) return ManifestFromXml(content, manifest);
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::Parse(content, json));
  return FromJson(json, manifest);
}

}  // namespace zandrel
