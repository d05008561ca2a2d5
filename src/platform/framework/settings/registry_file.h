#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/property_set.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// Installations that stand side by side keep their settings apart: a path that begins with "SOFTWARE\Kelm" gets the
// installation's name as its next key, unless it has it already. Any other path comes back as it is.
std::string MapInstallationRegistryPath(std::string_view path, std::string_view installation);

// The whole registry in memory, for reading or changing many values at once. Key paths are mapped to the installation
// that ZANDREL_INSTALLATION names. A key exists as long as it, or a key below it, has been created and not deleted.
class RegistryFile {
 public:
  HRESULT Load();
  // Also keeps other writers waiting until this object goes. Changes reach the disk with `Save`, all or none.
  HRESULT LoadForUpdate();
  HRESULT Save() const;

  // A null value when it is absent.
  Variant Value(RegistryRoot root, std::string_view key, std::string_view name = "") const;
  std::optional<std::string> ProgID(const GUID& clsid) const;

  // Both are E_INVALIDARG for a path that is longer than 255 characters once it is mapped.
  HRESULT CreateKey(RegistryRoot root, std::string_view key);
  HRESULT SetValue(RegistryRoot root, std::string_view key, std::string_view name, const Variant& value);
  // E_FILENOTFOUND when there is no such key.
  HRESULT DeleteRegistryTree(RegistryRoot root, std::string_view key);

 private:
  File lock_;
  std::map<std::string, PropertySet, LessNoCase> keys_;  // By full path, the root's name first.
};

}  // namespace zandrel
