#include "server/http/http_server.h"

#include <httplib.h>
#include <poll.h>

#include <set>

#include "platform/framework/diagnostics/server_logger.h"
#include "server/http/body_reader.h"
#include "server/http/internal/metered_stream.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("HttpServer");
constexpr size_t kDownloadPieceBytes = 256 << 10;
constexpr time_t kTransferTimeoutSeconds = 60;
constexpr HRESULT kBadRange{0x80070083};
constexpr const char* kAnyPath = R"([\s\S]*)";

// Of the connection that this thread serves. The library gives its handlers no way to it.
thread_local MeteredStream* current_stream = nullptr;

int HttpStatus(HRESULT hr) { return HttpStatusOf(hr); }

// The peer has shut its side of the connection, or reset it; bytes that it sent before are no sign.
bool PeerHasClosed(int socket) {
  pollfd watched{.fd = socket, .events = POLLRDHUP, .revents = 0};
  return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void WriteError(int status, std::string message, httplib::Response& out) {
  const JsonObject body{{"error", JsonObject{{"code", status}, {"message", std::move(message)}}}};
  out.status = status;
  if (current_stream->HasEnded()) out.set_header("Connection", "close");
  out.set_content(body.ToString(), "application/json");
}

HRESULT RefuseByDeclaredLength(const httplib::Request& in) {
  if (!in.has_header("Content-Length")) return S_OK;
  return CheckDeclaredLength(in.is_multipart_form_data(), in.get_header_value("Content-Length"));
}

HRESULT ReadBody(const httplib::Request& in, const httplib::ContentReader& content, BodyReader& body) {
  if (!in.has_header("Content-Length") && !in.has_header("Transfer-Encoding")) return S_OK;
  if (const HRESULT hr = RefuseByDeclaredLength(in); FAILED(hr)) {
    current_stream->End();
    return hr;
  }
  HRESULT outcome = S_OK;
  const auto receive = [&](const char* data, size_t size) {
    if (size > 0) current_stream->NoteProgress();
    return SUCCEEDED(outcome = body.Append({data, size}));
  };
  const auto begin_part = [&](const httplib::MultipartFormData& part) {
    return SUCCEEDED(outcome = body.BeginPart(part.name, part.filename));
  };
  if (in.is_multipart_form_data() ? content(begin_part, receive) : content(receive)) {
    body.Finish();
    return S_OK;
  }
  current_stream->End();
  return FAILED(outcome) ? outcome : Fail(E_INVALIDARG, "The body of the request is malformed.");
}

// The library would read the body of such a request into memory, and unpack it there.
httplib::Server::HandlerResponse RefuseUnsupported(const httplib::Request& in, httplib::Response& out) {
  const bool known_method = in.method == "GET" || in.method == "HEAD" || in.method == "POST";
  if (known_method && !in.has_header("Content-Encoding")) return httplib::Server::HandlerResponse::Unhandled;
  current_stream->End();
  WriteError(HttpStatus(known_method ? E_INVALIDARG : kPostRequired),
             known_method ? "The body of a request must not be compressed." : "Only GET and POST are served.", out);
  return httplib::Server::HandlerResponse::Handled;
}

void ReadHead(const httplib::Request& in, Request& request) {
  request.is_post = in.method == "POST";
  for (std::string& segment : Split(in.path, '/')) {
    if (!segment.empty()) request.segments.push_back(std::move(segment));
  }
  for (const auto& [name, value] : in.params) request.parameters[name] = value;
}

// The library decodes a path before we split it, so a name that was sent as one segment would become several.
HRESULT RefuseEncodedSlash(const httplib::Request& in) {
  const std::string_view path = std::string_view(in.target).substr(0, in.target.find('?'));
  return ContainsNoCase(path, "%2F") ? Fail(E_INVALIDARG, "A name in the path must not hold a slash.") : S_OK;
}

std::string TokenOf(const httplib::Request& in, const Request& request) {
  constexpr std::string_view kScheme = "Bearer ";
  // A token among the parameters says whom this one request is for, whatever connection it came over.
  if (std::string token = request.Parameter("token"); !token.empty()) return token;
  const std::string authorization = in.get_header_value("Authorization");
  return StartsWithNoCase(authorization, kScheme) ? Trim(authorization.substr(kScheme.size())) : "";
}

// The library sends whatever range was asked for, also beyond the end. Several ranges get the whole file.
HRESULT FitRanges(int64_t size, httplib::Ranges& ranges) {
  if (ranges.size() != 1) {
    ranges.clear();
    return S_OK;
  }
  auto& [first, last] = ranges.front();
  if (first < 0) first = last < 0 ? 0 : std::max<int64_t>(0, size - std::exchange(last, -1));
  if (last < 0 || last >= size) last = size - 1;
  return first <= last ? S_OK : Fail(kBadRange, "The range lies outside the file.");
}

std::string ContentDisposition(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return c < ' ' || c == '"'; }, '_');
  return fmt::format("attachment; filename=\"{}\"", name);
}

HRESULT WriteFile(const Response& response, httplib::Ranges& ranges, httplib::Response& out) {
  const auto file = std::make_shared<File>();
  int64_t size = 0;
  RETURN_IF_FAILED(file->Open(response.file, File::Mode::kRead));
  RETURN_IF_FAILED(file->Size(size));
  RETURN_IF_FAILED(FitRanges(size, ranges));

  out.set_header("Content-Disposition", ContentDisposition(response.file_name));
  out.set_header("Accept-Ranges", "bytes");
  if (size == 0) return S_OK;
  out.set_content_provider(size, response.content_type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
    std::string piece(std::min(length, kDownloadPieceBytes), '\0');
    return SUCCEEDED(file->ReadAt(static_cast<int64_t>(offset), piece.data(), piece.size())) &&
           sink.write(piece.data(), piece.size());
  });
  return S_OK;
}

// A fixed pool would starve: each kept-alive connection holds its thread.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> serve) override {
    std::erase_if(threads_, [](const Connection& connection) { return connection.closed.load(); });
    Connection& connection = threads_.emplace_back();
    connection.thread = std::jthread([&connection, serve = std::move(serve)] {
      serve();
      connection.closed = true;
    });
  }

  void shutdown() override { threads_.clear(); }

 private:
  struct Connection {
    std::atomic<bool> closed = false;
    std::jthread thread;
  };

  std::list<Connection> threads_;
};

// Closing a socket with unread bytes would take the answer away from a client that is still sending.
void DiscardRestOfRequest(httplib::Stream& socket) {
  shutdown(socket.socket(), SHUT_WR);
  std::array<char, 1 << 16> discarded;
  while (socket.read(discarded.data(), discarded.size()) > 0) {
  }
}

}  // namespace

class HttpServer::Listener : public httplib::Server {
 public:
  Listener() {
    new_task_queue = [] { return new ThreadPerConnection; };
    set_tcp_nodelay(true);
    set_keep_alive_max_count(std::numeric_limits<int>::max());
    set_keep_alive_timeout(kTransferTimeoutSeconds);
    set_read_timeout(kTransferTimeoutSeconds);
    set_write_timeout(kTransferTimeoutSeconds);
    // The library's own options would let a second server share the port.
    set_socket_options([](int socket) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_pre_routing_handler(RefuseUnsupported);
    // A client that waits to be told to go on with its body is told at once that it is too long.
    set_expect_100_continue_handler([](const httplib::Request& in, httplib::Response& out) {
      const HRESULT hr = RefuseByDeclaredLength(in);
      if (SUCCEEDED(hr)) return 100;
      current_stream->End();
      WriteError(HttpStatus(hr), DescribeFailure(hr), out);
      return out.status;
    });
    Get(kAnyPath, [this](const auto& in, auto& out) { Serve(in, nullptr, out); });
    Post(kAnyPath, [this](const auto& in, auto& out, const auto& content) { Serve(in, &content, out); });
    set_error_handler(httplib::Server::Handler([](const auto&, httplib::Response& out) {
      if (!out.body.empty()) return;
      current_stream->End();
      WriteError(out.status, "The request is malformed.", out);
    }));
  }

  HRESULT Bind(int wanted_port) {
    constexpr const char* kLoopback = "127.0.0.1";
    port = wanted_port == 0 ? bind_to_any_port(kLoopback) : bind_to_port(kLoopback, wanted_port) ? wanted_port : -1;
    if (port < 0) return Fail(E_FAIL, "Cannot listen on port {}: it may be in use.", wanted_port);
    ::listen(svr_sock_, SOMAXCONN);  // The library's queue of five overflows when workers start together.
    return S_OK;
  }

  // The library would wait for each idle one to time out.
  void EndConnections() {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    for (const socket_t socket : sockets_) shutdown(socket, SHUT_RDWR);
  }

  int port = 0;
  FileSystemPath spool;
  HttpServer::Identifier identify;
  HttpServer::Handler handler;
  std::thread thread;

 private:
  // In place of the library's own loop over the requests of a connection.
  bool process_and_close_socket(socket_t socket) override {
    std::unique_lock lock(mutex_);
    if (!ending_) {
      sockets_.insert(socket);
      lock.unlock();
      httplib::detail::process_client_socket(socket, kTransferTimeoutSeconds, 0, kTransferTimeoutSeconds, 0,
                                             [this](httplib::Stream& stream) { return ServeRequests(stream); });
      lock.lock();
      sockets_.erase(socket);
    }
    return close(socket) == 0;
  }

  bool ServeRequests(httplib::Stream& socket) {
    MeteredStream stream(socket);
    current_stream = &stream;
    bool closed = false;
    while (process_request(stream, false, closed, nullptr) && !closed && !stream.HasEnded()) stream.NoteProgress();
    current_stream = nullptr;
    if (stream.HasEnded()) DiscardRestOfRequest(socket);
    return true;
  }

  void IdentifyCaller(const httplib::Request& in, Request& request) const {
    request.caller = {.token = TokenOf(in, request), .referer = in.get_header_value("Referer")};
    identify(request.caller);
  }

  void Serve(const httplib::Request& in, const httplib::ContentReader* content, httplib::Response& out) const {
    // The library applies the request's ranges to any answer, so they are put back only for a file.
    httplib::Ranges& applied_ranges = const_cast<httplib::Request&>(in).ranges;
    httplib::Ranges ranges = std::exchange(applied_ranges, {});
    ClearErrorInfo();
    const HRESULT hr = CatchExceptions([&] {
      Request request;
      BodyReader body(spool, request, [&] {
        IdentifyCaller(in, request);
        return request.caller.RequireSignedIn();
      });
      ReadHead(in, request);
      if (current_stream) {
        request.caller_gone = [socket = current_stream->socket()] { return PeerHasClosed(socket); };
      }
      if (content) RETURN_IF_FAILED(ReadBody(in, *content, body));
      RETURN_IF_FAILED(RefuseEncodedSlash(in));
      IdentifyCaller(in, request);

      Response response;
      RETURN_IF_FAILED(handler(request, response));
      if (!response.file.IsEmpty()) {
        RETURN_IF_FAILED(WriteFile(response, ranges, out));
        applied_ranges = ranges;
      } else if (response.bytes) {
        out.set_content(*response.bytes, response.content_type);
        if (!response.content_encoding.empty()) out.set_header("Content-Encoding", response.content_encoding);
      } else {
        out.set_content(response.json.ToString(), "application/json");
      }
      return S_OK;
    });
    if (SUCCEEDED(hr)) return;
    if (HttpStatus(hr) == kInternalServerError) kLog.LogErrorInfo(in.path, hr);
    WriteError(HttpStatus(hr), DescribeFailure(hr), out);
  }

  std::mutex mutex_;
  std::set<socket_t> sockets_;
  bool ending_ = false;
};

int HttpStatusOf(HRESULT hr) {
  constexpr std::pair<HRESULT, int> kStatuses[] = {
      {E_INVALIDARG, 400},    {kNotSignedIn, 401}, {E_ACCESSDENIED, 403}, {E_FILENOTFOUND, 404},  {kPostRequired, 405},
      {E_ALREADYEXISTS, 409}, {kTooLarge, 413},    {kBadRange, 416},      {kServiceStopped, 503}, {E_DISKFULL, 507},
  };
  for (const auto& [failure, status] : kStatuses) {
    if (failure == hr) return status;
  }
  return kInternalServerError;
}

HttpServer::HttpServer() : listener_(std::make_unique<Listener>()) {}

HttpServer::~HttpServer() { Stop(); }

HRESULT HttpServer::Bind(int port) { return listener_->Bind(port); }

int HttpServer::Port() const { return listener_->port; }

void HttpServer::Start(const FileSystemPath& spool, Identifier identify, Handler handler) {
  listener_->identify = std::move(identify);
  listener_->spool = spool;
  listener_->handler = std::move(handler);
  listener_->thread = std::thread([this] { listener_->listen_after_bind(); });
  while (!listener_->is_running()) std::this_thread::yield();  // Until then, stopping would have no effect.
}

void HttpServer::Stop() {
  if (!listener_->thread.joinable()) return;
  listener_->stop();
  listener_->EndConnections();
  listener_->thread.join();
}

}  // namespace zandrel::server
