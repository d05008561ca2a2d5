/*
 * Carries one HTTP exchange at a time through libcurl and offers helpers to compare, resolve and
 * encode URLs. A request is checked first, then an `Exchange` borrows the calling thread's handle,
 * sets its options, runs the transfer and resets the handle. While the transfer runs, libcurl
 * calls back into the `Exchange`, which fills the response or feeds the request's sink. What a
 * callback returns decides whether the transfer goes on, and its failure becomes the result of the
 * call.
 */
#include "platform/client/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

constexpr long kConnectSeconds = 30;
constexpr long kTransferBufferBytes = 256L * 1024;
// Caps what is kept of an unsuccessful answer's body. Further pieces are received and dropped, so
// the exchange still ends normally.
constexpr size_t kMaxErrorBodyBytes = size_t{1} << 20;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// A handle keeps its connections open, so each thread reuses one.
CURL* ThreadHandle() {
  // Runs once for the process, before any handle is made. If it fails, each thread gets a null
  // handle, which `SendHttpRequest` reports as a failure.
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  thread_local const Owned<CURL, curl_easy_cleanup> handle(initialized == CURLE_OK ? curl_easy_init() : nullptr);
  return handle.get();
}

std::string EncodeParameters(const RequestParameters& parameters) {
  std::string text;
  for (const auto& [name, value] : parameters) {
    if (!text.empty()) text += '&';
    text += PercentEncode(name) + '=' + PercentEncode(value);
  }
  return text;
}

int EffectivePort(const Url& url) { return url.port != 0 ? url.port : url.scheme == "https" ? 443 : 80; }

class Exchange {
 public:
  // The request and the response are held by reference and must outlive the exchange.
  Exchange(CURL* handle, const HttpRequest& request, Response& response)
      : handle_(handle), request_(request), response_(response) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Clears the options, which point into this object, before the members they point to are
  // destroyed. The handle's open connections survive a reset.
  ~Exchange() { curl_easy_reset(handle_); }

  HRESULT Run() {
    SetTransport();
    SetUrl();
    RETURN_IF_FAILED(SetHeaders());
    if (request_.method == HttpMethod::kPost) RETURN_IF_FAILED(SetBody());
    if (request_.method == HttpMethod::kPut || request_.method == HttpMethod::kDelete) SetRawRequest();

    const CURLcode result = curl_easy_perform(handle_);
    // Comes before curl's own result: a callback that fails makes curl report a mere write error,
    // which would hide the real cause.
    RETURN_IF_FAILED(received_);
    if (result == CURLE_OK) return S_OK;
    return Fail(result == CURLE_OPERATION_TIMEDOUT ? E_TIMEOUT : E_CANNOTCONNECT, "The request to {} failed: {}.",
                UrlWithoutSecrets(request_.url), curl_easy_strerror(result));
  }

 private:
  void SetTransport() {
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is unsafe with several threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, "Zandrel");
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second this bounds silence, not the whole transfer: a
    // slow but steady download may last longer than the timeout. The option takes whole seconds
    // and 0 would switch the check off, so 500 ms becomes 1.
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, request_.timeout / std::chrono::seconds(1)));
    curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Receive<&Exchange::OnHeaderLine>);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Receive<&Exchange::OnBody>);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  }

  void SetUrl() {
    // Task and folder names have blanks, and users write them into URLs as they are.
    std::string url = ReplaceAll(request_.url, " ", "%20");
    if (request_.method == HttpMethod::kGet && !request_.parameters.empty()) {
      url += (Contains(url, "?") ? '&' : '?') + EncodeParameters(request_.parameters);
    }
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());

    const std::string host = ToLower(ParseUrl(url).value_or(Url()).host);
    // A proxy would look for these names on its own machine, so loopback requests bypass any that
    // is configured.
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
    // Another program may listen on the same port of ::1, and must not get the tokens of the one on 127.0.0.1.
    if (host == "localhost") curl_easy_setopt(handle_, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  }

  HRESULT SetHeaders() {
    // Without this an upload first waits for the server's leave to go on.
    headers_.reset(curl_slist_append(nullptr, "Expect:"));
    if (!headers_) return E_OUTOFMEMORY;
    for (const auto& [name, value] : request_.headers) {
      const std::string line = name + ": " + value;
      // A line break would end this header and turn the rest of the value into another one. The
      // message gives only the name, as the value may be secret.
      if (line.find_first_of("\r\n") != std::string::npos) {
        return Fail(E_INVALIDARG, "The header '{}' has more than one line.", name);
      }
      // Appending to a list that is not empty returns the same head, so `headers_` stays the
      // owner.
      if (!curl_slist_append(headers_.get(), line.c_str())) return E_OUTOFMEMORY;
    }
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_.get());
    return S_OK;
  }

  void SetRawRequest() {
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request_.method == HttpMethod::kPut ? "PUT" : "DELETE");
    if (request_.method == HttpMethod::kPut) {
      // The size must be set before the copy, which otherwise stops at the first zero byte of the
      // body.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, request_.body.c_str());
    }
  }

  // The first of these that is present becomes the body: the raw text, the form's parts, the
  // parameters. libcurl does not copy `CURLOPT_POSTFIELDS`, hence the text lives in the request or
  // in `body_` until the transfer ends.
  HRESULT SetBody() {
    if (!request_.body.empty()) {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request_.body.data());
      return S_OK;
    }
    if (request_.form.parts.empty()) {
      body_ = EncodeParameters(request_.parameters);
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body_.c_str());
      return S_OK;
    }
    form_.reset(curl_mime_init(handle_));
    for (const MultipartForm::Part& part : request_.form.parts) RETURN_IF_FAILED(AddPart(part));
    curl_easy_setopt(handle_, CURLOPT_MIMEPOST, form_.get());
    return S_OK;
  }

  HRESULT AddPart(const MultipartForm::Part& part) {
    curl_mimepart* added = curl_mime_addpart(form_.get());
    curl_mime_name(added, part.name.c_str());
    if (part.file.IsEmpty()) {
      return curl_mime_data(added, part.value.data(), part.value.size()) == CURLE_OK ? S_OK : E_OUTOFMEMORY;
    }
    if (!part.file.IsFile() || curl_mime_filedata(added, part.file.Native().c_str()) != CURLE_OK) {
      return Fail(E_FILENOTFOUND, "Cannot read '{}' to upload it.", part.file.Text());
    }
    // Adding a file also sets a file name, by which a receiver tells an upload from a plain value,
    // so it is taken off again.
    if (part.file_is_value) curl_mime_filename(added, nullptr);
    if (!part.content_type.empty()) curl_mime_type(added, part.content_type.c_str());
    return S_OK;
  }

  template <HRESULT (Exchange::*Take)(std::string_view)>
  static size_t Receive(char* bytes, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    // An exception must not pass through libcurl's C code, so it is caught here and kept as a
    // result. Returning fewer bytes than were offered makes libcurl stop.
    exchange.received_ = CatchExceptions([&] { return (exchange.*Take)({bytes, size * count}); });
    return FAILED(exchange.received_) ? 0 : size * count;
  }

  HRESULT OnHeaderLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 404 Not Found". An interim answer may have come before it.
      const std::string status = Trim(line.substr(std::min(line.find(' '), line.size())));
      // "404 Not Found" gives 404 and "Not Found"; "200" alone gives an empty description. A code
      // that is no number counts as 500.
      response_.status_code = static_cast<int>(ParseInteger(status.substr(0, 3)).value_or(500));
      response_.status_description = status.size() > 3 ? Trim(status.substr(3)) : "";
      // Drops the headers of an interim answer, so that only those of the last one remain.
      response_.headers.clear();
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      response_.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    return S_OK;
  }

  HRESULT OnBody(std::string_view bytes) {
    // The status line and headers have arrived before any body, so the response's head is complete
    // here.
    if (response_.IsSuccess() && request_.on_head && !head_seen_) {
      head_seen_ = true;
      RETURN_IF_FAILED(request_.on_head(response_));
    }
    if (response_.IsSuccess() && request_.sink) return request_.sink(bytes);
    if (response_.IsSuccess() || response_.data.size() < kMaxErrorBodyBytes) response_.data += bytes;
    return S_OK;
  }

  CURL* handle_;
  const HttpRequest& request_;
  Response& response_;
  std::string body_;
  Owned<curl_slist, curl_slist_free_all> headers_;
  Owned<curl_mime, curl_mime_free> form_;
  HRESULT received_ = S_OK;
  bool head_seen_ = false;
};

}  // namespace

std::string Response::Header(std::string_view name) const {
  const auto found =
      std::ranges::find_if(headers, [&](const auto& header) { return EqualsNoCase(header.first, name); });
  return found == headers.end() ? "" : found->second;
}

HRESULT SendHttpRequest(const HttpRequest& request, Response& response) {
  // A reused response keeps nothing from an earlier call; failing before an answer leaves its
  // status at 500.
  response = {};
  if (!IsUrl(request.url)) return Fail(E_INVALIDARG, "Only an http or https URL can be requested.");
  // Fails like a refused connection, with the same code and text, but without touching the
  // network.
  if (IsInjectedFault(FaultSite::kHttpCall, request.url)) {
    return Fail(E_CANNOTCONNECT, "The request to {} failed: {}.", UrlWithoutSecrets(request.url),
                curl_easy_strerror(CURLE_COULDNT_CONNECT));
  }
  CURL* handle = ThreadHandle();
  if (!handle) return Fail(E_FAIL, "The HTTP library cannot be started.");
  return Exchange(handle, request, response).Run();
}

bool IsSameHost(std::string_view host, std::string_view other_host) {
  const auto resolved = [](std::string_view name) { return EqualsNoCase(name, "localhost") ? "127.0.0.1" : name; };
  return EqualsNoCase(resolved(host), resolved(other_host));
}

// A URL that cannot be parsed has the same origin as none, not even itself.
bool IsSameOrigin(std::string_view url, std::string_view other_url) {
  const std::optional<Url> a = ParseUrl(url);
  const std::optional<Url> b = ParseUrl(other_url);
  return a && b && a->scheme == b->scheme && IsSameHost(a->host, b->host) && EffectivePort(*a) == EffectivePort(*b);
}

bool IsSameUrl(std::string_view url, std::string_view other_url) {
  // Decoding comes before the comparison, so "/Docs/%61/" and "/docs/a" are the same path.
  const auto path = [](std::string_view text) { return Trim(PercentDecode(ParseUrl(text).value_or(Url()).path), "/"); };
  return IsSameOrigin(url, other_url) && EqualsNoCase(path(url), path(other_url));
}

std::string ResolveUrl(const std::string& url, const std::string& location) {
  const Owned<CURLU, curl_url_cleanup> parts(curl_url());
  char* text = nullptr;
  if (location.empty() || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_set(parts.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_get(parts.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return "";
  }
  // libcurl allocated the text, so it is freed here once the returned string has its copy.
  const Owned<void, curl_free> owner(text);
  return text;
}

// Each name is encoded by itself so that the separators survive: "a\..\b" becomes "a/%2E%2E/b".
std::string EncodePath(std::string_view path) {
  std::vector<std::string> names = Split(ReplaceAll(path, "\\", "/"), '/');
  for (std::string& name : names) name = EncodeSegment(name);
  return Join(names, "/");
}

std::string EncodeSegment(std::string_view name) {
  // Left as they are, these two would be resolved before the request is sent.
  return name == "." || name == ".." ? ReplaceAll(name, ".", "%2E") : PercentEncode(name);
}

}  // namespace zandrel
