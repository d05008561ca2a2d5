#include "staging/upload/definition_copy.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/tiles/packages/item_info_file.h"
#include "portal/archive/archive_reader.h"
#include "portal/archive/archive_writer.h"

namespace zandrel::upload {
namespace {

// What is taken out of a definition; the first two are required.
constexpr const char* kExtractedFiles[] = {
    kManifestXmlFile, kServiceConfigurationFile, kTilingServiceFile, "initialcachesettings.json",
    kItemInfoFile,    kPackageInfoFile,          kThumbnailFile,     kMetadataFile,
};

constexpr const char* kPackageExtensions[] = {".tpk", ".sddraft", ".tpkx", ".vtpk"};

constexpr char kShareOnline[] = "PackageUnderMyContent";
constexpr char kShareOrganization[] = "PackageUnderMyOrg";
constexpr char kSharePublic[] = "PackageIsPublic";
constexpr char kShareGroups[] = "PackageGroupIDs";
constexpr char kPortalFolderName[] = "PortalFolderName";

const char* TrueOrFalse(bool value) { return value ? "true" : "false"; }

// A flag of the manifest's properties, which may be a boolean or a text.
void ReadFlag(const PropertySet& properties, std::string_view name, bool& flag) {
  const Variant& value = properties[name];
  if (value.IsBoolean()) {
    flag = value.AsBool().value_or(false);
  } else if (value.IsString() && !value.Text().empty()) {
    flag = EqualsNoCase(value.Text(), "true") || value.Text() == "1" || value.Text() == "-1";
  }
}

}  // namespace

HRESULT DefinitionCopy::Inspect(const FileSystemPath& path) {
  if (path.Text().size() < 2) return Fail(E_FAIL, "No service definition is given.");
  source_ = path;
  for (const char* extension : kPackageExtensions) {
    if (path.HasExtension(extension)) return ReadPackageDraft(path);
  }
  return Extract(path);
}

HRESULT DefinitionCopy::ReadPackageDraft(const FileSystemPath& path) {
  ServiceDraft draft;
  if (FAILED(ServiceDraft::Load(path.WithExtension(ServiceDraft::kExtension), draft))) {
    return Fail(E_FAIL, "The draft '{}' that the package was staged from cannot be read: {}",
                path.WithExtension(ServiceDraft::kExtension).Text(), GetErrorDescription());
  }
  manifest_ = draft.Manifest();
  item_info_ = manifest_.item_info;
  draft_ = std::move(draft);
  if (!manifest_.FirstConfiguration()) return Fail(E_FAIL, "The draft '{}' has no service.", path.Text());
  configuration_document_ = manifest_.FirstConfiguration()->ToDocument();
  return S_OK;
}

HRESULT DefinitionCopy::Extract(const FileSystemPath& path) {
  if (!path.IsFile()) return Fail(E_FAIL, "The service definition '{}' does not exist.", path.Text());
  RETURN_IF_FAILED(work_.Create());
  extracted_ = work_.Path() / "extracted";
  RETURN_IF_FAILED(extracted_.CreateDirectories());
  kelmSevenZip::C7ZipReader reader;
  RETURN_IF_FAILED(reader.OpenArchive(path));
  for (const char* required : {kManifestXmlFile, kServiceConfigurationFile}) {
    if (!reader.HasItem(required)) {
      return Fail(E_FAIL, "'{}' is not a service definition: it holds no {}.", path.Text(), required);
    }
  }
  for (const char* name : kExtractedFiles) {
    if (reader.HasItem(name)) RETURN_IF_FAILED(reader.ExtractItem(name, extracted_));
  }
  reader.Close();
  RETURN_IF_FAILED(ReadManifestFile(extracted_ / kManifestXmlFile, manifest_));
  RETURN_IF_FAILED(JsonObject::ReadFile(extracted_ / kServiceConfigurationFile, configuration_document_));
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(ServiceConfiguration::FromDocument(configuration_document_, configuration));
  if (manifest_.configurations.empty()) {
    manifest_.configurations.push_back(configuration);
  } else {
    manifest_.configurations.front() = configuration;
  }
  if (ItemInfo info;
      (extracted_ / kItemInfoFile).IsFile() && SUCCEEDED(ReadItemInfoFile(extracted_ / kItemInfoFile, info))) {
    item_info_ = std::move(info);
  } else {
    item_info_ = manifest_.item_info;
  }
  if (ServiceDraft draft; SUCCEEDED(ServiceDraft::Load(path.WithExtension(ServiceDraft::kExtension), draft))) {
    draft_ = std::move(draft);
  }
  return S_OK;
}

void DefinitionCopy::ReadSharing(Overrides& overrides) const {
  ReadFlag(manifest_.properties, kShareOnline, overrides.share_online);
  ReadFlag(manifest_.properties, kShareOrganization, overrides.share_organization);
  ReadFlag(manifest_.properties, kSharePublic, overrides.share_public);
  if (const std::string groups = manifest_.TextProperty(kShareGroups); !groups.empty()) {
    overrides.group_ids = DelimitedList(groups, ',');
  }
}

void DefinitionCopy::SetServiceValue(std::string_view key, std::string_view value) {
  if (!configuration_document_["service"].AsObject()) configuration_document_.Set("service", JsonObject{});
  JsonObject service = configuration_document_["service"].Members();
  service.Set(key, std::string(value));
}

bool DefinitionCopy::ApplyName(const Overrides& overrides, const ServiceConfiguration& current) {
  if (overrides.service_name.empty() || EqualsNoCase(overrides.service_name, current.ServiceName())) return false;
  SetServiceValue("serviceName", overrides.service_name);
  manifest_.properties.Set("ServiceTitle", overrides.service_name);
  if (item_info_) {
    item_info_->name = overrides.service_name;
    item_info_->title = overrides.service_name;
  }
  return true;
}

bool DefinitionCopy::ApplyFolder(const Overrides& overrides, const ServiceConfiguration& current) {
  if (overrides.folder.empty() || EqualsNoCase(overrides.folder_type, kFromDefinition)) return false;
  const std::string folder = EqualsNoCase(overrides.folder, kRootFolderChoice) ? "" : overrides.folder;
  if (EqualsNoCase(folder, current.Folder())) return false;
  configuration_document_.Set("folderName", folder);
  if (!manifest_.TextProperty(kPortalFolderName).empty()) manifest_.properties.Set(kPortalFolderName, folder);
  return true;
}

bool DefinitionCopy::ApplyCluster(const Overrides& overrides, const ServiceConfiguration& current) {
  if (overrides.cluster.empty() || EqualsNoCase(overrides.cluster, current.ClusterName())) return false;
  SetServiceValue("clusterName", overrides.cluster);
  return true;
}

// A package's draft that names no start-up state leaves it to the server.
bool DefinitionCopy::ApplyStartupState(const Overrides& overrides) {
  const std::string state = configuration_document_["service"]["configuredState"].Text();
  if (overrides.startup_state.empty() || TargetKind() != ServerType::kServer || (!IsExtracted() && state.empty()) ||
      EqualsNoCase(state, overrides.startup_state)) {
    return false;
  }
  SetServiceValue("configuredState", overrides.startup_state);
  return true;
}

// A package carries no manifest of its own: a sharing override goes to the sharing step alone.
bool DefinitionCopy::ApplySharing(const Overrides& overrides) {
  if (!overrides.override_sharing || !IsExtracted()) return false;
  std::string groups;
  for (const std::string& id : overrides.group_ids) {
    if (id.empty()) continue;
    groups += (groups.empty() ? "" : ",") + id;
  }
  const auto differs = [&](const char* name, bool flag) {
    return EqualsNoCase(manifest_.TextProperty(name), "true") != flag;
  };
  if (!differs(kShareOnline, overrides.share_online) && !differs(kShareOrganization, overrides.share_organization) &&
      !differs(kSharePublic, overrides.share_public) && EqualsNoCase(groups, manifest_.TextProperty(kShareGroups))) {
    return false;
  }
  manifest_.properties.Set(kShareOnline, TrueOrFalse(overrides.share_online));
  manifest_.properties.Set(kShareOrganization, TrueOrFalse(overrides.share_organization));
  manifest_.properties.Set(kSharePublic, TrueOrFalse(overrides.share_public));
  manifest_.properties.Set(kShareGroups, groups);
  return true;
}

HRESULT DefinitionCopy::Apply(const Overrides& overrides) {
  if (!manifest_.FirstConfiguration()) return Fail(E_FAIL, "The service definition describes no service.");
  const ServiceConfiguration& current = Configuration();
  name_changed_ = ApplyName(overrides, current);
  folder_changed_ = ApplyFolder(overrides, current);
  cluster_changed_ = ApplyCluster(overrides, current);
  state_changed_ = ApplyStartupState(overrides);
  sharing_changed_ = ApplySharing(overrides);
  if (!HasChanges()) return S_OK;
  if (!IsExtracted()) {
    return Fail(E_FAIL,
                "Only a service definition (.sd) takes a new name, folder, cluster or start-up state; '{}' is "
                "a package.",
                source_.Text());
  }
  ServiceConfiguration changed;
  RETURN_IF_FAILED(ServiceConfiguration::FromDocument(configuration_document_, changed));
  manifest_.configurations.front() = changed;
  if (item_info_ && manifest_.item_info) manifest_.item_info = item_info_;
  return S_OK;
}

HRESULT DefinitionCopy::WriteChangedFiles(std::vector<std::string>& written) {
  const bool configuration_changed = name_changed_ || folder_changed_ || cluster_changed_ || state_changed_;
  if (configuration_changed) {
    RETURN_IF_FAILED(Configuration().WriteFile(extracted_ / kServiceConfigurationFile));
    written.push_back(kServiceConfigurationFile);
  }
  RETURN_IF_FAILED(WriteManifestFiles(extracted_, manifest_));
  written.insert(written.end(), {kManifestXmlFile, kManifestJsonFile});
  if (name_changed_ && item_info_) {
    RETURN_IF_FAILED(WriteItemInfoFile(extracted_ / kItemInfoFile, *item_info_));
    written.push_back(kItemInfoFile);
  }
  if (name_changed_ && !EqualsNoCase(Type(), "GeocodeServer")) {
    PackageInfo info;
    if (FAILED(ReadPackageInfoFile(extracted_ / kPackageInfoFile, info))) {
      return Fail(E_FAIL, "The service definition's {} cannot be read, so its service cannot be renamed.",
                  kPackageInfoFile);
    }
    info.name = ServiceName();
    RETURN_IF_FAILED(WritePackageInfoFile(extracted_ / kPackageInfoFile, info));
    written.push_back(kPackageInfoFile);
  }
  return S_OK;
}

HRESULT DefinitionCopy::Repack(FileSystemPath& file) {
  file = source_;
  if (!HasChanges()) return S_OK;
  if (!IsExtracted()) return Fail(E_FAIL, "'{}' is a package, which is sent as it is.", source_.Text());
  std::vector<std::string> written;
  RETURN_IF_FAILED(WriteChangedFiles(written));
  const bool renamed = name_changed_ && TargetKind() == ServerType::kHostingServer;
  FileSystemPath copy;
  RETURN_IF_FAILED((work_.Path() / "upload").CreateDirectories());
  RETURN_IF_FAILED(
      (work_.Path() / "upload").Child(renamed ? ServiceName() + source_.Extension() : source_.FileName(), copy));
  RETURN_IF_FAILED(source_.CopyTo(copy));
  kelmSevenZip::C7ZipWriter writer;
  RETURN_IF_FAILED(writer.SetArchivePath(copy));
  for (const std::string& name : written) {
    if (!(extracted_ / name).IsFile()) return Fail(E_FAIL, "'{}' was not written.", name);
    RETURN_IF_FAILED(writer.UpdateArchive(extracted_ / name, extracted_));
  }
  file = copy;
  return S_OK;
}

HRESULT DefinitionCopy::DeleteUploaded(const FileSystemPath& uploaded) const {
  const FileSystemPath& file = IsExtracted() ? source_ : uploaded;
  return file.IsFile() ? file.Delete() : S_OK;
}

}  // namespace zandrel::upload
