/*
 * Keeps users, groups and tokens as three kinds of record in one store, and works out who a caller
 * is. Signing in checks the password against the user's record and stores a token record under the
 * token's hash; Identify later finds that record by the same hash. The role is copied into the
 * token at sign-in, so Identify does not read the user's record, but it does read the groups
 * afresh.
 */
#include "server/portal/accounts.h"

#include <algorithm>

#include "platform/framework/clock.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/text/text.h"
#include "server/state/names.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kUser = "user";
constexpr std::string_view kGroup = "group";
constexpr std::string_view kToken = "token";

bool HasPassword(const JsonObject& user, std::string_view password) {
  if (user.Has("quickHash")) return HashToken(password) == user["quickHash"].Text();
  // A check takes tens of megabytes, and anybody may ask for one.
  static std::mutex one_at_a_time;
  // The mutex is static, so sign-ins from all threads queue here and the memory of only one check
  // is in use at a time.
  const std::lock_guard lock(one_at_a_time);
  return VerifyPassword(password, user["hash"].Text());
}

// A token without a readable expiry counts as 0, and so as expired.
bool HasExpired(const JsonObject& token) { return token["expires"].AsInt64().value_or(0) <= UtcNow(); }

}  // namespace

HRESULT Accounts::SetAdministratorPassword(std::string_view password) {
  // LocalServer calls this at every start, so the record may be there already and has to be
  // replaced.
  return records_.Put(kUser, kAdministratorName,
                      {{"name", kAdministratorName}, {"isAdministrator", true}, {"quickHash", HashToken(password)}});
}

HRESULT Accounts::CreateUser(std::string_view name, std::string_view password, bool is_administrator) {
  RETURN_IF_FAILED(CheckName(kUser, name, ".@"));
  std::string hash;
  RETURN_IF_FAILED(HashPassword(password, hash));
  return records_.Insert(kUser, name, {{"name", name}, {"isAdministrator", is_administrator}, {"hash", hash}});
}

HRESULT Accounts::FindUser(std::string& name) {
  JsonObject user;
  RETURN_IF_FAILED(records_.Get(kUser, name, user));
  // Callers compare names exactly afterwards, so they need the stored spelling rather than the one
  // that was asked for.
  return user.Require("name", name);
}

HRESULT Accounts::SignIn(std::string_view name, std::string_view password, std::string_view referer, int minutes,
                         IssuedToken& issued) {
  JsonObject user;
  if (FAILED(records_.Get(kUser, name, user)) || !HasPassword(user, password)) {
    return Fail(kNotSignedIn, "Invalid username or password.");
  }
  RETURN_IF_FAILED(records_.EraseBelow(kToken, "expires", UtcNow()));
  // The expiry is in milliseconds: 60 minutes give the present time plus 3,600,000.
  issued = {RandomToken(), user["name"].Text(), UtcNow() + Duration(std::chrono::minutes(minutes)).count()};
  return records_.Put(kToken, HashToken(issued.token),
                      {{"user", issued.user_name},
                       {"isAdministrator", user["isAdministrator"]},
                       {"referer", referer},
                       {"expires", issued.expires}});
}

HRESULT Accounts::Revoke(std::string_view token) { return records_.Erase(kToken, HashToken(token)); }

void Accounts::Identify(Caller& caller) {
  const PreservedErrorInfo preserved;
  JsonObject token;
  if (caller.token.empty() || FAILED(records_.Get(kToken, HashToken(caller.token), token))) return;
  const std::string referer = token["referer"].Text();
  // A token issued with a referer is good only with exactly that referer; one issued without is
  // not tied to any.
  if (HasExpired(token) || (!referer.empty() && referer != caller.referer)) return;
  caller.name = token["user"].Text();
  caller.is_administrator = token["isAdministrator"].AsBool().value_or(false);
  std::vector<JsonObject> groups;
  // If the groups cannot be listed, the caller is still signed in, but without groups.
  if (SUCCEEDED(ListGroupsOf(caller.name, groups))) {
    for (const JsonObject& group : groups) caller.groups.push_back(group["id"].Text());
  }
}

HRESULT Accounts::CreateGroup(std::string_view owner, std::string_view title, JsonObject& group) {
  if (Trim(title).empty()) return Fail(E_INVALIDARG, "A group needs a title.");
  group = {{"id", NewRecordId()}, {"title", title}, {"owner", owner}, {"members", JsonArray{owner}}};
  return records_.Insert(kGroup, group["id"].Text(), group);
}

HRESULT Accounts::GetGroup(std::string_view id, JsonObject& group) { return records_.Get(kGroup, id, group); }

HRESULT Accounts::AddGroupMembers(const Caller& caller, std::string_view id, const std::vector<std::string>& users) {
  JsonObject group;
  RETURN_IF_FAILED(GetGroup(id, group));
  RETURN_IF_FAILED(caller.RequireRightsOf(group["owner"].Text()));
  JsonArray members = group["members"].Elements();
  // Each name is a copy, because FindUser rewrites it to the stored spelling that the comparison
  // below needs to find a duplicate. An unknown user returns before the Put, so then nobody on the
  // list is added.
  for (std::string user : users) {
    RETURN_IF_FAILED(FindUser(user));
    if (std::none_of(members.begin(), members.end(), [&](const JsonValue& m) { return m.Text() == user; })) {
      members.Add(user);
    }
  }
  group.Set("members", members);
  return records_.Put(kGroup, id, group);
}

HRESULT Accounts::ListGroupsOf(std::string_view user, std::vector<JsonObject>& groups) {
  std::vector<JsonObject> all;
  // This reads every group there is, and Identify does so for each caller with a good token.
  RETURN_IF_FAILED(records_.List(kGroup, all));
  groups.clear();
  for (const JsonObject& group : all) {
    const JsonArray members = group["members"].Elements();
    if (std::any_of(members.begin(), members.end(), [&](const JsonValue& m) { return EqualsNoCase(m.Text(), user); })) {
      groups.push_back(group);
    }
  }
  return S_OK;
}

}  // namespace zandrel::server
