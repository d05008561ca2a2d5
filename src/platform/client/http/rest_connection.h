#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/http/http.h"
#include "platform/client/http/identity.h"
#include "platform/framework/data/json.h"

namespace zandrel {

// Bytes `offset` to `offset + length - 1` of what a URL answers.
struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};

// One request of a batch: into `file` when it is given, else into memory.
struct RangeRequest {
  std::string url;
  ByteRange range;
  FileSystemPath file;
};

// Hears of each request of a batch as it ends. A failure that it returns counts as that request's failure.
class DownloadManyCallback {
 public:
  virtual ~DownloadManyCallback() = default;
  virtual HRESULT OnStart(const RangeRequest&) { return S_OK; }
  // A request into memory, with exactly its bytes.
  virtual HRESULT Finish(const RangeRequest& request, std::string_view bytes) = 0;
  // A request into a file, once the file is whole.
  virtual HRESULT Finish(const RangeRequest& request, const FileSystemPath& file) = 0;
  virtual void OnCompleteDownloadMany() {}
};

// Requests to a server or portal on behalf of one identity. Cheap to copy, and safe to share between threads.
//
// An error status, and an error document in an answer of any status, is a failure with the server's own message:
// E_ACCESSDENIED, E_FILENOTFOUND, E_INVALIDARG, E_ALREADYEXISTS or E_FAIL. No answer is E_CANNOTCONNECT or E_TIMEOUT.
class RestConnection {
 public:
  // Decides whether a URL may be fetched. Its failure becomes that of the request.
  using UrlGuard = std::function<HRESULT(std::string_view url)>;

  RestConnection() : RestConnection(CurrentUserIdentity()) {}
  // Null makes anonymous requests.
  explicit RestConnection(std::shared_ptr<Identity> identity) : identity_(std::move(identity)) {}

  void SetTimeout(Duration timeout) { timeout_ = timeout; }
  Duration Timeout() const { return timeout_; }
  void SetAutoRedirect(bool follow) { auto_redirect_ = follow; }
  // The guard sees the URL of each request and of each redirect before it is fetched.
  void SetUrlGuard(UrlGuard guard) { guard_ = std::move(guard); }

  // These three add "f=json" unless "f" is given, and expect a JSON object.
  HRESULT Get(std::string_view url, JsonObject& reply, RequestParameters parameters = {}) const;
  HRESULT Post(std::string_view url, RequestParameters parameters, JsonObject& reply) const;
  HRESULT PostMultipart(std::string_view url, MultipartForm form, JsonObject& reply) const;
  HRESULT Post(std::string_view url, RequestParameters parameters = {}) const;

  HRESULT GetBytes(std::string_view url, std::string& bytes, RequestParameters parameters = {}) const;
  // Streams into the file, which appears only when it is whole.
  HRESULT Download(std::string_view url, const FileSystemPath& file) const;
  // The same, with the headers of the answer that gave the file.
  HRESULT Download(std::string_view url, const FileSystemPath& file, RequestParameters& headers) const;

  // Exactly the bytes of the range, or a failure: an answer that holds fewer, or other, bytes is E_FAIL. A range of no
  // bytes asks nothing.
  HRESULT GetRange(std::string_view url, ByteRange range, std::string& bytes) const;
  HRESULT DownloadRange(std::string_view url, ByteRange range, const FileSystemPath& file) const;
  // Every request in turn, each going on after one has failed. 1 when all succeed, also when there are none, else 0.
  // A failed request leaves no file.
  int DownloadMany(const std::vector<RangeRequest>& requests, DownloadManyCallback& callback) const;

 private:
  HRESULT RequestJson(HttpRequest request, JsonObject& reply) const;
  HRESULT Send(HttpRequest request, Response& response) const;
  HRESULT SendSigned(HttpRequest& request, Response& response) const;
  HRESULT SendWith(const AccessToken& token, HttpRequest& request, Response& response) const;
  HRESULT SendRange(std::string_view url, ByteRange range, const std::function<HRESULT(std::string_view)>& sink) const;

  std::shared_ptr<Identity> identity_;
  Duration timeout_ = HttpRequest().timeout;
  bool auto_redirect_ = true;
  UrlGuard guard_;
};

}  // namespace zandrel
