#pragma once

#include <map>
#include <string>

#include "platform/framework/files/file_system_path.h"

// A locator (".loc"): JSON that names the table of reference data that it searches, and which of that table's fields
// hold the parts of an address. docs/formats.md describes it.
namespace zandrel {

struct Locator {
  FileSystemPath reference_path;            // A workspace; relative to the locator in the file.
  std::string reference_connection_string;  // An enterprise geodatabase, in place of the path.
  std::string reference_table;
  std::map<std::string, std::string> address_fields;  // The part of an address ("Street"), the field ("street").

  static HRESULT Read(const FileSystemPath& file, Locator& locator);
  HRESULT Write(const FileSystemPath& file) const;
};

// Copies a locator and its reference table, into a file geodatabase of the locator's name beside the copy, to which
// the copy points. `target` must not exist.
HRESULT CopyLocator(const FileSystemPath& source, const FileSystemPath& target);

}  // namespace zandrel
