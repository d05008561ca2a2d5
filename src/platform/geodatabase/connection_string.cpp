/*
 * Translates a database connection between its textual forms and a PropertySet, which every other
 * step here works on. Text is split into entries and unquoted on the way in; on the way out values
 * are quoted again and a plain password is replaced by an encrypted one. PostgreSQL connections
 * take a second route, to or from libpq's keywords. Connections that name a data store item are
 * looked up through one process-wide resolver behind a mutex, which has to be set before such a
 * lookup can succeed.
 */
#include "platform/geodatabase/connection_string.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/com/error_info.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Where the entry at the start of `text` ends: at the first ";" outside quotes. Nothing when a quote stays open.
std::optional<size_t> FindEndOfEntry(std::string_view text) {
  // A doubled quote flips the flag twice and so leaves it as it was. In `A="x"";y";B=1` the ";" at
  // index 6 is still inside quotes, and the entry ends at index 9.
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ';' && !quoted) return i;
  }
  return quoted ? std::nullopt : std::optional(text.size());
}

std::string Unquote(const std::string& value) {
  // The size check keeps a lone quote from counting as both the opening and the closing one, which
  // would make the length below wrap around.
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return quoted ? ReplaceAll(value.substr(1, value.size() - 2), "\"\"", "\"") : value;
}

std::string Quote(const std::string& value) {
  // A value with blanks at its ends is quoted too, since the parser trims before it unquotes and
  // would lose them otherwise.
  const bool plain = value.find_first_of(";\"") == std::string::npos && Trim(value) == value;
  return plain ? value : '"' + ReplaceAll(value, "\"", "\"\"") + '"';
}

struct Resolver {
  std::mutex mutex;
  DataStoreResolver resolve;
};

Resolver& TheResolver() {
  static Resolver resolver;
  return resolver;
}

}  // namespace

HRESULT ParseConnectString(std::string_view text, PropertySet& properties) {
  properties = {};
  while (!text.empty()) {
    const std::optional<size_t> end = FindEndOfEntry(text);
    if (!end) return Fail(E_INVALIDARG, "A quote in the connection string is not closed.");
    const std::string entry = Trim(text.substr(0, *end));
    // The last entry has no ";" after it, so `*end + 1` would pass the end of the text, which
    // remove_prefix does not allow. For "A=1;B=2" this removes 4 characters, then 3.
    text.remove_prefix(std::min(*end + 1, text.size()));
    // Lets a trailing ";" or a doubled one pass.
    if (entry.empty()) continue;
    // Only the first "=" separates, so "A=b=c" gives A the value "b=c".
    const size_t equals = entry.find('=');
    if (equals == 0 || equals == std::string::npos) {
      return Fail(E_INVALIDARG, "An entry of the connection string is not of the form KEY=value.");
    }
    properties.Set(Trim(entry.substr(0, equals)), Unquote(Trim(entry.substr(equals + 1))));
  }
  return S_OK;
}

HRESULT BuildConnectString(const PropertySet& properties, std::string& text) {
  // The password is swapped in a copy, so the caller's properties keep the plain one. Without a
  // PASSWORD, an ENCRYPTED_PASSWORD already there is written through unchanged.
  PropertySet stored = properties;
  if (const Variant* password = properties.Find(ConnectionProperty::kPassword)) {
    std::string encrypted;
    RETURN_IF_FAILED(Encrypt::FromString(password->Text(), encrypted));
    stored.Remove(ConnectionProperty::kPassword);
    stored.Set(ConnectionProperty::kEncryptedPassword, encrypted);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : stored) entries.push_back(name + '=' + Quote(value.Text()));
  text = Join(entries, ";");
  return S_OK;
}

HRESULT WriteConnectionFile(const FileSystemPath& file, const PropertySet& properties) {
  std::string text;
  RETURN_IF_FAILED(BuildConnectString(properties, text));
  return file.Write(text, 0600);
}

HRESULT GetConnectionPassword(const PropertySet& properties, std::string& password) {
  password = properties[ConnectionProperty::kPassword].Text();
  // Presence decides, not content: an empty PASSWORD is an answer of its own, and
  // ENCRYPTED_PASSWORD is then not looked at.
  if (properties.Has(ConnectionProperty::kPassword)) return S_OK;
  const Variant* encrypted = properties.Find(ConnectionProperty::kEncryptedPassword);
  return encrypted ? Encrypt::DecryptString(encrypted->Text(), password) : S_FALSE;
}

namespace {

// The keywords of libpq's connection strings.
constexpr std::string_view kPostgresKeywords[] = {
    "host",
    "hostaddr",
    "port",
    "dbname",
    "user",
    "password",
    "passfile",
    "connect_timeout",
    "client_encoding",
    "options",
    "application_name",
    "sslmode",
    "sslcert",
    "sslkey",
    "sslrootcert",
    "target_session_attrs",
    "service",
    "keepalives",
    "gssencmode",
    "channel_binding",
};

}  // namespace

bool IsPostgresConnection(const PropertySet& properties) {
  return EqualsNoCase(Trim(properties[ConnectionProperty::kDbClient].Text()), kPostgresClient);
}

// Only the database is required. Other entries that are empty are left out rather than set to "",
// so that libpq applies its own defaults to them.
HRESULT ToPostgresKeywords(const PropertySet& properties, PropertySet& keywords) {
  keywords = {};
  const std::string database = properties[ConnectionProperty::kDatabase].Text();
  if (database.empty()) return Fail(E_INVALIDARG, "The connection names no database.");
  keywords.Set("dbname", database);
  if (const std::string host = properties[ConnectionProperty::kInstance].Text(); !host.empty()) {
    keywords.Set("host", host);
  }
  if (const std::string port = properties[ConnectionProperty::kPort].Text(); !port.empty()) keywords.Set("port", port);
  if (const std::string user = properties[ConnectionProperty::kUser].Text(); !user.empty()) keywords.Set("user", user);
  std::string password;
  // Kept in a variable because S_FALSE, for no password at all, passes RETURN_IF_FAILED and has to
  // be told from S_OK afterwards.
  const HRESULT found = GetConnectionPassword(properties, password);
  RETURN_IF_FAILED(found);
  if (found == S_OK && !password.empty()) keywords.Set("password", password);
  return S_OK;
}

// One index, `i`, moves through the text; each turn of the loop starts at a key and ends just
// behind its value.
HRESULT ParsePostgresKeywords(std::string_view text, PropertySet& keywords) {
  keywords = {};
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  for (skip_blanks(); i < text.size(); skip_blanks()) {
    const size_t equals = text.find('=', i);
    if (equals == std::string_view::npos) return Fail(E_INVALIDARG, "The connection string is not of libpq's form.");
    const std::string key = Trim(text.substr(i, equals - i));
    // Checking keys is not enough to turn away our own form, as some names are shared:
    // "USER=gvx;DATABASE=x" reads as the known key "user" with the value "gvx;DATABASE=x". It
    // fails at the end, where a dbname, host or service is required.
    if (std::ranges::find(kPostgresKeywords, ToLower(key)) == std::end(kPostgresKeywords)) {
      return Fail(E_INVALIDARG, "The connection string is not of libpq's form.");
    }
    i = equals + 1;
    // Blanks may follow the "=", so an empty value has to be written as ''.
    skip_blanks();
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        // A backslash takes the next character literally, so 'it\'s' yields it's and the inner
        // quote does not end the value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      if (i >= text.size()) return Fail(E_INVALIDARG, "A quote in the connection string is not closed.");
      ++i;
    } else {
      for (; i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
    }
    keywords.Set(ToLower(key), value);
  }
  if (!keywords.Has("dbname") && !keywords.Has("host") && !keywords.Has("service")) {
    return Fail(E_INVALIDARG, "The connection string names no PostgreSQL database.");
  }
  return S_OK;
}

PropertySet EnterpriseConnection(const FileSystemPath& file, std::string_view user) {
  PropertySet properties;
  properties.Set(ConnectionProperty::kInstance, "gvx:geopackage:localhost");
  properties.Set(ConnectionProperty::kDbClient, "geopackage");
  // Made absolute so that the connection does not depend on the current directory of whoever opens
  // it.
  properties.Set(ConnectionProperty::kDatabase, file.Absolute().Text());
  properties.Set(ConnectionProperty::kAuthenticationMode, "DBMS");
  properties.Set(ConnectionProperty::kUser, user);
  properties.Set(ConnectionProperty::kPassword, "");
  return properties;
}

std::string DataStoreIdConnectionString(std::string_view item_id) {
  return fmt::format("{}={}{}", ConnectionProperty::kInstance, kDataStoreIdPrefix, item_id);
}

std::string DataStoreIdOf(const PropertySet& properties) {
  const std::string instance = Trim(properties[ConnectionProperty::kInstance].Text());
  // An instance with the prefix but nothing after it also yields an empty ID, and so does not
  // count as naming a data store.
  if (!StartsWithNoCase(instance, kDataStoreIdPrefix)) return {};
  return Trim(std::string_view(instance).substr(kDataStoreIdPrefix.size()));
}

std::string DataStoreIdOf(std::string_view connection_string) {
  PropertySet properties;
  if (FAILED(ParseConnectString(connection_string, properties))) return {};
  return DataStoreIdOf(properties);
}

void SetDataStoreResolver(DataStoreResolver resolver) {
  Resolver& resolver_ = TheResolver();
  const std::lock_guard lock(resolver_.mutex);
  resolver_.resolve = std::move(resolver);
}

HRESULT ResolveDataStoreId(std::string_view item_id, std::string& connection_string) {
  DataStoreResolver resolve;
  {
    Resolver& resolver = TheResolver();
    const std::lock_guard lock(resolver.mutex);
    // Copied under the lock and called after its release, so a slow lookup does not block
    // SetDataStoreResolver, and one that calls back into these functions does not deadlock.
    resolve = resolver.resolve;
  }
  if (!resolve) {
    return Fail(E_ACCESSDENIED, "A database named by its data store ID can be opened only inside the server.");
  }
  std::string resolved;
  RETURN_IF_FAILED(resolve(item_id, resolved));
  // An ID resolves in one step. Refusing an answer that is itself an ID rules out chains and
  // loops, and `connection_string` stays untouched on this and every earlier failure.
  if (IsDSIDConnectionString(resolved)) return Fail(E_FAIL, "The data store '{}' names another data store.", item_id);
  connection_string = std::move(resolved);
  return S_OK;
}

}  // namespace zandrel
