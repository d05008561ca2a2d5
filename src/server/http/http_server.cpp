#include "server/http/http_server.h"

#include <httplib.h>

#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/url.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("HttpServer");
constexpr size_t kMaxParameterBytes = 256 << 20;
constexpr size_t kDownloadPieceBytes = 256 << 10;
constexpr time_t kTransferTimeoutSeconds = 60;
constexpr HRESULT kBadRange{0x80070083};
constexpr int kInternalError = 500;

int HttpStatus(HRESULT hr) {
  constexpr std::pair<HRESULT, int> kStatuses[] = {
      {E_INVALIDARG, 400},  {kNotSignedIn, 401},    {E_ACCESSDENIED, 403}, {E_FILENOTFOUND, 404},
      {kPostRequired, 405}, {E_ALREADYEXISTS, 409}, {kBadRange, 416},      {kServiceStopped, 503},
  };
  for (const auto& [failure, status] : kStatuses) {
    if (failure == hr) return status;
  }
  return kInternalError;
}

void WriteError(int status, std::string message, httplib::Response& out) {
  const JsonObject body{{"error", JsonObject{{"code", status}, {"message", std::move(message)}}}};
  out.status = status;
  out.set_content(body.ToString(), "application/json");
}

// Reads a form or multipart body into a request.
class BodyReader {
 public:
  BodyReader(const FileSystemPath& spool, Request& request) : spool_(spool), request_(request) {}

  HRESULT Read(const httplib::Request& in, const httplib::ContentReader& content) {
    if (!in.has_header("Content-Length") && !in.has_header("Transfer-Encoding")) return S_OK;
    // After a failure the rest is still read, so that the sender gets to see the answer.
    const auto receive = [this](const char* data, size_t size) {
      if (SUCCEEDED(outcome_)) outcome_ = Append({data, size});
      return true;
    };
    const auto begin_part = [this](const httplib::MultipartFormData& part) {
      if (SUCCEEDED(outcome_)) outcome_ = BeginPart(part);
      return true;
    };
    const bool complete = in.is_multipart_form_data() ? content(begin_part, receive) : content(receive);
    RETURN_IF_FAILED(outcome_);
    if (!complete) return Fail(E_INVALIDARG, "The body of the request is malformed.");
    ParseForm();
    return S_OK;
  }

 private:
  HRESULT BeginPart(const httplib::MultipartFormData& part) {
    file_.Close();
    if (part.filename.empty()) {
      text_ = &(request_.parameters[part.name] = "");
      return S_OK;
    }
    if (!FileSystemPath::IsPlainName(part.filename)) return Fail(E_INVALIDARG, "A file's name must not be a path.");
    if (folder_.Path().IsEmpty()) RETURN_IF_FAILED(folder_.Create(spool_));
    const FileSystemPath path = folder_.Path() / std::to_string(++file_count_);
    request_.files[part.name] = {part.filename, path};
    return file_.Open(path, File::Mode::kCreateNew);
  }

  HRESULT Append(std::string_view bytes) {
    if (file_.IsOpen()) return file_.Write(bytes);
    text_bytes_ += bytes.size();
    if (text_bytes_ > kMaxParameterBytes) return Fail(E_INVALIDARG, "The parameters of the request are too long.");
    text_->append(bytes);
    return S_OK;
  }

  void ParseForm() {
    const auto decode = [](std::string_view text) { return PercentDecode(ReplaceAll(text, "+", " ")); };
    for (const std::string& field : DelimitedList(form_, '&')) {
      const size_t equals = field.find('=');
      if (equals == std::string::npos) continue;
      request_.parameters[decode(field.substr(0, equals))] = decode(field.substr(equals + 1));
    }
  }

  const FileSystemPath& spool_;
  Request& request_;
  HRESULT outcome_ = S_OK;
  std::string form_;
  std::string* text_ = &form_;
  size_t text_bytes_ = 0;
  TempFolder folder_;
  File file_;
  int file_count_ = 0;
};

void ReadHead(const httplib::Request& in, Request& request) {
  request.is_post = in.method == "POST";
  for (std::string& segment : Split(in.path, '/')) {
    if (!segment.empty()) request.segments.push_back(std::move(segment));
  }
  for (const auto& [name, value] : in.params) request.parameters[name] = value;
  request.caller.referer = in.get_header_value("Referer");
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

// The library has no way to end idle connections, and would wait for each to time out.
void ShutDownConnections(int port) {
  std::vector<FileSystemPath> descriptors;
  IgnoreFailure(FileSystemPath("/proc/self/fd").List(descriptors));
  for (const FileSystemPath& entry : descriptors) {
    const auto descriptor = static_cast<int>(ParseInteger(entry.FileName()).value_or(-1));
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port) {
      shutdown(descriptor, SHUT_RDWR);
    }
  }
}

}  // namespace

class HttpServer::Listener : public httplib::Server {
 public:
  Listener() {
    new_task_queue = [] { return new ThreadPerConnection; };
    set_tcp_nodelay(true);
    set_keep_alive_max_count(std::numeric_limits<int>::max());
    set_read_timeout(kTransferTimeoutSeconds);
    set_write_timeout(kTransferTimeoutSeconds);
    // The library's own options would let a second server share the port.
    set_socket_options([](int socket) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Get(".*", [this](const auto& in, auto& out) { Serve(in, nullptr, out); });
    Post(".*", [this](const auto& in, auto& out, const auto& content) { Serve(in, &content, out); });
    set_error_handler(httplib::Server::Handler([](const auto&, httplib::Response& out) {
      if (out.body.empty()) WriteError(out.status, "The request is malformed.", out);
    }));
  }

  HRESULT Bind(int wanted_port) {
    constexpr const char* kLoopback = "127.0.0.1";
    port = wanted_port == 0 ? bind_to_any_port(kLoopback) : bind_to_port(kLoopback, wanted_port) ? wanted_port : -1;
    if (port < 0) return Fail(E_FAIL, "Cannot listen on port {}: it may be in use.", wanted_port);
    ::listen(svr_sock_, SOMAXCONN);  // The library's queue of five overflows when workers start together.
    return S_OK;
  }

  int port = 0;
  FileSystemPath spool;
  HttpServer::Handler handler;
  std::thread thread;

 private:
  void Serve(const httplib::Request& in, const httplib::ContentReader* content, httplib::Response& out) const {
    // The library applies the request's ranges to any answer, so they are put back only for a file.
    httplib::Ranges& applied_ranges = const_cast<httplib::Request&>(in).ranges;
    httplib::Ranges ranges = std::exchange(applied_ranges, {});
    ClearErrorInfo();
    const HRESULT hr = CatchExceptions([&] {
      Request request;
      BodyReader body(spool, request);
      ReadHead(in, request);
      if (content) RETURN_IF_FAILED(body.Read(in, *content));
      RETURN_IF_FAILED(RefuseEncodedSlash(in));
      request.caller.token = TokenOf(in, request);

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
    if (HttpStatus(hr) == kInternalError) kLog.LogErrorInfo(in.path, hr);
    WriteError(HttpStatus(hr), DescribeFailure(hr), out);
  }
};

HttpServer::HttpServer() : listener_(std::make_unique<Listener>()) {}

HttpServer::~HttpServer() { Stop(); }

HRESULT HttpServer::Bind(int port) { return listener_->Bind(port); }

int HttpServer::Port() const { return listener_->port; }

void HttpServer::Start(const FileSystemPath& spool, Handler handler) {
  listener_->spool = spool;
  listener_->handler = std::move(handler);
  listener_->thread = std::thread([this] { listener_->listen_after_bind(); });
  while (!listener_->is_running()) std::this_thread::yield();  // Until then, stopping would have no effect.
}

void HttpServer::Stop() {
  if (!listener_->thread.joinable()) return;
  listener_->stop();
  ShutDownConnections(listener_->port);
  listener_->thread.join();
}

}  // namespace zandrel::server
