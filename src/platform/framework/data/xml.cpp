/*
 * Converts between XML text and a tree of plain XmlElement values, with pugixml used only while
 * parsing and writing. Parse loads the text and Convert copies it recursively into the tree;
 * ToString goes the other way through Append. Find and the calls built on it then work on the tree
 * alone.
 */
#include "platform/framework/data/xml.h"

#include <pugixml.hpp>

#include <sstream>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {
namespace {

constexpr int kMaxDepth = 200;

// The root has depth 0, so levels 0 to 199 are accepted and the next fails, which bounds the
// recursion. Each child is filled completely before its sibling is added, so the reference from
// emplace_back stays valid.
HRESULT Convert(const pugi::xml_node& node, int depth, XmlElement& element) {
  if (depth == kMaxDepth) return Fail(E_INVALIDARG, "The XML text is nested too deeply.");
  element.name = node.name();
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    element.attributes.emplace_back(attribute.name(), attribute.value());
  }
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_element) {
      RETURN_IF_FAILED(Convert(child, depth + 1, element.children.emplace_back()));
    } else {
      // Pieces of text around child elements are joined: <a>x<b/>y</a> gives "xy", which Append
      // writes ahead of b.
      element.text += child.value();
    }
  }
  return S_OK;
}

void Append(const XmlElement& element, pugi::xml_node parent) {
  pugi::xml_node node = parent.append_child(element.name.c_str());
  for (const auto& [name, value] : element.attributes) node.append_attribute(name.c_str()) = value.c_str();
  if (!element.text.empty()) node.text() = element.text.c_str();
  for (const XmlElement& child : element.children) Append(child, node);
}

}  // namespace

HRESULT XmlElement::Parse(std::string_view document, XmlElement& root) {
  pugi::xml_document parsed;
  const pugi::xml_parse_result result = parsed.load_buffer(document.data(), document.size());
  if (!result)
    return Fail(E_INVALIDARG, "The XML text is malformed at byte {}: {}.", result.offset, result.description());
  // Converted apart from root, so that a failure midway leaves the caller's element untouched.
  XmlElement converted;
  RETURN_IF_FAILED(Convert(parsed.document_element(), 0, converted));
  root = std::move(converted);
  return S_OK;
}

HRESULT XmlElement::ReadFile(const FileSystemPath& path, XmlElement& root) {
  std::string document;
  RETURN_IF_FAILED(path.Read(document));
  const HRESULT hr = Parse(document, root);
  // Keeps the code of the parse failure and puts the path before its description.
  return FAILED(hr) ? Fail(hr, "Cannot read '{}'. {}", path.Text(), GetErrorDescription()) : hr;
}

std::string XmlElement::ToString() const {
  pugi::xml_document document;
  Append(*this, document.root());
  std::ostringstream out;
  document.save(out, "  ");
  return out.str();
}

// Tries each child that matches the first step until one holds the rest of the path. If the first
// a has no b, "a/b" still finds the b of a second a.
const XmlElement* XmlElement::Find(std::string_view path) const {
  const size_t slash = path.find('/');
  for (const XmlElement& child : children) {
    if (child.name != path.substr(0, slash)) continue;
    if (slash == std::string_view::npos) return &child;
    if (const XmlElement* found = child.Find(path.substr(slash + 1))) return found;
  }
  return nullptr;
}

std::string XmlElement::TextAt(std::string_view path) const {
  const XmlElement* found = Find(path);
  return found ? found->text : std::string();
}

std::string XmlElement::Attribute(std::string_view attribute_name) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute_name) return value;
  }
  return {};
}

XmlElement& XmlElement::Add(std::string child_name, std::string child_text) {
  // Filled by position, so name and text must stay the first two fields of XmlElement.
  return children.emplace_back(XmlElement{std::move(child_name), std::move(child_text)});
}

}  // namespace zandrel
