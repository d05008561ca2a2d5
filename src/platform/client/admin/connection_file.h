#pragma once

#include <memory>
#include <string>

#include "platform/client/http/identity.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Where a server is and how to sign in to it: the content of the "connection.json" that it writes into its folder.
struct InternetConnectionInfo {
  std::string url;  // The server's own, to which "/rest" and "/admin" are appended.
  std::string portal_url;
  std::string username;
  std::string password;

  // `path` is the file, or the folder that holds it.
  static HRESULT Read(const FileSystemPath& path, InternetConnectionInfo& info);
  // The file that `path` names: itself, or the one in the server's folder.
  static FileSystemPath FileOf(const FileSystemPath& path);

  // For a log: the password is masked.
  std::string GetString() const;
};

// Signs in when a token is first needed and again when it has run out. The process shares one token for each account.
// A file without an account reaches its server as whoever is signed in to the portal that it names.
std::shared_ptr<Identity> AccountIdentity(const InternetConnectionInfo& info);

// E_ACCESSDENIED unless the portal, asked with `signed_in`, lists the server among its own: the test that a portal's
// sign-in passes before it is sent to a server that a connection file names.
HRESULT CheckPortalListsServer(std::string_view portal_url, std::string_view server_url, const AccessToken& signed_in);

}  // namespace zandrel
