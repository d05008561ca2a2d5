#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

// A tree of keys with named values, kept in the user's state folder. Key paths use "\", and names ignore case.
namespace zandrel {

enum class RegistryRoot { kClasses, kCurrentUser, kLocalMachine };

inline constexpr std::string_view kSettingsKey = R"(Software\Kelm\Sorvik\Settings)";
inline constexpr std::string_view kProfileKey = R"(Software\Kelm\Sorvik\Profile)";

// Nothing when the value is absent or of the other type.
std::optional<int64_t> GetRegistryInteger(RegistryRoot root, std::string_view key, std::string_view name);
std::optional<std::string> GetRegistryString(RegistryRoot root, std::string_view key, std::string_view name);

// Missing keys are made. The empty name is the key's default value.
HRESULT SetRegistryInteger(RegistryRoot root, std::string_view key, std::string_view name, int64_t value);
HRESULT SetRegistryString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view value);

// An integer of the current user under `kSettingsKey`.
int64_t GetRegInt(std::string_view name, int64_t fallback = 0);

// A text of the current user's profile: the value `name` under `Software\Kelm\Sorvik\Profile\<section>`.
std::string GetGlobalProfileString(std::string_view section, std::string_view name, std::string_view fallback = {});

// The versioned ProgID of a registered class; REGDB_E_CLASSNOTREG for any other.
HRESULT ProgIDFromCLSID(const GUID& clsid, std::string& prog_id);

}  // namespace zandrel
