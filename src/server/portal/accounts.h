#pragma once

#include "server/http/request.h"
#include "server/state/record_store.h"

namespace zandrel::server {

inline constexpr std::string_view kAdministratorName = "admin";

struct IssuedToken {
  std::string token;
  std::string user_name;
  int64_t expires = 0;  // Milliseconds since 1970.
};

// The users of the portal and the server, and their tokens. Passwords and tokens are stored only as hashes.
class Accounts {
 public:
  explicit Accounts(RecordStore& records) : records_(records) {}

  // The built-in administrator's password is random, so a quick hash protects it, and workers sign in cheaply.
  HRESULT SetAdministratorPassword(std::string_view password);
  HRESULT CreateUser(std::string_view name, std::string_view password, bool is_administrator);
  // Gives `name` the case that it was created with; E_FILENOTFOUND when there is no such user.
  HRESULT FindUser(std::string& name);

  HRESULT SignIn(std::string_view name, std::string_view password, std::string_view referer, int minutes,
                 IssuedToken& issued);
  HRESULT Revoke(std::string_view token);

  // A group is {"id", "title", "owner", "members"}; its owner is its first member.
  HRESULT CreateGroup(std::string_view owner, std::string_view title, JsonObject& group);
  HRESULT GetGroup(std::string_view id, JsonObject& group);
  // Only the group's owner or an administrator adds members, who must exist.
  HRESULT AddGroupMembers(const Caller& caller, std::string_view id, const std::vector<std::string>& users);
  // Those that `user` belongs to.
  HRESULT ListGroupsOf(std::string_view user, std::vector<JsonObject>& groups);
  // Fills in the name and role of a caller whose token is good, and leaves any other caller nameless.
  void Identify(Caller& caller);

 private:
  RecordStore& records_;
};

}  // namespace zandrel::server
