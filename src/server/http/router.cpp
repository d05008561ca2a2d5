/*
 * Picks the handler for a request by comparing the segments of its path with each route's pattern,
 * in the order in which the routes were added. The matcher walks pattern and path together by
 * recursion, and fills in the request's captures on success. Dispatching then checks the caller
 * and the method before the handler runs.
 */
#include "server/http/router.h"

#include <fnmatch.h>

#include <span>

namespace zandrel::server {
namespace {

using Segments = std::span<const std::string>;

// Captures are written only once the whole path has matched.
bool Match(Segments pattern, Segments path, Request::ByName<std::string>& captures) {
  if (pattern.empty()) return path.empty();
  const std::string& head = pattern.front();
  const auto matches_without_head = [&] { return Match(pattern.subspan(1), path, captures); };
  const auto rest_matches = [&] { return Match(pattern.subspan(1), path.subspan(1), captures); };
  // A name that is present is always consumed, with no second try without it: "[a]/{x}" does not
  // match the path "a".
  if (head.starts_with('[')) {
    return !path.empty() && EqualsNoCase(Trim(head, "[]"), path.front()) ? rest_matches() : matches_without_head();
  }
  // Leaving the placeholder out is tried first, so "{a?}/{b}" captures only b from "x", but a=x
  // and b=y from "x/y".
  if (head.ends_with("?}") && matches_without_head()) return true;
  if (path.empty()) return false;
  if (!head.starts_with('{')) return EqualsNoCase(head, path.front()) && rest_matches();

  const size_t name_end = head.find_first_of("=?.}");
  const std::string name = head.substr(1, name_end - 1);
  // Takes at least one segment, and ends the match: pattern segments after it are not looked at.
  if (head.ends_with("...}")) {
    captures[name] = Join({path.begin(), path.end()}, "/");
    return true;
  }
  if (head[name_end] == '=') {
    const std::string wildcard = head.substr(name_end + 1, head.size() - name_end - 2);
    if (fnmatch(wildcard.c_str(), path.front().c_str(), FNM_CASEFOLD) != 0) return false;
  }
  if (!rest_matches()) return false;
  captures[name] = path.front();
  return true;
}

HRESULT Admit(const Route& route, const Request& request) {
  if (route.access == Access::kUser) RETURN_IF_FAILED(request.caller.RequireSignedIn());
  if (route.access == Access::kAdministrator) RETURN_IF_FAILED(request.caller.RequireAdministrator());
  // Comes after the checks of the caller, so someone not signed in learns that first, whatever the
  // method.
  if (route.method == Method::kPost && !request.is_post) return Fail(kPostRequired, "This operation needs POST.");
  return S_OK;
}

}  // namespace

void Router::Add(std::string_view base, std::initializer_list<Route> routes) {
  for (Route route : routes) {
    std::vector<std::string> pattern = DelimitedList(fmt::format("{}/{}", base, route.pattern), '/');
    route.pattern = "/" + Join(pattern, "/");
    entries_.push_back({std::move(pattern), std::move(route)});
  }
}

HRESULT Router::Dispatch(ServerContext& server, Request& request, Response& response) const {
  const Route* route = Find(request);
  if (!route) return Fail(E_FILENOTFOUND, "There is no such resource.");
  RETURN_IF_FAILED(Admit(*route, request));
  return route->handler(server, request, response);
}

// The result points into `entries_`, so a later `Add` may invalidate it.
const Route* Router::Find(Request& request) const {
  for (const Entry& entry : entries_) {
    if (Match(entry.pattern, request.segments, request.captures)) return &entry.route;
  }
  return nullptr;
}

std::vector<Route> Router::Routes() const {
  std::vector<Route> routes;
  routes.reserve(entries_.size());
  for (const Entry& entry : entries_) routes.push_back(entry.route);
  return routes;
}

}  // namespace zandrel::server
