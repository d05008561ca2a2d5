#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/client/http/rest_connection.h"
#include "platform/framework/data/property_set.h"

namespace zandrel {

namespace ServiceType {
inline constexpr std::string_view kMapServer = "MapServer";
inline constexpr std::string_view kImageServer = "ImageServer";
inline constexpr std::string_view kFeatureServer = "FeatureServer";
inline constexpr std::string_view kVectorTileServer = "VectorTileServer";
inline constexpr std::string_view kSceneServer = "SceneServer";
inline constexpr std::string_view kGPServer = "GPServer";
}  // namespace ServiceType

// Which server to connect to, and as whom. Making one sends nothing.
struct ServerConnectionName {
  std::string url;                     // The server's own, to which "/rest" and "/admin" are appended.
  std::shared_ptr<Identity> identity;  // Null for an anonymous connection.
  // The portal that owns the server, where the connection has no account of its own on it and so reaches it as whoever
  // is signed in to the portal. Empty for a connection with an account.
  std::string portal_url;

  bool IsEmpty() const { return url.empty(); }

  // The server that runs this process, with its own rights. E_UNEXPECTED outside a server.
  static HRESULT InServer(ServerConnectionName& name);
  // `path` is a connection file, or the folder of a server. A file without an account reaches the server as whoever is
  // signed in to the portal that it names.
  static HRESULT FromFile(const FileSystemPath& path, ServerConnectionName& name);
  // From "url", the server's services URL ("https://h/server/services" or ".../rest/services"), and, when
  // "UseSSOIdentityIfPortalOwned" is true, the identity of whoever is signed in to the portal. Other properties, such
  // as the kind of connection, are those of every connection to a server, and are not read.
  static HRESULT FromProperties(const PropertySet& properties, ServerConnectionName& name);
  // The server of this process or of ZANDREL_SERVER, provided that `host` ("name" or "name:port") stands for it.
  static HRESULT FromHostName(std::string_view host, ServerConnectionName& name);
};

// An open connection to a server. Cheap to copy, and safe to share between threads. For its administration see
// `ServerAdmin`, for its jobs `GPServer`, and for a map or image service `RemoteService`.
class ServerConnection {
 public:
  // Fails unless the server answers and accepts the identity.
  static HRESULT Open(const ServerConnectionName& name, ServerConnection& connection);

  bool IsOpen() const { return !name_.IsEmpty(); }
  const ServerConnectionName& Name() const { return name_; }
  const RestConnection& Rest() const { return rest_; }

  // None ends in "/".
  std::string RestUrl() const { return name_.url + "/rest"; }
  std::string AdminUrl() const { return name_.url + "/admin"; }

  // `service` includes its folder: "City/Roads".
  std::string ServiceRestUrl(std::string_view service, std::string_view type) const;
  std::string ServiceAdminUrl(std::string_view service, std::string_view type) const;
  // The service's own URL below the server, which SOAP clients use.
  std::string ServiceSoapUrl(std::string_view service, std::string_view type) const;

  bool IsAdministrator() const { return is_administrator_; }
  double Version() const { return version_; }
  // Whether this is the containerised deployment.
  bool IsTarrowind() const { return is_tarrowind_; }
  // Whether a tool must copy an uploaded file into its own folder before it reads it. Known to an administrator only.
  bool CopiesUploads() const { return copies_uploads_; }

  // The same server and identity at another address.
  ServerConnection At(std::string url) const;

 private:
  ServerConnectionName name_;
  RestConnection rest_;
  double version_ = -1;
  bool is_administrator_ = false;
  bool is_tarrowind_ = false;
  bool copies_uploads_ = false;
};

}  // namespace zandrel
