/*
 * Runs an httplib server on a thread of its own and answers from a table of handlers by exact
 * path. Each request is recorded, then its handler is looked up and called, all under one mutex
 * that `On` and `Requests` share. The constructor returns only when the server is running, and
 * `Stop` ends the thread, either when a test asks or on destruction.
 */
#include "support/scripted_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

namespace zandrel {

struct ScriptedServer::State {
  void Serve(const httplib::Request& incoming, httplib::Response& outgoing) {
    Request request{.method = incoming.method,
                    .path = incoming.path,
                    .parameters = {incoming.params.begin(), incoming.params.end()},
                    .authorization = incoming.get_header_value("Authorization"),
                    .referer = incoming.get_header_value("Referer"),
                    .client_port = incoming.remote_port};
    // Parts of a multipart body join the query parameters and replace those of the same name.
    for (const auto& [name, part] : incoming.files) request.parameters[name] = part.content;

    // Held while the handler runs too, so handlers run one at a time. A handler must not call `On`
    // or `Requests` of its own server, which would lock this mutex again.
    const std::lock_guard lock(mutex);
    // Recorded before the lookup, so requests that get the 404 are found by `Requests` as well.
    requests.push_back(request);
    const auto handler = handlers.find(request.path);
    const Answer answer = handler == handlers.end() ? Answer{"Nothing here.", 404} : handler->second(request);
    outgoing.status = answer.status;
    outgoing.set_content(answer.body, "application/json");
    if (!answer.location.empty()) outgoing.set_header("Location", answer.location);
  }

  // The server would otherwise wait, before it stops, for the connections that its clients keep open.
  void HangUp() const {
    constexpr int kDescriptorsInUse = 1024;
    for (int descriptor = 0; descriptor < kDescriptorsInUse; ++descriptor) {
      sockaddr_in address{};
      socklen_t size = sizeof address;
      // The server's ends of the connections have its port as their local port. Clients in this
      // same process have other local ports and are left alone, and descriptors that are no
      // sockets fail `getsockname`.
      if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
          ntohs(address.sin_port) == port) {
        // Only shut down, not closed: the descriptor still belongs to httplib, which closes it.
        shutdown(descriptor, SHUT_RDWR);
      }
    }
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Handler> handlers;
  std::vector<Request> requests;
};

ScriptedServer::ScriptedServer() : state_(std::make_unique<State>()) {
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    state_->Serve(request, response);
  };
  state_->server.Get(".*", serve).Post(".*", serve).set_tcp_nodelay(true);
  // The port is known before the thread starts, so `Url` is right as soon as the constructor
  // returns.
  state_->port = state_->server.bind_to_any_port("127.0.0.1");
  state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
  while (!state_->server.is_running()) std::this_thread::yield();
}

ScriptedServer::~ScriptedServer() { Stop(); }

void ScriptedServer::Stop() {
  // After the first call the thread is no longer joinable, so the destructor may follow a `Stop`
  // made by the test.
  if (!state_->thread.joinable()) return;
  state_->server.stop();
  // Comes after `stop`, so that no new connection is taken in behind it, and before `join`, which
  // would wait for the open ones.
  state_->HangUp();
  state_->thread.join();
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

void ScriptedServer::On(const std::string& path, Handler handler) {
  const std::lock_guard lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

std::vector<ScriptedServer::Request> ScriptedServer::Requests(const std::string& path) const {
  const std::lock_guard lock(state_->mutex);
  std::vector<Request> found = state_->requests;
  std::erase_if(found, [&](const Request& request) { return request.path != path; });
  return found;
}

}  // namespace zandrel
