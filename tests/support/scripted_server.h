#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zandrel {

// A web server on loopback that answers as a test tells it to: the way to inject what the real server never does.
class ScriptedServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> parameters;  // Of the query, a form or a multipart body.
    std::string authorization;
    std::string referer;
    int client_port = 0;
  };
  struct Answer {
    std::string body;
    int status = 200;
    std::string location;
  };
  using Handler = std::function<Answer(const Request&)>;

  ScriptedServer();
  ~ScriptedServer();

  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path = "") const;

  // Any path without an answer gets a 404.
  void On(const std::string& path, Handler handler);
  void On(const std::string& path, std::string body) {
    On(path, [body = std::move(body)](const Request&) { return Answer{body}; });
  }
  void Redirect(const std::string& path, std::string location, int status = 302) {
    On(path, [=](const Request&) { return Answer{"", status, location}; });
  }

  // From then on, connections are refused, as by a server that has died.
  void Stop();

  // All that have come in for that path.
  std::vector<Request> Requests(const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zandrel
