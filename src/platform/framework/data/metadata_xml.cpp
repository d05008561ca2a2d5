/*
 * Reads and edits a pugixml document through slash-separated paths, and can strip it of values
 * that name a local file or a database. A path is split by Steps, then followed to the parent of
 * its last step by ParentOf, or by MakeParent where missing elements may be created, and the work
 * is done on that parent's children. Binary values pass through the same text calls, with
 * libsodium as the Base64 coder. The calls rely on a root element, which the constructor makes and
 * Parse checks for.
 */
#include "platform/framework/data/metadata_xml.h"

#include <pugixml.hpp>
#include <sodium.h>

#include <cctype>
#include <sstream>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// The standard alphabet with padding. SetBinary and Binary must use the same form, or what one
// writes the other rejects.
constexpr int kBase64Form = sodium_base64_VARIANT_ORIGINAL;
// The keys by which a text is known to be a connection string.
constexpr std::string_view kConnectionKeys[] = {"SERVER",
                                                "INSTANCE",
                                                "DATABASE",
                                                "USER",
                                                "PASSWORD",
                                                "ENCRYPTED_PASSWORD",
                                                "DBCLIENT",
                                                "DB_CONNECTION_PROPERTIES",
                                                "AUTHENTICATION_MODE",
                                                "HOST",
                                                "DSN",
                                                "UID",
                                                "PWD"};

// Empty steps are dropped, so "/a//b/" means the same as "a/b", and "/" gives no steps at all.
// Callers must test for that before they use back().
std::vector<std::string> Steps(std::string_view path) {
  std::vector<std::string> steps = Split(path, '/');
  std::erase(steps, "");
  return steps;
}

// The parent of the elements at the path, and the last step; a null parent when one on the way is missing.
pugi::xml_node ParentOf(pugi::xml_node root, const std::vector<std::string>& steps) {
  pugi::xml_node node = root;
  for (size_t i = 0; i + 1 < steps.size() && node; ++i) node = node.child(steps[i].c_str());
  return node;
}

// Unlike ParentOf, this adds each missing element as it goes: for "a/b/c" it finds or makes a and
// then b, and leaves c to the caller.
pugi::xml_node MakeParent(pugi::xml_node root, const std::vector<std::string>& steps) {
  pugi::xml_node node = root;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    const std::string& name = steps[i];
    pugi::xml_node next = node.child(name.c_str());
    node = next ? next : node.append_child(name.c_str());
  }
  return node;
}

// At least three characters are needed for a drive path, so "C:\" counts and "C:" does not. The
// cast matters because isalpha is undefined for a negative char, which a UTF-8 byte can be.
bool IsLocalPath(std::string_view untrimmed) {
  const std::string text = Trim(untrimmed);
  if (StartsWithNoCase(text, "file:")) return true;
  if (text.starts_with('/') || text.starts_with("\\\\")) return true;
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// One known key before an equals sign is enough, whatever the other pairs hold: "Server = db1;x=2"
// matches at its first pair, since the key is trimmed and compared without regard to case.
bool IsConnectionString(std::string_view text) {
  for (const std::string& pair : Split(text, ';')) {
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = Trim(std::string_view(pair).substr(0, equals));
    for (const std::string_view known : kConnectionKeys) {
      if (EqualsNoCase(key, known)) return true;
    }
  }
  return false;
}

bool IsSecret(std::string_view text) { return IsLocalPath(text) || IsConnectionString(text); }

// Removes what must not leave the machine below the node.
void SecureBelow(pugi::xml_node node) {
  // The next attribute is fetched before the removal, because a removed one can no longer lead to
  // its sibling. The loop over the children does the same.
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute;) {
    const pugi::xml_attribute next = attribute.next_attribute();
    if (IsSecret(attribute.value())) node.remove_attribute(attribute);
    attribute = next;
  }
  for (pugi::xml_node child = node.first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element) {
      const bool leaf = !child.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
      // A binary value can begin as a path does: "/9j/" is a JPEG.
      const bool binary = std::string_view(child.attribute("dt").value()) == "base64";
      // Only a leaf is dropped for its text. Every other element, a binary leaf included, is
      // descended into, which is also how its attributes get checked.
      if (leaf && !binary && IsSecret(child.text().get())) {
        node.remove_child(child);
      } else {
        SecureBelow(child);
      }
    }
    child = next;
  }
}

// The static runs sodium_init once, even with several threads, and keeps the outcome for the life
// of the process, so a failure is not tried again. A result of 1 means that it was already
// initialised, hence the test for zero or more.
bool StartSodium() {
  static const bool started = sodium_init() >= 0;
  return started;
}

}  // namespace

// Defined here so that the header needs no pugixml. The move operations and the destructor are
// defaulted below this point because unique_ptr must see the complete type to delete it.
struct MetadataXml::Document {
  pugi::xml_document xml;
  pugi::xml_node Root() const { return xml.document_element(); }
};

MetadataXml::MetadataXml() : document_(std::make_unique<Document>()) { document_->xml.append_child("metadata"); }
MetadataXml::MetadataXml(MetadataXml&&) noexcept = default;
MetadataXml& MetadataXml::operator=(MetadataXml&&) noexcept = default;
MetadataXml::~MetadataXml() = default;

HRESULT MetadataXml::Parse(std::string_view text, MetadataXml& metadata) {
  // Parsed into a fresh document that replaces the old one only on success, so a failure leaves
  // the caller's metadata as it was.
  auto document = std::make_unique<Document>();
  // The parser expands no entity that a document declares, and so never loads an outside one.
  const pugi::xml_parse_result result = document->xml.load_buffer(text.data(), text.size());
  if (!result) return Fail(E_INVALIDARG, "The metadata is not well-formed XML: {}.", result.description());
  if (!document->Root()) return Fail(E_INVALIDARG, "The metadata has no root element.");
  metadata.document_ = std::move(document);
  return S_OK;
}

HRESULT MetadataXml::ReadFile(const FileSystemPath& path, MetadataXml& metadata) {
  std::string text;
  RETURN_IF_FAILED(path.Read(text));
  return Parse(text, metadata);
}

std::string MetadataXml::ToString() const {
  std::ostringstream text;
  document_->xml.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

bool MetadataXml::Has(std::string_view path) const {
  const std::vector<std::string> steps = Steps(path);
  if (steps.empty()) return false;
  const pugi::xml_node parent = ParentOf(document_->Root(), steps);
  return parent && parent.child(steps.back().c_str());
}

// A missing element and an empty one both give an empty string; Has tells them apart.
std::string MetadataXml::Text(std::string_view path) const {
  const std::vector<std::string> texts = Texts(path);
  return texts.empty() ? "" : texts.front();
}

std::vector<std::string> MetadataXml::Texts(std::string_view path) const {
  const std::vector<std::string> steps = Steps(path);
  std::vector<std::string> texts;
  if (steps.empty()) return texts;
  const pugi::xml_node parent = ParentOf(document_->Root(), steps);
  if (!parent) return texts;
  const std::string& name = steps.back();
  // Only the last step is followed through its repeats. With two a elements, "a/b" gives every b
  // of the first a and none of the second.
  for (pugi::xml_node node = parent.child(name.c_str()); node; node = node.next_sibling(name.c_str())) {
    texts.emplace_back(node.text().get());
  }
  return texts;
}

HRESULT MetadataXml::SetText(std::string_view path, std::string_view text) {
  const std::vector<std::string> steps = Steps(path);
  if (steps.empty()) return Fail(E_INVALIDARG, "A metadata path names at least one element.");
  pugi::xml_node parent = MakeParent(document_->Root(), steps);
  const std::string& name = steps.back();
  pugi::xml_node node = parent.child(name.c_str());
  if (!node) node = parent.append_child(name.c_str());
  // Clears child elements and further pieces of text, which would otherwise stay beside the new
  // value.
  node.remove_children();
  // The copy supplies the terminating null that pugixml needs and a string_view may lack.
  node.text() = std::string(text).c_str();
  return S_OK;
}

HRESULT MetadataXml::AddText(std::string_view path, std::string_view text) {
  const std::vector<std::string> steps = Steps(path);
  if (steps.empty()) return Fail(E_INVALIDARG, "A metadata path names at least one element.");
  pugi::xml_node parent = MakeParent(document_->Root(), steps);
  const std::string& name = steps.back();
  pugi::xml_node last;
  for (pugi::xml_node node = parent.child(name.c_str()); node; node = node.next_sibling(name.c_str())) last = node;
  // Inserting after the last of the name keeps repeats together: k, k, x becomes k, k, k, x.
  pugi::xml_node added = last ? parent.insert_child_after(name.c_str(), last) : parent.append_child(name.c_str());
  added.text() = std::string(text).c_str();
  return S_OK;
}

void MetadataXml::Remove(std::string_view path) {
  const std::vector<std::string> steps = Steps(path);
  if (steps.empty()) return;
  pugi::xml_node parent = ParentOf(document_->Root(), steps);
  const std::string& name = steps.back();
  // Each call removes the first match and returns false once none is left, which ends the loop.
  while (parent && parent.remove_child(name.c_str())) {
  }
}

HRESULT MetadataXml::SetBinary(std::string_view path, std::string_view bytes) {
  if (!StartSodium()) return Fail(E_FAIL, "The Base64 coder cannot start.");
  // The length counts a terminating null: 3 bytes need 4 characters and the null, so 5. The resize
  // below cuts the string at that null.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kBase64Form), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    kBase64Form);
  text.resize(text.find('\0'));
  RETURN_IF_FAILED(SetText(path, text));
  // SetText has succeeded, so there is at least one step and the element exists.
  const std::vector<std::string> steps = Steps(path);
  pugi::xml_node node = ParentOf(document_->Root(), steps).child(steps.back().c_str());
  // An existing attribute is reused, since a second dt on one element would not be well-formed.
  pugi::xml_attribute type = node.attribute("dt");
  (type ? type : node.append_attribute("dt")) = "base64";
  return S_OK;
}

HRESULT MetadataXml::Binary(std::string_view path, std::string& bytes) const {
  bytes.clear();
  std::string text;
  // Whitespace is taken out first, because the decoder is given no characters to ignore and would
  // fail on wrapped lines.
  for (const char c : Text(path)) {
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  }
  if (text.empty()) return S_FALSE;
  if (!StartSodium()) return Fail(E_FAIL, "The Base64 coder cannot start.");
  // Four characters decode to three bytes, and the extra 3 cover a remainder: "TWFu" reserves 6,
  // decodes to 3, and is cut to that size below.
  bytes.resize(text.size() / 4 * 3 + 3);
  size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &size, nullptr, kBase64Form) != 0) {
    bytes.clear();
    return Fail(E_INVALIDARG, "The metadata's '{}' is not Base64.", path);
  }
  bytes.resize(size);
  return S_OK;
}

void MetadataXml::Secure() { SecureBelow(document_->Root()); }

// The class can only be moved, so the copy is made by writing the document out and parsing it
// again. The caller's metadata keeps its values, and nothing is written if the parse fails.
HRESULT TransformToSecuredMetadata(const MetadataXml& metadata, const FileSystemPath& path) {
  MetadataXml secured;
  RETURN_IF_FAILED(MetadataXml::Parse(metadata.ToString(), secured));
  secured.Secure();
  return path.Write(secured.ToString());
}

}  // namespace zandrel
