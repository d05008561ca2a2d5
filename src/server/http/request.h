#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {

// Failures that have an HTTP status of their own, besides the general ones.
inline constexpr HRESULT kNotSignedIn{0x800704DC};
inline constexpr HRESULT kServiceStopped{0x80070426};
inline constexpr HRESULT kPostRequired{0x800710DD};
inline constexpr HRESULT kTooLarge{0x800700DF};

// Who made a request. Without a good token the name is empty.
struct Caller {
  std::string name;
  bool is_administrator = false;
  std::string token;
  std::string referer;
  std::vector<std::string> groups;  // The IDs of the portal groups that the caller belongs to.

  HRESULT RequireSignedIn() const;
  HRESULT RequireAdministrator() const { return RequireRightsOf({}); }
  // Succeeds for `owner` and for administrators.
  HRESULT RequireRightsOf(std::string_view owner) const;
};

// A file of a multipart body. It is deleted with the request unless a handler moves it away.
struct UploadedFile {
  std::string name;  // As the sender gave it, but always one plain name.
  FileSystemPath path;
};

struct Request {
  template <class T>
  using ByName = std::map<std::string, T, LessNoCase>;

  bool is_post = false;
  std::vector<std::string> segments;  // Of the path, decoded.
  ByName<std::string> captures;       // What the route's placeholders matched.
  ByName<std::string> parameters;     // From the query and the body.
  ByName<UploadedFile> files;
  Caller caller;
  // Whether the caller has closed its connection, and so will read no answer: for a handler that waits long.
  std::function<bool()> caller_gone = [] { return false; };

  // Both are empty when absent.
  std::string Capture(std::string_view name) const;
  std::string Parameter(std::string_view name) const;
  bool Flag(std::string_view name) const;

  // E_INVALIDARG when the parameter is absent, empty or malformed.
  HRESULT Require(std::string_view name, std::string& text) const;
  HRESULT Require(std::string_view name, JsonObject& object) const;
  HRESULT Require(std::string_view name, UploadedFile& file) const;
  // Numbers separated by commas: none when the parameter is absent or empty, E_INVALIDARG for anything that is not a
  // finite number.
  HRESULT Numbers(std::string_view name, std::vector<double>& numbers) const;
};

// What a handler answers: one of JSON, bytes and a file. Left alone, it says that the operation succeeded.
struct Response {
  JsonObject json{{"success", true}};
  std::optional<std::string> bytes;
  FileSystemPath file;
  std::string file_name;
  std::string content_type = "application/octet-stream";
  std::string content_encoding;  // Of `bytes`, when they are compressed already.

  HRESULT Send(JsonObject answer);
  HRESULT SendBytes(std::string content, std::string type);
  // E_FILENOTFOUND when there is no such file. Without `name` it goes under its own.
  HRESULT SendFile(const FileSystemPath& path, std::string name = {});
  // The file at a path that the request gave, which cannot lead out of `folder`.
  HRESULT SendFileBelow(const FileSystemPath& folder, std::string_view relative);
};

// Moves an uploaded file to `folder`/`subfolder`/its name. `subfolder` came with the request, and may be empty.
HRESULT KeepUploadedFile(const UploadedFile& file, const FileSystemPath& folder, std::string_view subfolder = {});

}  // namespace zandrel::server
