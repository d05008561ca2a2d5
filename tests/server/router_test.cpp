/*
 * Registers one pattern with two routes and dispatches paths against it, comparing the status and
 * the captured values. The handler echoes its captures as text, so each expected string shows
 * which placeholder took which segment.
 */
#include "server/http/router.h"

#include "server/server_context.h"
#include "support/testing.h"

namespace zandrel::server {
namespace {

HRESULT EchoCaptures(ServerContext&, const Request& request, Response& response) {
  std::string text;
  for (const auto& [name, value] : request.captures) text += fmt::format("{}={};", name, value);
  return response.SendBytes(text, "text/plain");
}

TEST(Router, MatchesPlaceholders) {
  Router router;
  router.Add("/x/[rest]/{folder?}/{service=*.*Server}",
             {{Method::kGetOrPost, Access::kAnyone, "", EchoCaptures},
              {Method::kGetOrPost, Access::kAnyone, "f/{path...}", EchoCaptures}});
  // Captures come out ordered by name, so path stands before service although it is last in the
  // URL. A null means no match: a service needs its dot, and "f/" needs at least one segment after
  // it.
  const struct {
    const char *path, *captures;
  } cases[] = {
      {"x/rest/a.MapServer", "service=a.MapServer;"},
      {"X/a.mapserver", "service=a.mapserver;"},
      {"x/REST/City/a.MapServer", "folder=City;service=a.MapServer;"},
      {"x/MyServer/a.MapServer/f/1/2", "folder=MyServer;path=1/2;service=a.MapServer;"},
      {"x/rest/a.MapServer/f", nullptr},
      {"x/rest/City/Deeper/a.MapServer", nullptr},
      {"x/rest/MapServer", nullptr},
  };
  ServerContext server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request request{.segments = Split(c.path, '/')};
    Response response;
    EXPECT_EQ(router.Dispatch(server, request, response), c.captures ? S_OK : E_FILENOTFOUND);
    EXPECT_EQ(response.bytes.value_or(""), c.captures ? c.captures : "");
  }
}

}  // namespace
}  // namespace zandrel::server
