#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/property_set.h"
#include "platform/framework/files/file_system_path.h"

// "KEY=value;KEY=value", which names an enterprise geodatabase. A value that holds ";" or a double quote stands in
// double quotes, with those inside doubled. A connection file (".gvx") holds one such string.
namespace zandrel {

namespace ConnectionProperty {
inline constexpr std::string_view kInstance = "INSTANCE";
inline constexpr std::string_view kDbClient = "DBCLIENT";
inline constexpr std::string_view kDatabase = "DATABASE";  // The path of the GeoPackage.
inline constexpr std::string_view kAuthenticationMode = "AUTHENTICATION_MODE";
inline constexpr std::string_view kUser = "USER";
inline constexpr std::string_view kPassword = "PASSWORD";
inline constexpr std::string_view kEncryptedPassword = "ENCRYPTED_PASSWORD";
}  // namespace ConnectionProperty

// The description of a failure never quotes the text.
HRESULT ParseConnectString(std::string_view text, PropertySet& properties);
// PASSWORD is written as ENCRYPTED_PASSWORD.
HRESULT BuildConnectString(const PropertySet& properties, std::string& text);
// PASSWORD, or else ENCRYPTED_PASSWORD decrypted. S_FALSE when there is neither.
HRESULT GetConnectionPassword(const PropertySet& properties, std::string& password);

// The properties that reach the enterprise geodatabase in `file`. The file's permissions guard it, not a password.
PropertySet EnterpriseConnection(const FileSystemPath& file, std::string_view user = "gvx");

}  // namespace zandrel
