#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

inline constexpr HRESULT E_CANNOTCONNECT{0x80072EFD};
inline constexpr HRESULT E_TIMEOUT{0x80072EE2};

enum class HttpMethod { kGet, kPost, kPut, kDelete };

// Names with their values, in the order in which they are sent.
using RequestParameters = std::vector<std::pair<std::string, std::string>>;

// The body of an upload. Files are read while they are sent.
struct MultipartForm {
  struct Part {
    std::string name;
    std::string value;
    FileSystemPath file;
    std::string content_type;
    bool file_is_value = false;
  };
  std::vector<Part> parts;

  void AddValuePart(std::string name, std::string value) { parts.push_back({std::move(name), std::move(value)}); }
  // The receiver sees a value like any other, which here need not fit into memory.
  void AddValuePartFromFile(std::string name, FileSystemPath file) {
    parts.push_back({.name = std::move(name), .file = std::move(file), .file_is_value = true});
  }
  void AddFilePart(std::string name, FileSystemPath file, std::string content_type = "application/octet-stream") {
    parts.push_back({std::move(name), {}, std::move(file), std::move(content_type)});
  }
};

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  RequestParameters parameters;  // The query of a GET, the form of a POST.
  MultipartForm form;            // With any part, it is the body of a POST in place of the parameters.
  RequestParameters headers;
  // Sent as it is, in place of the parameters and the form, by a POST or a PUT; a header gives its content type.
  std::string body;
  Duration timeout = std::chrono::seconds(600);  // How long the server may stay silent.
  // Takes the body of a successful answer piece by piece, which then is not kept in the response.
  std::function<HRESULT(std::string_view bytes)> sink;
  // Sees the status and headers of a successful answer before the sink takes its first bytes.
  std::function<HRESULT(const struct Response& head)> on_head;
};

struct Response {
  int status_code = 500;
  std::string status_description;
  RequestParameters headers;
  std::string data;

  bool IsSuccess() const { return status_code >= 200 && status_code < 300; }
  // The name ignores case. Empty when there is no such header.
  std::string Header(std::string_view name) const;
};

// One exchange over HTTP or HTTPS, with certificates verified. Any answer is a success, and no redirect is followed.
// Each thread keeps its connections open between calls. A description never holds the query of the URL.
HRESULT SendHttpRequest(const HttpRequest& request, Response& response);

// "localhost" is 127.0.0.1, here and for every request.
bool IsSameHost(std::string_view host, std::string_view other_host);
// Whether scheme, host and port are the same.
bool IsSameOrigin(std::string_view url, std::string_view other_url);
// Whether the path is the same too, but for its case and a closing "/".
bool IsSameUrl(std::string_view url, std::string_view other_url);

// Where `location`, which may be relative, leads from `url`. Empty when it leads nowhere.
std::string ResolveUrl(const std::string& url, const std::string& location);

// For a name from outside that goes into a URL: as one segment, or as several with "/" between them.
std::string EncodeSegment(std::string_view name);
std::string EncodePath(std::string_view path);

}  // namespace zandrel
