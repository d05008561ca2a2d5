/*
 * Keeps the registry as one JSON object in the user's state folder, with a member for each full
 * key path that holds the key's values. The keys form a flat map and not a tree: creating a key
 * adds no entry for its parents, and one key is below another when its path continues the other's.
 * An update is `LoadForUpdate`, the changes and then `Save`, all on the same object.
 */
#include "platform/framework/settings/registry_file.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"

namespace zandrel {
namespace {

constexpr size_t kMaxPathLength = 255;

FileSystemPath RegistryPath() { return UserStateFolder() / "registry.json"; }

std::string_view RootName(RegistryRoot root) {
  if (root == RegistryRoot::kClasses) return "HKEY_CLASSES_ROOT";
  return root == RegistryRoot::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Separators at both ends are cut, so `\Software\X\` and `Software\X` name the same key.
std::string MappedPath(std::string_view key) {
  return Trim(MapInstallationRegistryPath(key, GetEnvironmentVariable("ZANDREL_INSTALLATION").value_or("")), "\\");
}

std::string FullPath(RegistryRoot root, std::string_view key) {
  return fmt::format("{}\\{}", RootName(root), MappedPath(key));
}

}  // namespace

// For an installation "Two", `Software\Kelm\Sorvik` becomes `Software\Kelm\Two\Sorvik`, and
// mapping that again changes nothing. The prefix keeps the spelling that the caller gave it.
std::string MapInstallationRegistryPath(std::string_view path, std::string_view installation) {
  const std::string_view prefix = path.starts_with('\\') ? R"(\SOFTWARE\Kelm)" : R"(SOFTWARE\Kelm)";
  if (installation.empty() || !StartsWithNoCase(path, prefix)) return std::string(path);
  const std::string mapped_prefix = fmt::format("{}\\{}", path.substr(0, prefix.size()), installation);
  if (StartsWithNoCase(path, mapped_prefix)) return std::string(path);
  return mapped_prefix + std::string(path.substr(prefix.size()));
}

HRESULT RegistryFile::Load() {
  // Cleared first, so that a missing file means an empty registry and a failed read leaves no keys
  // from an earlier load.
  keys_.clear();
  const FileSystemPath path = RegistryPath();
  if (!path.Exists()) return S_OK;
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(path, json));
  for (const JsonMember& key : json) keys_[key.name] = PropertySet::FromJson(key.value.Members());
  return S_OK;
}

HRESULT RegistryFile::LoadForUpdate() {
  // The file itself is replaced on saving, so the lock is taken on its folder.
  RETURN_IF_FAILED(lock_.Open(UserStateFolder(), File::Mode::kRead));
  RETURN_IF_FAILED(lock_.Lock(File::LockKind::kExclusive));
  return Load();
}

HRESULT RegistryFile::Save() const {
  // After a plain `Load` another process may have saved since, and writing this copy would undo
  // its changes.
  if (!lock_.IsOpen()) return Fail(E_UNEXPECTED, "The registry was not loaded for an update.");
  // An empty registry is stored as no file at all, which `Load` takes for an empty one.
  if (keys_.empty()) return RegistryPath().Delete();
  JsonObject json;
  for (const auto& [path, values] : keys_) json.Set(path, values.ToJson());
  return RegistryPath().Write(json.ToString(JsonStyle::kIndented));
}

Variant RegistryFile::Value(RegistryRoot root, std::string_view key, std::string_view name) const {
  const auto found = keys_.find(FullPath(root, key));
  return found == keys_.end() ? Variant() : found->second[name];
}

std::optional<std::string> RegistryFile::ProgID(const GUID& clsid) const {
  return Value(RegistryRoot::kClasses, fmt::format(R"(CLSID\{}\ProgID)", ToString(clsid))).AsString();
}

HRESULT RegistryFile::CreateKey(RegistryRoot root, std::string_view key) {
  // The limit counts characters, not bytes, and leaves out the root's name. `SetValue` comes
  // through here too, so it holds for existing keys as well.
  if (CountCharacters(MappedPath(key)) > kMaxPathLength) {
    return Fail(E_INVALIDARG, "The registry path '{}' is longer than {} characters.", key, kMaxPathLength);
  }
  // Leaves the values of an existing key alone.
  keys_.try_emplace(FullPath(root, key));
  return S_OK;
}

HRESULT RegistryFile::SetValue(RegistryRoot root, std::string_view key, std::string_view name, const Variant& value) {
  RETURN_IF_FAILED(CreateKey(root, key));
  keys_[FullPath(root, key)].Set(name, value);
  return S_OK;
}

HRESULT RegistryFile::DeleteRegistryTree(RegistryRoot root, std::string_view key) {
  const std::string path = FullPath(root, key);
  // The separator at the end spares the siblings: deleting `A\B` takes `A\B\C` along but not
  // `A\BC`. A path that only has keys below it is deleted successfully too.
  const std::string below = path + '\\';
  const size_t deleted =
      keys_.erase(path) + std::erase_if(keys_, [&](const auto& entry) { return StartsWithNoCase(entry.first, below); });
  return deleted > 0 ? S_OK : Fail(E_FILENOTFOUND, "The registry has no key '{}'.", path);
}

}  // namespace zandrel
