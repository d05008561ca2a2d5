/*
 * Reads and writes single settings through a `RegistryFile` that lives for one call. Nothing is
 * cached in between, so each call sees what other processes have saved. Readers of settings take
 * no lock and turn a failure into an absent value or the caller's fallback. Writers hold the lock
 * from loading to saving, so two of them cannot lose each other's changes.
 */
#include "platform/framework/settings/registry.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/registry_file.h"

namespace zandrel {
namespace {

// A registry that cannot be read holds no settings.
Variant ReadValue(RegistryRoot root, std::string_view key, std::string_view name) {
  const PreservedErrorInfo preserved;
  RegistryFile registry;
  return SUCCEEDED(registry.Load()) ? registry.Value(root, key, name) : Variant();
}

// The lock lasts until `registry` goes, after the save. A failure before the save leaves the file
// as it was.
HRESULT WriteValue(RegistryRoot root, std::string_view key, std::string_view name, const Variant& value) {
  RegistryFile registry;
  RETURN_IF_FAILED(registry.LoadForUpdate());
  RETURN_IF_FAILED(registry.SetValue(root, key, name, value));
  return registry.Save();
}

}  // namespace

// The type must match: a number stored as text counts as absent and is not converted.
std::optional<int64_t> GetRegistryInteger(RegistryRoot root, std::string_view key, std::string_view name) {
  const Variant value = ReadValue(root, key, name);
  return value.IsNumber() ? value.AsInt64() : std::nullopt;
}

std::optional<std::string> GetRegistryString(RegistryRoot root, std::string_view key, std::string_view name) {
  const Variant value = ReadValue(root, key, name);
  return value.IsString() ? value.AsString() : std::nullopt;
}

HRESULT SetRegistryInteger(RegistryRoot root, std::string_view key, std::string_view name, int64_t value) {
  return WriteValue(root, key, name, value);
}

HRESULT SetRegistryString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view value) {
  return WriteValue(root, key, name, value);
}

// The fallback also stands in for a value that is not a number and for a registry that cannot be
// read.
int64_t GetRegInt(std::string_view name, int64_t fallback) {
  return GetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, name).value_or(fallback);
}

std::string GetGlobalProfileString(std::string_view section, std::string_view name, std::string_view fallback) {
  const std::string key = std::string(kProfileKey) + "\\" + std::string(section);
  return GetRegistryString(RegistryRoot::kCurrentUser, key, name).value_or(std::string(fallback));
}

// Unlike the readers of settings, this passes on a failure to load, so an unreadable registry can
// be told from an unregistered class. `prog_id` changes only on success.
HRESULT ProgIDFromCLSID(const GUID& clsid, std::string& prog_id) {
  RegistryFile registry;
  RETURN_IF_FAILED(registry.Load());
  const std::optional<std::string> found = registry.ProgID(clsid);
  if (!found) return Fail(REGDB_E_CLASSNOTREG, "The class {} is not registered.", ToString(clsid));
  prog_id = *found;
  return S_OK;
}

}  // namespace zandrel
