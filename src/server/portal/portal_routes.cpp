/*
 * Answers the portal's requests for tokens, users, groups, service checks and item searches.
 * AddPortalRoutes ties each path to a handler, with the methods and the level of access it takes.
 * A handler checks its parameters, calls the accounts, services or items of the server context,
 * and sends a JSON object or returns the failure. The handlers keep no state of their own; who is
 * asking comes with the request as its caller, and finer rights are checked against that caller
 * inside the handler.
 */
#include "server/routes.h"
#include "server/server_context.h"

namespace zandrel::server {
namespace {

// Both names are compared with a lowercased parameter in CreateUser, so they must stay in lower
// case. GetSelf sends the same words back.
constexpr std::string_view kAdministratorRole = "administrator";
constexpr std::string_view kUserRole = "user";

// What a user of each role may do, as `portals/self` tells it to clients that decide by it.
JsonArray PrivilegesOf(bool is_administrator) {
  // This list only informs the client. What a request may do is decided by the access level of its
  // route and by the checks on its caller, so a change here grants nothing.
  JsonArray privileges{"createItem", "publishFeatures", "shareItems"};
  if (is_administrator) privileges.Add("publishGPServices");
  return privileges;
}

HRESULT GetRoot(ServerContext& server, const Request&, Response& response) {
  return response.Send({{"currentVersion", server.site.settings.portal_version}});
}

HRESULT GenerateToken(ServerContext& server, const Request& request, Response& response) {
  const int longest = server.site.settings.token_minutes;
  const std::string expiration = request.Parameter("expiration");
  // No expiration means the longest time allowed, and text that is not a number becomes -1, which
  // the next line refuses together with negative numbers. With token_minutes at 60, "15" gives 15
  // minutes, while "600" is cut to 60 by the min below.
  const int minutes = expiration.empty() ? longest : JsonValue(expiration).AsInt().value_or(-1);
  if (minutes < 0) return Fail(E_INVALIDARG, "The parameter 'expiration' must be a number of minutes.");
  IssuedToken issued;
  RETURN_IF_FAILED(server.accounts.SignIn(request.Parameter("username"), request.Parameter("password"),
                                          request.Parameter("referer"), std::min(minutes, longest), issued));
  return response.Send({{"token", issued.token}, {"expires", issued.expires}, {"username", issued.user_name}});
}

HRESULT RevokeToken(ServerContext& server, const Request& request, Response&) {
  // Ends the token that the request itself came with, so a caller needs no parameter and cannot
  // name another token here.
  return server.accounts.Revoke(request.caller.token);
}

HRESULT CreateUser(ServerContext& server, const Request& request, Response&) {
  std::string password;
  RETURN_IF_FAILED(request.Require("password", password));
  const std::string role = ToLower(request.Parameter("role"));
  // An absent role makes an ordinary user, and "Administrator" is accepted in any case. An unknown
  // role such as "editor" is refused, since the comparison below would otherwise quietly make it
  // an ordinary user.
  if (!role.empty() && role != kUserRole && role != kAdministratorRole) {
    return Fail(E_INVALIDARG, "There is no role '{}'.", role);
  }
  return server.accounts.CreateUser(request.Parameter("username"), password, role == kAdministratorRole);
}

HRESULT CreateGroup(ServerContext& server, const Request& request, Response& response) {
  std::string title;
  JsonObject group;
  RETURN_IF_FAILED(request.Require("title", title));
  RETURN_IF_FAILED(server.accounts.CreateGroup(request.caller.name, title, group));
  return response.Send({{"success", true}, {"group", group}});
}

HRESULT AddGroupUsers(ServerContext& server, const Request& request, Response& response) {
  std::string users;
  RETURN_IF_FAILED(request.Require("users", users));
  // The caller is handed on together with the group's ID and the names, so "ann,bob" arrives as a
  // list of two.
  RETURN_IF_FAILED(server.accounts.AddGroupMembers(request.caller, request.Capture("id"), DelimitedList(users, ',')));
  // A failure to add members has already been returned as an error, so the list of those not added
  // is empty whenever this answer is sent.
  return response.Send({{"notAdded", JsonArray{}}});
}

HRESULT GetGroup(ServerContext& server, const Request& request, Response& response) {
  JsonObject group;
  RETURN_IF_FAILED(server.accounts.GetGroup(request.Capture("id"), group));
  return response.Send(group);
}

HRESULT GetCommunityUser(ServerContext& server, const Request& request, Response& response) {
  std::string name = request.Capture("user");
  RETURN_IF_FAILED(server.accounts.FindUser(name));
  // A user's groups are told only to a caller who has the rights of that user; being signed in,
  // which the route asks for, is not enough.
  RETURN_IF_FAILED(request.caller.RequireRightsOf(name));
  std::vector<JsonObject> groups;
  RETURN_IF_FAILED(server.accounts.ListGroupsOf(name, groups));
  JsonArray listed;
  for (const JsonObject& group : groups) {
    // Just enough to list a group; GetGroup sends the whole object for one ID.
    listed.Add(JsonObject{{"id", group["id"]}, {"title", group["title"]}, {"owner", group["owner"]}});
  }
  return response.Send({{"username", name}, {"groups", listed}});
}

HRESULT GetSelf(ServerContext& server, const Request& request, Response& response) {
  const Caller& caller = request.caller;
  const JsonObject user{{"username", caller.name},
                        {"role", caller.is_administrator ? kAdministratorRole : kUserRole},
                        {"privileges", PrivilegesOf(caller.is_administrator)}};
  return response.Send({{"name", "Zandrel local portal"},
                        {"isPortal", server.site.settings.is_portal},
                        {"currentVersion", server.site.settings.portal_version},
                        {"user", user}});
}

HRESULT GetServers(ServerContext& server, const Request&, Response& response) {
  // The one server is this site itself, so both addresses are the same. They are built at each
  // request, because the site's URL changes with its port.
  const std::string url = server.site.Url(kServerPath);
  return response.Send({{"servers", JsonArray{JsonObject{{"url", url}, {"adminUrl", url}, {"isHosted", true}}}}});
}

// The portal knows no service folders, so a name is taken when any of them has it.
HRESULT IsServiceNameAvailable(ServerContext& server, const Request& request, Response& response) {
  // The answer holds only for the moment. TakeServiceName checks a feature service's name again
  // inside a transaction when a publish begins, and also counts the names of items that are still
  // processing.
  ServiceId id;
  RETURN_IF_FAILED(request.Require("name", id.name));
  RETURN_IF_FAILED(request.Require("type", id.type));
  // Clients may send the type as an item type or as a service type: "Feature Service" becomes
  // "FeatureService" and then "FeatureServer", while "FeatureServer" passes unchanged.
  id.type = ReplaceAll(ReplaceAll(id.type, " ", ""), "Service", "Server");
  // The empty name is the root folder, which has to be searched along with the named ones.
  JsonArray folders{""};
  RETURN_IF_FAILED(server.services.ListFolders(folders));
  const bool taken = std::any_of(folders.begin(), folders.end(), [&](const JsonValue& folder) {
    return server.services.Exists({folder.Text(), id.name, id.type});
  });
  return response.Send({{"available", !taken}});
}

HRESULT CheckSceneService(ServerContext& server, const Request& request, Response& response) {
  std::string url;
  RETURN_IF_FAILED(request.Require("url", url));
  const std::string prefix = server.site.Url(kRestPath) + "/services/";
  Service service;
  // The order matters: the prefix must match before its length is cut from the URL, and Get must
  // have filled the service before its type is read. A URL of another server, or of a service that
  // does not exist, is answered with false and is no error.
  const bool supported = StartsWithNoCase(url, prefix) &&
                         SUCCEEDED(server.services.Get(ServiceId::Parse(url.substr(prefix.size())), service)) &&
                         service.Type() == kSceneServer && service.IsHosted();
  return response.Send({{"supported", supported}});
}

HRESULT Search(ServerContext& server, const Request& request, Response& response) {
  std::string text;
  RETURN_IF_FAILED(request.Require("text", text));
  const std::string field = ToLower(request.Parameter("field"));
  // The field is used below as a member name of the description, so only these two are let
  // through.
  if (field != "id" && field != "url") return Fail(E_INVALIDARG, "The parameter 'field' must be 'id' or 'url'.");
  const std::string type = request.Parameter("type");

  std::vector<JsonObject> items;
  RETURN_IF_FAILED(server.items.List(items));
  JsonArray results;
  for (const JsonObject& item : items) {
    // Items that the caller may not read are left out without an error, so the results do not hint
    // that they exist. This comes before Describe, which has to ask the disk for the size of the
    // item's data.
    if ((!type.empty() && !EqualsNoCase(item["type"].Text(), type)) || FAILED(CheckMayRead(item, request.caller))) {
      continue;
    }
    // The search runs on the description and not on the stored item, which holds no "url":
    // Describe makes it from the service's path.
    JsonObject description = server.items.Describe(item);
    const std::string value = description[field].Text();
    if (!(field == "url" ? IsSameUrl(value, text) : EqualsNoCase(value, text))) continue;
    // Tells the client whether the caller may also change the item. Another user's item with "org"
    // access is listed for an ordinary user, but with false.
    description.Set("permitted", SUCCEEDED(CheckMayChange(item, request.caller)));
    results.Add(description);
  }
  return response.Send({{"results", results}});
}

}  // namespace

// A row gives the methods, the access, the path and the handler. A name in braces must be the one
// that the handler passes to Capture, such as "id" or "user". Rows that change something, and the
// one that takes a password to sign in, accept only POST. Signing in and the root are open to
// anyone, since a client has no token yet; creating users is for administrators.
void AddPortalRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add(kAdminPath, {{kPost, kAnyone, "generateToken", GenerateToken}});
  router.Add(kSharingPattern, {
                                  {kGetOrPost, kAnyone, "", GetRoot},
                                  {kPost, kAnyone, "generateToken", GenerateToken},
                                  {kPost, kUser, "revokeToken", RevokeToken},
                                  {kPost, kAdministrator, "community/createUser", CreateUser},
                                  {kPost, kUser, "community/createGroup", CreateGroup},
                                  {kGetOrPost, kUser, "community/groups/{id}", GetGroup},
                                  {kPost, kUser, "community/groups/{id}/addUsers", AddGroupUsers},
                                  {kGetOrPost, kUser, "community/users/{user}", GetCommunityUser},
                                  {kGetOrPost, kUser, "portals/self", GetSelf},
                                  {kGetOrPost, kUser, "portals/self/servers", GetServers},
                                  {kGetOrPost, kUser, "portals/self/isServiceNameAvailable", IsServiceNameAvailable},
                                  {kGetOrPost, kUser, "portals/self/checkSceneService", CheckSceneService},
                                  {kGetOrPost, kUser, "search", Search},
                              });
}

}  // namespace zandrel::server
