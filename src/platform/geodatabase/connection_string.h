#pragma once

#include <functional>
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
inline constexpr std::string_view kPort = "PORT";
}  // namespace ConnectionProperty

// The DBCLIENT of a PostgreSQL database: INSTANCE is its host (or the folder of its socket), PORT its port, DATABASE
// its name, with USER and PASSWORD (or ENCRYPTED_PASSWORD).
inline constexpr std::string_view kPostgresClient = "postgresql";
bool IsPostgresConnection(const PropertySet& properties);
// libpq's keywords of such a connection, with the password decrypted.
HRESULT ToPostgresKeywords(const PropertySet& properties, PropertySet& keywords);
// Reads libpq's form, "key=value key='quoted \' value'". E_INVALIDARG for a key that libpq does not know, so that a
// connection string of our own form is not taken for one. The description never quotes the text.
HRESULT ParsePostgresKeywords(std::string_view text, PropertySet& keywords);

// The description of a failure never quotes the text.
HRESULT ParseConnectString(std::string_view text, PropertySet& properties);
// PASSWORD is written as ENCRYPTED_PASSWORD.
HRESULT BuildConnectString(const PropertySet& properties, std::string& text);
// A connection file (".gvx") of the properties, readable by its owner only. The password, if any, is stored encrypted.
HRESULT WriteConnectionFile(const FileSystemPath& file, const PropertySet& properties);
// PASSWORD, or else ENCRYPTED_PASSWORD decrypted. S_FALSE when there is neither.
HRESULT GetConnectionPassword(const PropertySet& properties, std::string& password);

// "INSTANCE=dsid:<item ID>" names a database by the data store item that registers it with a server. Only a server
// knows what the ID stands for; elsewhere such a connection is refused.
inline constexpr std::string_view kDataStoreIdPrefix = "dsid:";
std::string DataStoreIdConnectionString(std::string_view item_id);
// The item ID; empty when the properties or the text are not of that form.
std::string DataStoreIdOf(const PropertySet& properties);
std::string DataStoreIdOf(std::string_view connection_string);
inline bool IsDSIDConnectionString(std::string_view text) { return !DataStoreIdOf(text).empty(); }

// Inside a server: gives the connection string of a registered database by its data store item ID. A workspace opened
// by data store ID goes through it. Set once by the server's processes; none elsewhere.
using DataStoreResolver = std::function<HRESULT(std::string_view item_id, std::string& connection_string)>;
void SetDataStoreResolver(DataStoreResolver resolver);
// E_ACCESSDENIED outside a server.
HRESULT ResolveDataStoreId(std::string_view item_id, std::string& connection_string);

// The properties that reach the enterprise geodatabase in `file`. The file's permissions guard it, not a password.
PropertySet EnterpriseConnection(const FileSystemPath& file, std::string_view user = "gvx");

}  // namespace zandrel
