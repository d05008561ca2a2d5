#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

class FileSystemPath;

// An XML element with all below it, as a plain value. Comments and the order of mixed content are not kept.
struct XmlElement {
  std::string name;
  std::string text;
  std::vector<XmlElement> children;
  std::vector<std::pair<std::string, std::string>> attributes;

  // E_INVALIDARG for malformed text and for nesting deeper than 200. Outside entities are never loaded.
  static HRESULT Parse(std::string_view document, XmlElement& root);
  static HRESULT ReadFile(const FileSystemPath& path, XmlElement& root);
  // A whole UTF-8 document, indented.
  std::string ToString() const;

  // The first element at a path of child names such as "TileOrigin/X"; null when there is none.
  const XmlElement* Find(std::string_view path) const;
  // Empty when there is no such element or attribute.
  std::string TextAt(std::string_view path) const;
  std::string Attribute(std::string_view attribute_name) const;

  // Appends a child. The reference is valid until the next one is added.
  XmlElement& Add(std::string child_name, std::string child_text = {});
};

}  // namespace zandrel
