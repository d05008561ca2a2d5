#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/framework/files/temp_folder.h"
#include "platform/mapping/definitions/service_draft.h"

namespace zandrel::upload {

// What the user asks to change in a definition before it is published.
struct Overrides {
  std::string service_name;
  std::string cluster;
  std::string folder_type;    // "FROM_SERVICE_DEFINITION", "EXISTING" or "NEW".
  std::string folder;         // "(root)" is the root.
  std::string startup_state;  // "STARTED" or "STOPPED".
  bool override_sharing = false;
  bool share_online = false;
  bool share_public = false;
  bool share_organization = false;
  std::vector<std::string> group_ids;
};

inline constexpr char kRootFolderChoice[] = "(root)";
inline constexpr char kFromDefinition[] = "FROM_SERVICE_DEFINITION";

// A service definition as the upload sees it: read from a copy in a private folder of the run, which goes with the
// object. The user's file is only ever read.
class DefinitionCopy {
 public:
  // A ".sd" is extracted; a package (".tpk", ".tpkx", ".vtpk") or a draft is read from the ".sddraft" beside it. The
  // description says what is wrong.
  HRESULT Inspect(const FileSystemPath& path);

  const FileSystemPath& Source() const { return source_; }
  bool IsExtracted() const { return !extracted_.IsEmpty(); }
  const ServiceManifest& Manifest() const { return manifest_; }
  const std::optional<ServiceDraft>& Draft() const { return draft_; }
  // The target kind that the definition records.
  ServerType TargetKind() const { return manifest_.server_type; }
  // How the draft's client called for it: unknown when the manifest does not say.
  CallingContext Calling() const {
    const std::optional<int> context = manifest_.properties["CallingContext"].AsInt();
    return static_cast<CallingContext>(context.value_or(static_cast<int>(CallingContext::kUnknown)));
  }
  const ServiceConfiguration& Configuration() const { return *manifest_.FirstConfiguration(); }
  std::string ServiceName() const { return Configuration().ServiceName(); }
  std::string Folder() const { return Configuration().Folder(); }
  std::string Type() const { return Configuration().Type(); }
  // The item information of kelminfo/iteminfo.xml, else of the manifest; none when neither has one.
  const std::optional<ItemInfo>& ItemInformation() const { return item_info_; }
  // What the definition itself asks of sharing.
  void ReadSharing(Overrides& overrides) const;

  // Writes the overrides into the objects and the extracted files. Nothing is written when nothing differs. A package
  // refuses a new name, folder, cluster or start-up state, which only a definition's own files can carry.
  HRESULT Apply(const Overrides& overrides);
  bool HasChanges() const {
    return name_changed_ || folder_changed_ || cluster_changed_ || state_changed_ || sharing_changed_;
  }
  // The file to send: the user's own when nothing changed, else a copy in the private folder that holds the changed
  // files. For a portal's hosting server, a new name renames the copy too.
  HRESULT Repack(FileSystemPath& file);
  // After a successful upload that asked for it: deletes the user's file that `uploaded` stands for, which is the
  // definition itself, or the package found beside a draft. A draft given as the input stays.
  HRESULT DeleteUploaded(const FileSystemPath& uploaded) const;

 private:
  HRESULT Extract(const FileSystemPath& path);
  HRESULT ReadPackageDraft(const FileSystemPath& path);
  void SetServiceValue(std::string_view key, std::string_view value);
  // Each override that differs from the definition, applied to the copy; true when it changed something.
  bool ApplyName(const Overrides& overrides, const ServiceConfiguration& current);
  bool ApplyFolder(const Overrides& overrides, const ServiceConfiguration& current);
  bool ApplyCluster(const Overrides& overrides, const ServiceConfiguration& current);
  bool ApplyStartupState(const Overrides& overrides);
  bool ApplySharing(const Overrides& overrides);
  HRESULT WriteChangedFiles(std::vector<std::string>& written);

  FileSystemPath source_;
  TempFolder work_;
  FileSystemPath extracted_;
  ServiceManifest manifest_;
  std::optional<ServiceDraft> draft_;
  JsonObject configuration_document_;  // serviceconfiguration.json
  std::optional<ItemInfo> item_info_;
  bool name_changed_ = false;
  bool folder_changed_ = false;
  bool cluster_changed_ = false;
  bool state_changed_ = false;
  bool sharing_changed_ = false;
};

}  // namespace zandrel::upload
