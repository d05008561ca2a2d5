#include "server/jobs/input_paths.h"

#include <algorithm>

#include "platform/framework/text/text.h"
#include "server/server_context.h"

namespace zandrel::server {
namespace {

bool HasParentStep(std::string_view text) {
  for (const std::string& step : Split(ReplaceAll(text, "\\", "/"), '/')) {
    if (Trim(step) == "..") return true;
  }
  return false;
}

bool IsInside(const FileSystemPath& path, const UserDataFolders& folders) {
  const FileSystemPath absolute = path.Absolute();
  if (folders.is_others && folders.is_others(absolute)) return false;
  return std::ranges::any_of(folders.open, [&](const FileSystemPath& folder) { return absolute.IsWithin(folder); });
}

// The steps of `path` below `folder`; none for the folder itself. Only for a path within it.
std::vector<std::string> StepsBelow(const FileSystemPath& path, const FileSystemPath& folder) {
  const std::string below = path.Absolute().Text().substr(folder.Absolute().Text().size());
  std::vector<std::string> steps;
  for (std::string& step : Split(below, '/')) {
    if (!step.empty()) steps.push_back(std::move(step));
  }
  return steps;
}

// False for the first text that names a path outside the folders, at any depth of JSON.
bool TextIsAllowed(std::string_view text, const UserDataFolders& folders, int depth = 0) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || depth > 50) return true;
  if ((trimmed.starts_with('{') || trimmed.starts_with('['))) {
    JsonValue json;
    if (SUCCEEDED(JsonValue::Parse(trimmed, json))) {
      if (json.IsString()) return TextIsAllowed(json.Text(), folders, depth + 1);
      bool allowed = true;
      const auto visit = [&](const JsonValue& value, auto& self) -> void {
        if (!allowed) return;
        if (value.IsString()) {
          allowed = TextIsAllowed(value.Text(), folders, depth + 1);
        } else {
          for (const JsonValue& element : value.Elements()) self(element, self);
          for (const JsonMember& member : value.Members()) self(member.value, self);
        }
      };
      visit(json, visit);
      return allowed;
    }
  }
  std::string path = trimmed;
  if (StartsWithNoCase(path, "file:")) {
    path = path.substr(5);
    if (path.starts_with("//")) path = path.substr(2);
    if (!path.starts_with('/')) return false;
  }
  const bool is_path = path.starts_with('/') || path.starts_with('\\') || path.starts_with('~') ||
                       (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
  if (!is_path) {
    if (Contains(path, "://")) return true;
    if (HasParentStep(path)) return false;
    // A relative path is read from the server's own folder, which is not the user's to read.
    const FileSystemPath relative(path);
    return !relative.Exists() || IsInside(relative, folders);
  }
  if (path.starts_with('~') || path.starts_with('\\') || path[1] == ':') return false;
  return IsInside(FileSystemPath(path), folders);
}

}  // namespace

bool IsJobFolderOf(ServerContext& server, const std::vector<std::string>& steps, const std::string& user) {
  if (steps.size() < 2 || user.empty()) return false;
  Job job;
  const PreservedErrorInfo earlier;
  return SUCCEEDED(server.jobs.Get(steps[1], job)) && job.owner == user;
}

HRESULT GetUserDataFolders(ServerContext& server, const std::string& user, UserDataFolders& folders) {
  folders.open = {server.site.DirectoriesFolder().Absolute()};
  JsonArray items;
  RETURN_IF_FAILED(server.data_stores.List("/fileShares", WithSecrets::kNo, items));
  for (const JsonValue& item : items) {
    const std::string path = item["info"]["path"].Text();
    if (!path.empty() && FileSystemPath(path).IsAbsolute()) folders.open.push_back(FileSystemPath(path).Absolute());
  }
  const FileSystemPath jobs = server.site.Folder(kJobsDirectory).Absolute();
  const FileSystemPath stores = (server.site.Folder(kInputDirectory) / "rasterstore").Absolute();
  folders.is_others = [&server, user, jobs, stores](const FileSystemPath& path) {
    if (path.IsWithin(jobs)) return !IsJobFolderOf(server, StepsBelow(path, jobs), user);
    if (path.IsWithin(stores)) {
      const std::vector<std::string> steps = StepsBelow(path, stores);
      return steps.empty() || steps.front() != user;
    }
    return false;
  };
  return S_OK;
}

HRESULT CheckInputPaths(const JobOrder& order, const UserDataFolders& folders) {
  const auto refuse = [](std::string_view parameter) {
    return Fail(E_ACCESSDENIED,
                "The {} names a file outside the server's data folders, or another user's, which it may not read.",
                parameter);
  };
  for (const JsonMember& member : order.named_inputs) {
    if (!TextIsAllowed(member.value.IsString() ? member.value.Text() : member.value.ToString(), folders)) {
      return refuse(member.name);
    }
  }
  for (size_t index = 0; index < order.inputs.Size(); ++index) {
    const JsonValue& value = order.inputs[index];
    if (!TextIsAllowed(value.IsString() ? value.Text() : value.ToString(), folders)) {
      return refuse(fmt::format("input {}", index + 1));
    }
  }
  return S_OK;
}

}  // namespace zandrel::server
