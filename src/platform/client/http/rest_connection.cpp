/*
 * Sends HTTP requests for an identity and turns their answers into JSON, bytes or files. All the
 * public calls end in Send, which follows redirects, consults the guard and decides whether a
 * request is still signed; SendSigned adds a token and renews it once, and SendWith sets the
 * headers. Range requests pass through SendRange, which checks and trims what the server streams.
 * Nothing here changes the connection itself, so the state of a request lives in its HttpRequest
 * and in local variables.
 */
#include "platform/client/http/rest_connection.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

constexpr int kMaxRedirects = 10;

enum HttpStatus {
  kMovedPermanently = 301,
  kFound = 302,
  kSeeOther = 303,
  kTemporaryRedirect = 307,
  kPermanentRedirect = 308,
  kBadRequest = 400,
  kUnauthorized = 401,
  kForbidden = 403,
  kNotFound = 404,
  kConflict = 409,
  kInsufficientStorage = 507,  // The server cannot record what the request asks it to.
};

// Takes an HTTP status or the code inside an error document, since both use the same numbers. A
// code without a case of its own, such as 500, becomes E_FAIL.
HRESULT FailureOf(int status) {
  switch (status) {
    case kBadRequest:
      return E_INVALIDARG;
    case kUnauthorized:
    case kForbidden:
      return E_ACCESSDENIED;
    case kNotFound:
      return E_FILENOTFOUND;
    case kConflict:
      return E_ALREADYEXISTS;
    case kInsufficientStorage:
      return E_DISKFULL;
    default:
      return E_FAIL;
  }
}

// 307 and 308 require the same method and body at the new address, whereas the other redirects are
// followed here with a plain GET.
bool RepeatsBody(int status) { return status == kTemporaryRedirect || status == kPermanentRedirect; }
bool IsRedirect(int status) {
  return status == kMovedPermanently || status == kFound || status == kSeeOther || RepeatsBody(status);
}

// The code in the document wins over the HTTP status: an answer of status 200 whose document says
// 404 fails as E_FILENOTFOUND. The status serves only when the document has no readable code.
HRESULT FailFromErrorDocument(const JsonValue& error, int status) {
  const std::string message = error["message"].Text();
  const int code = error["code"].AsInt().value_or(status);
  return message.empty() ? Fail(FailureOf(code), "The server reports error {}.", code)
                         : Fail(FailureOf(code), "{}", message);
}

HRESULT FailFromStatus(std::string_view url, const Response& response) {
  JsonObject body;
  // A server's own message tells more than the status line, so the body is tried first. A body
  // that is not JSON, such as an HTML page, falls through to the status.
  if (SUCCEEDED(JsonObject::Parse(response.data, body)) && body["error"].AsObject()) {
    return FailFromErrorDocument(body["error"], response.status_code);
  }
  return Fail(FailureOf(response.status_code), "{} answers with status {} {}.", UrlWithoutSecrets(url),
              response.status_code, response.status_description);
}

// Turns `request` into the one that a redirect asks for.
HRESULT Redirect(const Response& response, HttpRequest& request) {
  // Location may be relative, so it is resolved against the URL that was just asked, not the first
  // one of the chain.
  std::string target = ResolveUrl(request.url, response.Header("Location"));
  if (!IsUrl(target)) return Fail(E_FAIL, "{} redirects to no usable address.", UrlWithoutSecrets(request.url));

  if (request.method == HttpMethod::kPost && RepeatsBody(response.status_code)) {
    // A form may hold a token or a password.
    if (!IsSameOrigin(request.url, target)) {
      return Fail(E_ACCESSDENIED, "{} redirects a form to another server.", UrlWithoutSecrets(request.url));
    }
  } else {
    // The target is taken as complete, with its own query, so the old parameters are dropped. A
    // POST answered with 303 thus goes on as a GET without its form.
    request.method = HttpMethod::kGet;
    request.parameters.clear();
    request.form = {};
  }
  request.url = std::move(target);
  return S_OK;
}

RequestParameters AskingForJson(RequestParameters parameters) {
  // A caller's own "f" is kept whatever its value, and a second one is never added.
  if (std::ranges::count(parameters, "f", &RequestParameters::value_type::first) == 0) {
    parameters.emplace(parameters.begin(), "f", "json");
  }
  return parameters;
}

}  // namespace

HRESULT RestConnection::Get(std::string_view url, JsonObject& reply, RequestParameters parameters) const {
  return RequestJson({.url = std::string(url), .parameters = AskingForJson(std::move(parameters))}, reply);
}

HRESULT RestConnection::Post(std::string_view url, RequestParameters parameters, JsonObject& reply) const {
  return RequestJson(
      {.method = HttpMethod::kPost, .url = std::string(url), .parameters = AskingForJson(std::move(parameters))},
      reply);
}

HRESULT RestConnection::Post(std::string_view url, RequestParameters parameters) const {
  JsonObject reply;
  return Post(url, std::move(parameters), reply);
}

HRESULT RestConnection::PostMultipart(std::string_view url, MultipartForm form, JsonObject& reply) const {
  if (std::ranges::count(form.parts, "f", &MultipartForm::Part::name) == 0) {
    form.parts.insert(form.parts.begin(), {"f", "json"});
  }
  return RequestJson({.method = HttpMethod::kPost, .url = std::string(url), .form = std::move(form)}, reply);
}

HRESULT RestConnection::GetBytes(std::string_view url, std::string& bytes, RequestParameters parameters) const {
  Response response;
  RETURN_IF_FAILED(Send({.url = std::string(url), .parameters = std::move(parameters)}, response));
  bytes = std::move(response.data);
  return S_OK;
}

HRESULT RestConnection::Download(std::string_view url, const FileSystemPath& file) const {
  RequestParameters headers;
  return Download(url, file, headers);
}

HRESULT RestConnection::Download(std::string_view url, const FileSystemPath& file, RequestParameters& headers) const {
  ReplacementFile target;
  // The target is opened before anything is sent, so a path that cannot be written costs no
  // request. Commit comes only after Send has succeeded; a failure on the way returns before it.
  RETURN_IF_FAILED(target.Open(file));
  Response response;
  RETURN_IF_FAILED(
      Send({.url = std::string(url), .sink = [&](std::string_view bytes) { return target.Contents().Write(bytes); }},
           response));
  RETURN_IF_FAILED(target.Commit());
  headers = std::move(response.headers);
  return S_OK;
}

// Passes exactly the bytes of the range to `sink`, in order and in pieces of whatever size
// arrives. The sink may already have had some bytes when this fails, so callers must hold them
// back until it returns success, as GetRange and DownloadRange do.
HRESULT RestConnection::SendRange(std::string_view url, ByteRange range,
                                  const std::function<HRESULT(std::string_view)>& sink) const {
  if (range.offset < 0 || range.length < 0) {
    return Fail(E_INVALIDARG, "{} bytes from {} on is no range.", range.length, range.offset);
  }
  // No header can express an empty range: offset 100 and length 0 would ask for "bytes=100-99".
  if (range.length == 0) return S_OK;
  constexpr int kPartialContent = 206;
  int64_t skip = 0;  // A server that ignores the range sends the whole, of which only the range is taken.
  int64_t received = 0;
  HttpRequest request{.url = std::string(url)};
  // The last position is inclusive: offset 100 and length 50 ask for "bytes=100-149".
  request.headers.emplace_back("Range", fmt::format("bytes={}-{}", range.offset, range.offset + range.length - 1));
  request.on_head = [&](const Response& head) -> HRESULT {
    const std::string content_range = head.Header("Content-Range");
    // Neither status 206 nor a Content-Range means that the whole content follows, so everything
    // before the offset has to be skipped. A 206 without Content-Range fails in the next branch,
    // as nothing shows which bytes it carries.
    if (head.status_code != kPartialContent && content_range.empty()) {
      skip = range.offset;
    } else if (!content_range.starts_with(fmt::format("bytes {}-", range.offset))) {
      return Fail(E_FAIL, "{} answers with other bytes than those asked for.", UrlWithoutSecrets(url));
    } else {
      skip = 0;
    }
    // Send may make several attempts, after a redirect or a renewed token, so each head starts the
    // count afresh.
    received = 0;
    return S_OK;
  };
  request.sink = [&](std::string_view bytes) -> HRESULT {
    // Take offset 100, length 50 and a whole answer in pieces of 80. The first piece is dropped
    // and leaves skip at 20; the second loses 20 bytes and hands on 50 of the remaining 60; the
    // third finds nothing wanted.
    const int64_t dropped = std::min<int64_t>(skip, static_cast<int64_t>(bytes.size()));
    bytes.remove_prefix(static_cast<size_t>(dropped));
    skip -= dropped;
    const int64_t wanted = std::min<int64_t>(range.length - received, static_cast<int64_t>(bytes.size()));
    // Bytes beyond the range are ignored with success, because a server that sends the whole
    // content is no failure.
    if (wanted <= 0) return S_OK;
    received += wanted;
    return sink(bytes.substr(0, static_cast<size_t>(wanted)));
  };
  Response response;
  RETURN_IF_FAILED(Send(std::move(request), response));
  // Catches an answer that ends early, for instance when the range reaches past the end of the
  // content.
  if (received != range.length) {
    return Fail(E_FAIL, "{} gave {} of the {} bytes from {} on.", UrlWithoutSecrets(url), received, range.length,
                range.offset);
  }
  return S_OK;
}

HRESULT RestConnection::GetRange(std::string_view url, ByteRange range, std::string& bytes) const {
  // Gathered apart from `bytes`, so that the caller's string stays as it was when the range fails
  // halfway.
  std::string received;
  RETURN_IF_FAILED(SendRange(url, range, [&](std::string_view part) {
    received += part;
    return S_OK;
  }));
  bytes = std::move(received);
  return S_OK;
}

HRESULT RestConnection::DownloadRange(std::string_view url, ByteRange range, const FileSystemPath& file) const {
  ReplacementFile target;
  RETURN_IF_FAILED(target.Open(file));
  RETURN_IF_FAILED(SendRange(url, range, [&](std::string_view part) { return target.Contents().Write(part); }));
  return target.Commit();
}

int RestConnection::DownloadMany(const std::vector<RangeRequest>& requests, DownloadManyCallback& callback) const {
  bool all = true;
  for (const RangeRequest& request : requests) {
    HRESULT hr = callback.OnStart(request);
    // A failure from OnStart skips the fetch and counts against the batch, but the loop goes on.
    // An empty path selects memory, and Finish is called only for a request that succeeded.
    if (SUCCEEDED(hr) && request.file.IsEmpty()) {
      std::string bytes;
      hr = GetRange(request.url, request.range, bytes);
      if (SUCCEEDED(hr)) hr = callback.Finish(request, std::string_view(bytes));
    } else if (SUCCEEDED(hr)) {
      hr = DownloadRange(request.url, request.range, request.file);
      if (SUCCEEDED(hr)) hr = callback.Finish(request, request.file);
    }
    all = all && SUCCEEDED(hr);
  }
  callback.OnCompleteDownloadMany();
  return all ? 1 : 0;
}

HRESULT RestConnection::RequestJson(HttpRequest request, JsonObject& reply) const {
  // Kept for the message below, since the request is moved into Send.
  const std::string url = request.url;
  Response response;
  RETURN_IF_FAILED(Send(std::move(request), response));

  JsonObject body;
  if (FAILED(JsonObject::Parse(response.data, body))) {
    return Fail(E_FAIL, "The answer of {} is not a JSON object.", UrlWithoutSecrets(url));
  }
  // Send has already turned error statuses into failures; this catches an error document that came
  // with a successful one. `reply` is left alone in either case.
  if (body["error"].AsObject()) return FailFromErrorDocument(body["error"], response.status_code);
  reply = std::move(body);
  return S_OK;
}

HRESULT RestConnection::Send(HttpRequest request, Response& response) const {
  request.timeout = timeout_;
  // The origin that the identity's rights are tied to; request.url changes with each redirect.
  const std::string first_url = request.url;
  // Once another server has had a say in where the request goes, it goes there without the user's rights.
  bool is_signed = identity_ != nullptr;

  // The first round is the request itself, so 10 redirects allow 11 rounds. A further redirect in
  // the last round ends in the failure below.
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    if (guard_) RETURN_IF_FAILED(guard_(request.url));
    // The flag never turns true again: when server A redirects to B and B back to A, the third
    // request is unsigned although its origin matches.
    is_signed = is_signed && IsSameOrigin(request.url, first_url);
    RETURN_IF_FAILED(is_signed ? SendSigned(request, response) : SendWith({}, request, response));

    if (response.IsSuccess()) return S_OK;
    if (!auto_redirect_ || !IsRedirect(response.status_code)) return FailFromStatus(request.url, response);
    RETURN_IF_FAILED(Redirect(response, request));
  }
  return Fail(E_FAIL, "{} redirects more than {} times.", UrlWithoutSecrets(first_url), kMaxRedirects);
}

// Success here means only that an answer came, whatever its status; Send judges that. One renewal
// at most is tried, so a server that refuses the new token too cannot cause a loop.
HRESULT RestConnection::SendSigned(HttpRequest& request, Response& response) const {
  AccessToken token;
  RETURN_IF_FAILED(identity_->GetToken(request.url, token));
  RETURN_IF_FAILED(SendWith(token, request, response));
  // An empty token means that the request went out without one, so there is nothing to renew.
  if (response.status_code != kUnauthorized || token.token.empty() || !identity_->Renew(token)) return S_OK;

  RETURN_IF_FAILED(identity_->GetToken(request.url, token));
  return SendWith(token, request, response);
}

HRESULT RestConnection::SendWith(const AccessToken& token, HttpRequest& request, Response& response) const {
  // The caller's own headers stay; those of an identity are set anew for each attempt.
  std::erase_if(request.headers, [](const auto& header) {
    return EqualsNoCase(header.first, "Authorization") || EqualsNoCase(header.first, "Referer");
  });
  if (!token.token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token.token);
  if (!token.referer.empty()) request.headers.emplace_back("Referer", token.referer);
  return SendHttpRequest(request, response);
}

}  // namespace zandrel
