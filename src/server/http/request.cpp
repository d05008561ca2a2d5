/*
 * Gives handlers checked access to a request and records what they answer. Lookups go through maps
 * that ignore case, and the required ones turn a missing or malformed value into an error that
 * names the parameter. The response's methods fill in its fields and return an HRESULT, so a
 * handler can end with a call to one of them. An uploaded file that is to be kept is moved to its
 * folder here too.
 */
#include "server/http/request.h"

#include <cmath>

namespace zandrel::server {
namespace {

std::string TextOf(const Request::ByName<std::string>& texts, std::string_view name) {
  const auto found = texts.find(name);
  return found == texts.end() ? std::string() : found->second;
}

}  // namespace

HRESULT Caller::RequireSignedIn() const {
  if (!name.empty()) return S_OK;
  if (token.empty()) return Fail(kNotSignedIn, "A token is required. Sign in first.");
  return Fail(kNotSignedIn, "The token is not valid, or no longer. Sign out, and sign in again.");
}

HRESULT Caller::RequireRightsOf(std::string_view owner) const {
  RETURN_IF_FAILED(RequireSignedIn());
  // The name is not empty here, so an empty `owner`, as `RequireAdministrator` passes it, matches
  // no caller and leaves only administrators.
  if (is_administrator || EqualsNoCase(name, owner)) return S_OK;
  return Fail(E_ACCESSDENIED, "User '{}' has no right to this resource.", name);
}

std::string Request::Capture(std::string_view name) const { return TextOf(captures, name); }

std::string Request::Parameter(std::string_view name) const { return TextOf(parameters, name); }

bool Request::Flag(std::string_view name) const {
  const std::string text = Parameter(name);
  return EqualsNoCase(text, "true") || text == "-1";
}

HRESULT Request::Require(std::string_view name, std::string& text) const {
  text = Parameter(name);
  return text.empty() ? Fail(E_INVALIDARG, "The parameter '{}' is required.", name) : S_OK;
}

// "1, 2.5" gives 1 and 2.5, as blanks around each part are trimmed. After a failure, `numbers`
// still holds the parts before the bad one.
HRESULT Request::Numbers(std::string_view name, std::vector<double>& numbers) const {
  numbers.clear();
  const std::string text = Trim(Parameter(name));
  if (text.empty()) return S_OK;
  for (const std::string& part : Split(text, ',')) {
    const std::optional<double> number = JsonValue(Trim(part)).AsDouble();
    if (!number || !std::isfinite(*number)) {
      return Fail(E_INVALIDARG, "The {} must be numbers separated by commas.", name);
    }
    numbers.push_back(*number);
  }
  return S_OK;
}

HRESULT Request::Require(std::string_view name, JsonObject& object) const {
  std::string text;
  RETURN_IF_FAILED(Require(name, text));
  if (FAILED(JsonObject::Parse(text, object))) {
    return Fail(E_INVALIDARG, "The parameter '{}' must be a JSON object.", name);
  }
  return S_OK;
}

HRESULT Request::Require(std::string_view name, UploadedFile& file) const {
  const auto found = files.find(name);
  if (found == files.end()) return Fail(E_INVALIDARG, "The file part '{}' is required.", name);
  file = found->second;
  return S_OK;
}

HRESULT Response::Send(JsonObject answer) {
  json = std::move(answer);
  return S_OK;
}

HRESULT Response::SendBytes(std::string content, std::string type) {
  bytes = std::move(content);
  content_type = std::move(type);
  return S_OK;
}

HRESULT Response::SendFile(const FileSystemPath& path, std::string name) {
  // Set before the check, since the error message names the file by it.
  file_name = name.empty() ? path.FileName() : std::move(name);
  if (!path.IsFile()) return Fail(E_FILENOTFOUND, "There is no file '{}'.", file_name);
  file = path;
  return S_OK;
}

HRESULT Response::SendFileBelow(const FileSystemPath& folder, std::string_view relative) {
  FileSystemPath path;
  RETURN_IF_FAILED(folder.Descendant(relative, path));
  return SendFile(path);
}

HRESULT KeepUploadedFile(const UploadedFile& file, const FileSystemPath& folder, std::string_view subfolder) {
  FileSystemPath parent = folder;
  // The sender may write "/a/b/", which becomes "a/b"; "/" alone counts as no subfolder.
  if (const std::string relative = Trim(subfolder, "/"); !relative.empty()) {
    RETURN_IF_FAILED(folder.Descendant(relative, parent));
  }
  FileSystemPath target;
  RETURN_IF_FAILED(parent.Child(file.name, target));
  // Checked before any folder is created, so that this refusal leaves nothing behind on disk. An
  // existing file, though, is replaced.
  if (target.IsDirectory()) return Fail(E_ALREADYEXISTS, "'{}' is a folder.", file.name);
  RETURN_IF_FAILED(parent.CreateDirectories());
  return file.path.MoveTo(target, FileSystemPath::IfExists::kReplace);
}

}  // namespace zandrel::server
