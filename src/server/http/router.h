#pragma once

#include <initializer_list>

#include "server/http/request.h"

namespace zandrel::server {

struct ServerContext;

enum class Method { kGetOrPost, kPost };
// The least that a caller must be. A handler asks for more where that depends on the resource.
enum class Access { kAnyone, kUser, kAdministrator };

// A pattern is a path whose segments are names, or these placeholders:
//   {x}  one segment      {x=*Server}  one that matches a wildcard      {x?}  one or none      {x...}  all the rest
// and [name], a name that may be left out. Case is ignored.
struct Route {
  Method method;
  Access access;
  std::string pattern;
  HRESULT (*handler)(ServerContext& server, const Request& request, Response& response);
};

class Router {
 public:
  // Adds routes whose patterns continue `base`. Where several match, the one that was added first holds.
  void Add(std::string_view base, std::initializer_list<Route> routes);

  // Finds the route, checks the method and the caller, and runs the handler.
  HRESULT Dispatch(ServerContext& server, Request& request, Response& response) const;
  // The route that a request's path takes, with its captures; null for none.
  const Route* Find(Request& request) const;
  // Every route, in order, with its whole pattern.
  std::vector<Route> Routes() const;

 private:
  struct Entry {
    std::vector<std::string> pattern;
    Route route;
  };

  std::vector<Entry> entries_;
};

}  // namespace zandrel::server
