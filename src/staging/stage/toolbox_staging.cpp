#include "staging/stage/toolbox_staging.h"

#include <map>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "staging/stage/document_data.h"

namespace zandrel::staging {
namespace {

// The data of one toolbox, each source once.
class ToolboxData {
 public:
  ToolboxData(const ToolboxStaging& staging, ServiceManifest& manifest) : staging_(staging), manifest_(manifest) {}

  HRESULT Stage(JsonObject& defaults) {
    for (const JsonMember& member : defaults.Clone()) {
      FileSystemPath path;
      const ToolboxValueKind kind = ClassifyToolboxValue(member.value, staging_.source.Parent(), path);
      if (kind == ToolboxValueKind::kConnectionString) {
        // The task reaches the database as before; only its password travels encrypted.
        defaults.Set(member.name, AddDatabase(member.value.Text()));
      } else if (kind == ToolboxValueKind::kPath) {
        std::string value;
        RETURN_IF_FAILED(StagePath(path, value));
        defaults.Set(member.name, value);
      }
    }
    return S_OK;
  }

 private:
  HRESULT StagePath(const FileSystemPath& source, std::string& value) {
    if (const auto known = values_.find(source.Text()); known != values_.end()) {
      value = known->second;
      return S_OK;
    }
    const bool stays = staging_.by_reference || DataStoreHelper::Get().IsRegistered({.path = source});
    FileElement element{{.id = NewElementId(), .name = source.FileName(), .catalog_path = source.Text()}};
    element.in_package_name = element.name;
    if (stays) {
      value = source.Text();
    } else {
      FileSystemPath copy;
      RETURN_IF_FAILED(Copy(source, copy));
      value = copy.FileName();
      element.relative_path = copy.Text().substr(staging_.staging_folder.Text().size() + 1);
      element.in_package_name = copy.FileName();
      element.not_staged = false;
    }
    (source.IsDirectory() ? manifest_.folders : manifest_.files).push_back(std::move(element));
    values_.emplace(source.Text(), value);
    return S_OK;
  }

  // A shapefile takes the files of its base name along.
  HRESULT Copy(const FileSystemPath& source, FileSystemPath& copy) {
    const FileSystemPath folder = staging_.staged.Parent();
    RETURN_IF_FAILED(folder.CreateDirectories());
    std::string base = source.BaseName();
    const std::string extension = source.Extension();
    for (int n = 1; (folder / (base + extension)).Exists() || taken_.contains(ToLower(base)); ++n) {
      base = fmt::format("{}_{}", source.BaseName(), n);
    }
    taken_.insert(ToLower(base));
    copy = folder / (base + extension);
    if (source.IsDirectory()) return CopyFolder(source, copy);
    if (!source.HasExtension(".shp")) return source.CopyTo(copy, FileSystemPath::IfExists::kFail);
    std::vector<FileSystemPath> siblings;
    RETURN_IF_FAILED(source.Parent().List(siblings, source.BaseName() + ".*"));
    for (const FileSystemPath& sibling : siblings) {
      if (sibling.BaseName() != source.BaseName() || !sibling.IsFile()) continue;
      RETURN_IF_FAILED(sibling.CopyTo(folder / (base + sibling.Extension()), FileSystemPath::IfExists::kFail));
    }
    return S_OK;
  }

  static HRESULT CopyFolder(const FileSystemPath& source, const FileSystemPath& copy) {
    std::vector<FileSystemPath> files;
    RETURN_IF_FAILED(source.ListFilesRecursively(files));
    RETURN_IF_FAILED(copy.CreateDirectories());
    for (const FileSystemPath& file : files) {
      if (file.HasExtension(".lock")) continue;
      FileSystemPath target;
      RETURN_IF_FAILED(copy.Descendant(file.Text().substr(source.Text().size() + 1), target));
      RETURN_IF_FAILED(target.Parent().CreateDirectories());
      RETURN_IF_FAILED(file.CopyTo(target, FileSystemPath::IfExists::kFail));
    }
    return S_OK;
  }

  // The connection string as the definition carries it.
  std::string AddDatabase(const std::string& connection_string) {
    if (const auto known = databases_.find(connection_string); known != databases_.end()) return known->second;
    const std::string secured = SecuredConnectionString(connection_string);
    databases_.emplace(connection_string, secured);
    DatabaseElement database;
    database.id = NewElementId();
    database.by_reference = true;
    database.name = "database";
    database.catalog_path = secured;
    database.in_package_name = database.name;
    database.source_factory = WorkspaceFactoryProgID(WorkspaceKind::kEnterprise);
    database.source_connection_string = secured;
    database.target_factory = database.source_factory;
    database.target_connection_string = secured;
    manifest_.databases.push_back(std::move(database));
    return secured;
  }

  const ToolboxStaging& staging_;
  ServiceManifest& manifest_;
  std::map<std::string, std::string> values_;     // The staged value of each source.
  std::map<std::string, std::string> databases_;  // The secured form of each connection string.
  std::set<std::string> taken_;                   // Lower-case base names of the copies.
};

}  // namespace

HRESULT StageGPService(const ToolboxStaging& staging, ServiceManifest& manifest, Toolbox& toolbox) {
  RETURN_IF_FAILED(ReadToolboxFile(staging.source, toolbox));
  if (toolbox.tools.empty()) return Fail(E_FAIL, "The toolbox '{}' has no tasks.", staging.source.Text());
  ToolboxData data(staging, manifest);
  for (ToolboxTool& tool : toolbox.tools) RETURN_IF_FAILED(data.Stage(tool.defaults));
  return S_OK;
}

HRESULT SaveAsToolboxes(const Toolbox& toolbox, const FileSystemPath& staged) {
  RETURN_IF_FAILED(staged.Parent().CreateDirectories());
  return WriteToolboxFile(staged, toolbox);
}

}  // namespace zandrel::staging
