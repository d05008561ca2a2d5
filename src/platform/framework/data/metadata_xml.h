#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

class FileSystemPath;

// A metadata document whose values are addressed by element paths below its root, such as "dataIdInfo/idAbs". A path
// names the first element of each name on the way; `AddText` makes repeated elements. Binary values are Base64 text,
// marked with the attribute dt="base64".
class MetadataXml {
 public:
  MetadataXml();  // An empty <metadata>.
  MetadataXml(MetadataXml&&) noexcept;
  MetadataXml& operator=(MetadataXml&&) noexcept;
  ~MetadataXml();

  // E_INVALIDARG for malformed text. Outside entities are never loaded.
  static HRESULT Parse(std::string_view text, MetadataXml& metadata);
  static HRESULT ReadFile(const FileSystemPath& path, MetadataXml& metadata);
  std::string ToString() const;

  bool Has(std::string_view path) const;
  // Of the first element at the path; empty when there is none.
  std::string Text(std::string_view path) const;
  // Of every element at the path, in document order.
  std::vector<std::string> Texts(std::string_view path) const;
  // Makes the elements on the way that are missing, and sets the first at the path.
  HRESULT SetText(std::string_view path, std::string_view text);
  // Appends one more element at the path, after the last of its name.
  HRESULT AddText(std::string_view path, std::string_view text);
  // Removes every element at the path; the elements above stay.
  void Remove(std::string_view path);

  HRESULT SetBinary(std::string_view path, std::string_view bytes);
  // S_FALSE and no bytes when there is no element, or it is empty; E_INVALIDARG when it is not Base64.
  HRESULT Binary(std::string_view path, std::string& bytes) const;

  // What may leave the machine: every element or attribute whose text is a local path (a file URL, an absolute path,
  // a drive or a share) or a connection string (KEY=value pairs such as SERVER=, DATABASE= or PASSWORD=) is dropped.
  void Secure();

 private:
  struct Document;
  std::unique_ptr<Document> document_;
};

// Writes the secured form of the metadata.
HRESULT TransformToSecuredMetadata(const MetadataXml& metadata, const FileSystemPath& path);

}  // namespace zandrel
