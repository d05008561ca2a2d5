/*
 * Carries out the steps of publishing that differ between geocode, geodata, globe, GP and scene
 * services. Checks on the manifest's values refuse what a type cannot be published with. After
 * extraction the document's path is brought from the mapping into the configuration, and the types
 * other than scene then pass through `SwizzleService`, which re-points their data where needed. A
 * scene service instead gets a new cache folder: the old cache is set aside first, then dropped
 * once the configuration exists or put back when publishing is undone. Geocode and GP services can
 * also have their paths rewritten for a containerised server.
 */
#include "publishing/service_publishers.h"

#include <memory>
#include <utility>

#include "module/hosting/data_store_calls.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "publishing/sdmapping/pub_sd.h"
#include "resources/string_table.h"
#include "staging/swizzlers/geo_service_swizzlers.h"

namespace zandrel {
namespace {

// Ends with the slash, so a relative path is appended as it is.
constexpr std::string_view kInputPlaceholder = "${tolvarinput}/";
constexpr LogCode kBeginSwizzling{23782};
constexpr LogCode kEndSwizzling{23783};
constexpr LogCode kSwizzlingStep{23833};

// Decides by type whether there is anything to re-point. A geocode service also needs the
// manifest's `swizzle` flag, and a GP service is always processed. Geodata asks for data by
// reference while globe only rules out data by value, so the two tests are not interchangeable.
bool ShouldSwizzle(const SDPublisher& publisher, SwizzlerKind kind) {
  switch (kind) {
    case SwizzlerKind::kGeocode:
      return !publisher.service_.IsDataByValue() && publisher.manifest_->swizzle;
    case SwizzlerKind::kGeoData:
      return publisher.service_.IsDataByReference();
    case SwizzlerKind::kGlobe:
      return !publisher.service_.IsDataByValue();
    case SwizzlerKind::kGP:
      return true;
  }
  return false;
}

// These tags go into the log as they stand; a search for "SwizzleService" finds the geocode tag
// only, the others read "SizzleService".
std::string_view SwizzleTag(SwizzlerKind kind) {
  switch (kind) {
    case SwizzlerKind::kGeocode:
      return "SDGeocodeServicePublisher.SwizzleService";
    case SwizzlerKind::kGeoData:
      return "SDGeoDataServicePublisher.SizzleService";
    case SwizzlerKind::kGlobe:
      return "SDGlobeServicePublisher.SizzleService";
    case SwizzlerKind::kGP:
      return "SDGPServicePublisher.SizzleService";
  }
  return {};
}

std::unique_ptr<ISwizzleService> MakeSwizzler(SwizzlerKind kind, const ServerAdmin& admin) {
  switch (kind) {
    case SwizzlerKind::kGeocode:
      return std::make_unique<GeocodeServiceSwizzler>(admin);
    case SwizzlerKind::kGeoData:
      return std::make_unique<GeoDataServiceSwizzler>(admin);
    case SwizzlerKind::kGlobe:
      return std::make_unique<GlobeServiceSwizzler>(admin);
    case SwizzlerKind::kGP:
      return std::make_unique<GPServiceSwizzler>(admin);
  }
  // Not reached from `SwizzleService`: for a kind outside the four cases `ShouldSwizzle` has
  // already answered false, so the null is not dereferenced.
  return nullptr;
}

// Success may still come with an empty path, when the mapping finds no document for the service's
// type; a caller that needs a path has to check.
HRESULT MappedResourcePath(const SDPublisher& publisher, std::string& path) {
  if (!publisher.sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has not been mapped.");
  ComPtr<ISDResourceMapping> resource;
  RETURN_IF_FAILED(publisher.sd_mapping_->get_ResourceMapping(resource));
  if (!resource) return Fail(E_UNEXPECTED, "The service definition's mapping has no document.");
  return resource->get_ResourcePath(path);
}

// Relies on `MappedResourcePath` having been called before, which is where a missing mapping is
// reported; here it is dereferenced unchecked.
HRESULT SetMappedResourceOnServer(const SDPublisher& publisher, const std::string& path) {
  ComPtr<ISDResourceMapping> resource;
  RETURN_IF_FAILED(publisher.sd_mapping_->get_ResourceMapping(resource));
  ManifestResource* entry = nullptr;
  if (resource) RETURN_IF_FAILED(resource->get_Resource(entry));
  if (!entry) return Fail(E_UNEXPECTED, "The service definition's mapping has no document.");
  // The entry belongs to the manifest, so this changes the manifest itself and not a copy in the
  // tree.
  entry->on_server_path = path;
  return S_OK;
}

// "${tolvarinput}/<path below the service's input folder>", as a containerised server reads it.
HRESULT ToInputPlaceholder(const ServerLogger& log, const SDPublisher& publisher, std::string_view path,
                           std::string_view what, std::string& placeholder) {
  log.Detail("inputFolder: {}", publisher.created_.input_folder.Text());
  // An empty result means that the path does not lie below the input folder. The container could
  // not reach such a path, so publishing fails here.
  std::string relative = SDPublisher::GetRelativePath(path, publisher.created_.input_folder.Text());
  if (relative.empty()) {
    log.Error("GetRelativePath failed.");
    return Fail(E_FAIL, "The {} does not lie in the service's input folder.", what);
  }
  // With the input folder "/in/svc", a relative part "data\tools" gives
  // "${tolvarinput}/data/tools".
  relative = ReplaceAll(relative, "\\", "/");
  placeholder = std::string(kInputPlaceholder) + relative;
  return S_OK;
}

// Compares names without regard to case and writes under the spelling already there: setting
// "FilePath" where "filePath" exists changes that one and does not add a second property beside
// it.
void SetConfigurationProperty(ServiceConfiguration& configuration, std::string_view name, const std::string& value) {
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name)) {
      // The function returns straight after the change, so the members are not walked any further
      // once the configuration was altered.
      configuration.SetProperty(member.name, value);
      return;
    }
  }
  configuration.SetProperty(name, value);
}

// A property that is missing or is not a string gives nullopt, whereas an empty string counts as
// present; the callers treat the two differently.
std::optional<std::string> ReadableProperty(const ServiceConfiguration& configuration, std::string_view name) {
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name) && member.value.IsString()) return member.value.Text();
  }
  return std::nullopt;
}

}  // namespace

HRESULT SwizzleService(SDPublisher& publisher, SwizzlerKind kind) {
  // Comes before the check for a server and a mapping, so a service with nothing to re-point is
  // published even without them.
  if (!ShouldSwizzle(publisher, kind)) return S_OK;
  const ServerLogger log(SwizzleTag(kind));
  // Lives until the function returns, so the lines for begin and end also enclose the ways out
  // through an error.
  const ScopedMethodLogger scope(
      log, ScopedMethodLogger::Line{kBeginSwizzling, LoadString(StringId::kBeginServiceSwizzling)},
      {kEndSwizzling, LoadString(StringId::kEndServiceSwizzling)});
  log.LogMessage(LogLevel::kScope, kSwizzlingStep, LoadString(StringId::kSwizzlingByReference));
  if (!publisher.quellmere_admin_ || !publisher.sd_mapping_) {
    return Fail(E_UNEXPECTED, "The publisher has no server or no mapping to re-point the service's data with.");
  }
  const std::unique_ptr<ISwizzleService> swizzler = MakeSwizzler(kind, *publisher.quellmere_admin_);
  // On by default; any value other than 1 turns it off.
  const bool use_dsid_conn_strings = GetRegInt("UseDSIDConnStrings", 1) == 1;
  const HRESULT hr = swizzler->Swizzle(*publisher.sd_mapping_, use_dsid_conn_strings);
  // The message manager is optional. The message tells the user, while the caller learns of the
  // failure from the result.
  if (FAILED(hr) && publisher.msg_mgr_) publisher.msg_mgr_->AddError(Message::kCannotRepointData);
  // Other success codes, such as S_FALSE, are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Geocode services.

HRESULT SDGeocodeServicePublisher::DoCacheManifestValues() {
  if (service_.data_reference == DataReferenceMode::kMixed) {
    return Fail(E_INVALIDARG, R"(Invalid service definition. Cannot have "mixed" data stores with a geocode service.)");
  }
  return S_OK;
}

HRESULT SDGeocodeServicePublisher::DoAfterSDExtraction() {
  // The path is recorded first and so also when `SwizzleService` decides that there is nothing to
  // do.
  RETURN_IF_FAILED(UpdateLocatorWorkspacePath());
  return SwizzleService(*this, SwizzlerKind::kGeocode);
}

// A locator named by its database keeps its folder; one in the definition is read from its extracted folder.
HRESULT SDGeocodeServicePublisher::UpdateLocatorWorkspacePath() {
  std::string path;
  RETURN_IF_FAILED(MappedResourcePath(*this, path));
  // The mere presence of the connection string, even an empty one, leaves the workspace settings
  // as they are.
  if (!ReadableProperty(manifest_config_, "LocatorWorkspaceConnectionString")) {
    const std::string current = ReadableProperty(manifest_config_, "LocatorWorkspacePath").value_or("");
    // A path made of blanks only counts as not set. A path that the manifest does give is kept.
    if (Trim(current, " ").empty() && !path.empty()) {
      // The locator's folder: the document of the definition is the locator itself.
      const FileSystemPath folder = FileSystemPath(path).HasExtension(".loc") ? FileSystemPath(path).Parent() : path;
      // The document "/sd/p/streets.loc" gives the folder "/sd/p"; a path without that extension
      // is taken to be the folder itself.
      SetConfigurationProperty(manifest_config_, "LocatorWorkspacePath", folder.Text());
      // Set only when the locator is read from the extracted folder, which the containerised
      // server then has to receive as a zipped input folder.
      needs_zipped_input_ = true;
    }
  }
  // Done in each case, also when the configuration kept its own workspace.
  return SetMappedResourceOnServer(*this, path);
}

// The answer is settled by `UpdateLocatorWorkspacePath`, so it means something only after
// `DoAfterSDExtraction`.
bool SDGeocodeServicePublisher::DoNeedsZippedInputFolderInTarrowind() {
  if (needs_zipped_input_) {
    ServerLogger("SDGeocodeServicePublisher::DoNeedsZippedInputFolderInTarrowind")
        .Detail("Geocode service needs a zipped input folder.");
  }
  return needs_zipped_input_;
}

HRESULT SDGeocodeServicePublisher::DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) {
  const ServerLogger log("SDGeocodeServicePublisher::DoUpdateGisResPathForTarrowind");
  const std::optional<std::string> path = ReadableProperty(configuration, "LocatorWorkspacePath");
  // Unlike in `UpdateLocatorWorkspacePath`, a missing path is an error here, as there would be
  // nothing to rewrite.
  if (!path || path->empty()) return Fail(E_FAIL, "The service's configuration has no LocatorWorkspacePath.");
  log.Detail("locWsPath: {}", *path);
  std::string placeholder;
  RETURN_IF_FAILED(ToInputPlaceholder(log, *this, *path, "locator's folder", placeholder));
  log.Detail("relLocWsPath: {}", placeholder);
  // Changes the configuration that was passed in, not `manifest_config_`, which keeps the full
  // path.
  SetConfigurationProperty(configuration, "LocatorWorkspacePath", placeholder);
  return S_OK;
}

// Geodata services.

HRESULT SDGeoDataServicePublisher::DoCacheManifestValues() {
  if (service_.CopiesData()) {
    return Fail(E_INVALIDARG, "Unable to publish this service type by value (copying data to the server).");
  }
  return S_OK;
}

HRESULT SDGeoDataServicePublisher::DoAfterSDExtraction() {
  // The mapping has to exist by now: it is dereferenced here, before `SwizzleService` checks for
  // it.
  RETURN_IF_FAILED(PubSD::SetResourcePathProperty(*sd_mapping_, manifest_config_, service_.type));
  return SwizzleService(*this, SwizzlerKind::kGeoData);
}

// Globe services.

HRESULT SDGlobeServicePublisher::DoAfterSDExtraction() {
  RETURN_IF_FAILED(UpdateFilePath(*this));
  RETURN_IF_FAILED(SetGlobeCacheDir());
  return SwizzleService(*this, SwizzlerKind::kGlobe);
}

// Takes the publisher as an argument because the scene publisher uses it too.
HRESULT SDGlobeServicePublisher::UpdateFilePath(SDPublisher& publisher) {
  std::string path;
  RETURN_IF_FAILED(MappedResourcePath(publisher, path));
  // Passing the text through `FileSystemPath` once gives the configuration and the manifest's
  // entry the same spelling.
  path = FileSystemPath(path).Text();
  SetConfigurationProperty(publisher.manifest_config_, "FilePath", path);
  return SetMappedResourceOnServer(publisher, path);
}

HRESULT SDGlobeServicePublisher::SetGlobeCacheDir() {
  if (server_dirs_.cache.empty()) return Fail(E_UNEXPECTED, "The server has no cache directory.");
  FileSystemPath folder(server_dirs_.cache.front().physical_path);
  // The first cache directory is used. "/srv/cache" becomes "/srv/cache/GlobeCache", while a
  // directory already called "globecache" is taken as it is and not nested again.
  if (!EqualsNoCase(folder.FileName(), "GlobeCache")) folder = folder / "GlobeCache";
  SetConfigurationProperty(manifest_config_, "cacheDir", folder.Text());
  return S_OK;
}

// GP services.

HRESULT SDGPServicePublisher::DoCacheManifestValues() {
  // Tells a folder that the definition named from a default put in its place; the second is
  // accepted, but the user is warned.
  bool used_default = false;
  if (FAILED(CheckServerFolder(server_dirs_.jobs, "jobsDirectory", "jobsVirtualDirectory", used_default))) {
    return Fail(E_INVALIDARG,
                "Jobs directory in service definition is not set or is invalid, and failed to set it to a default "
                "jobs directory (server has no jobs directories?).");
  }
  if (used_default && msg_mgr_) msg_mgr_->AddWarning(Message::kDefaultJobsDirectory);
  return S_OK;
}

HRESULT SDGPServicePublisher::DoAfterSDExtraction() {
  RETURN_IF_FAILED(PubSD::SetResourcePathProperty(*sd_mapping_, manifest_config_, service_.type));
  return SwizzleService(*this, SwizzlerKind::kGP);
}

bool SDGPServicePublisher::DoNeedsZippedInputFolderInTarrowind() {
  ServerLogger("SDGPServicePublisher::DoNeedsZippedInputFolderInTarrowind")
      .Detail("GP service needs zipped input folder.");
  return true;
}

HRESULT SDGPServicePublisher::DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) {
  const ServerLogger log("SDGPServicePublisher::DoUpdateGisResPathForTarrowind");
  std::string path;
  // The toolbox path is taken from the mapping, not from the configuration as for a locator.
  RETURN_IF_FAILED(MappedResourcePath(*this, path));
  log.Detail("tbxPath: {}", path);
  std::string placeholder;
  RETURN_IF_FAILED(ToInputPlaceholder(log, *this, path, "toolbox", placeholder));
  log.Detail("relMsdPath: {}", placeholder);
  // Checked before the property is set, so a configuration without a properties object is reported
  // and not altered.
  if (!configuration.Json()["properties"].AsObject())
    return Fail(E_FAIL, "The service's configuration has no properties.");
  SetConfigurationProperty(configuration, "toolbox", placeholder);
  return S_OK;
}

// Scene services.

HRESULT SDSceneServicePublisher::DoPreProcessManifest() {
  // An overwrite does not stop the publishing; it is logged and then left out of account.
  if (!config_overwrite_.empty()) {
    ServerLogger("SDSceneServicePublisher.DoPreProcessManifest")
        .Warning("Warning: scene service being published with configuration overwrite isn't supported. Ignored.");
  }
  IgnoreFailure(PubSD::SetResourceFolder(*manifest_, Options().targetFolder));
  return S_OK;
}

HRESULT SDSceneServicePublisher::DoCacheManifestValues() {
  bool used_default = false;
  if (FAILED(CheckServerFolder(server_dirs_.cache, "cacheDir", "virtualCacheDir", used_default))) {
    return Fail(E_INVALIDARG,
                "Cache directory in service definition is not set or is invalid, and failed to set it to a default "
                "cache directory (server has no cache directories?).");
  }
  if (used_default && msg_mgr_) msg_mgr_->AddWarning(Message::kDefaultCacheDirectory);
  // A cache directory that cannot be read is not yet an error; `GetSceneCacheFolder` gets what
  // there is, and the error information is dropped so that it is not reported later.
  if (FAILED(GetConfigurationProperty(manifest_config_, "CacheDir", cache_dir_))) ClearErrorInfo();
  RETURN_IF_FAILED(GetSceneCacheFolder(cache_dir_, service_.folder, service_.name, service_.type, cache_folder_));
  // This folder is later moved aside or deleted with all it holds, so a root folder has to be
  // refused before anything is touched.
  RETURN_IF_FAILED(CheckNotRootFolder(cache_folder_, "DoCacheManifestValues"));
  // The old cache stays until the new service is being made: a refused or cancelled publish keeps it.
  if (!Options().vanuSceneFromFeatures && quellmere_admin_) {
    RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*quellmere_admin_, msg_mgr_ ? msg_mgr_->Messages() : nullptr));
  }
  return S_OK;
}

HRESULT SDSceneServicePublisher::DoAfterSDExtraction() {
  // Has to come before `GetBuildingInfo`, which reads the "FilePath" property that is written
  // here.
  RETURN_IF_FAILED(SDGlobeServicePublisher::UpdateFilePath(*this));
  RETURN_IF_FAILED(SetInstanceLimits());
  return GetBuildingInfo();
}

HRESULT SDSceneServicePublisher::SetInstanceLimits() {
  JsonObject json = manifest_config_.Json();
  json.Set("minInstancesPerNode", 0);
  json.Set("maxInstancesPerNode", 0);
  return S_OK;
}

HRESULT SDSceneServicePublisher::GetBuildingInfo() {
  // Moves an existing cache out of the way, so that the new one starts in a folder of its own and
  // the old one can still be put back.
  RETURN_IF_FAILED(replaced_cache_.MoveAside(cache_folder_));
  const FileSystemPath cache_directory(cache_dir_);
  // Finds the topmost folder that this publishing will create. With the cache directory "/c" and
  // the cache folder "/c/Maps/City", the result is "/c/Maps" if that does not exist yet, otherwise
  // "/c/Maps/City". It has to be found before the descriptions are written, since the missing
  // folders may exist afterwards.
  created_cache_top_ = cache_folder_;
  while (!cache_directory.IsEmpty() && created_cache_top_.Parent() != cache_directory &&
         created_cache_top_.Parent().IsWithin(cache_directory) && !created_cache_top_.Parent().IsDirectory()) {
    created_cache_top_ = created_cache_top_.Parent();
  }
  std::string document;
  RETURN_IF_FAILED(GetConfigurationProperty(manifest_config_, "FilePath", document));
  std::string extracted;
  RETURN_IF_FAILED(sd_mapping_->get_ExtractedFolder(extracted));
  return WriteSceneServiceDescriptions(extracted, cache_folder_, service_.name, document);
}

void SDSceneServicePublisher::DoAfterCreateConfiguration() {
  // The service now has its configuration; with this emptied, a later `DoReleaseServiceObjects`
  // finds no new cache to delete.
  created_cache_top_ = FileSystemPath();
  // Failing to delete the old cache is only a warning, because the new service is already in
  // place.
  if (FAILED(replaced_cache_.Commit())) {
    ServerMsgMgr::LogStepErrorAsWarning(ServerLogger("SDSceneServicePublisher::DoAfterCreateConfiguration"),
                                        "Deleting the replaced scene cache");
  }
}

HRESULT SDSceneServicePublisher::DoReleaseServiceObjects() {
  // Taken and emptied in one step, so a second call does not delete anything again.
  const FileSystemPath created = std::exchange(created_cache_top_, FileSystemPath());
  if (!replaced_cache_.IsPending()) {
    // A cache made for a service that could not be made, with the server folder's own folder when it made that.
    if (created.IsEmpty() || !cache_folder_.IsWithin(created) || !cache_folder_.Exists()) return S_OK;
    // Checked again right before a whole tree is deleted.
    RETURN_IF_FAILED(CheckNotRootFolder(cache_folder_, "DoReleaseServiceObjects"));
    RETURN_IF_FAILED(cache_folder_.DeleteTree());
    // Goes up from the cache folder and deletes the parents made for it, up to and including
    // `created`: for "/c/Maps/City" with "/c/Maps" created, that is "/c/Maps" alone. When the
    // cache folder itself was the topmost new one, its parent lies outside and the loop does not
    // run. The first folder that cannot be deleted ends it.
    for (FileSystemPath above = cache_folder_.Parent(); above.IsWithin(created); above = above.Parent()) {
      if (FAILED(above.Delete()) || above == created) break;
    }
    // A parent folder left behind does no harm, so its error is dropped and the release succeeds.
    ClearErrorInfo();
    return S_OK;
  }
  const HRESULT hr = replaced_cache_.Restore();
  // The old cache is then still in the folder where it was set aside; the log names it so that an
  // administrator can move it back by hand.
  if (FAILED(hr)) {
    ServerLogger("SDSceneServicePublisher::DoReleaseServiceObjects")
        .Error("The replaced scene cache could not be put back; it is kept at {}.",
               replaced_cache_.AsideFolder().Text());
  }
  return hr;
}

}  // namespace zandrel
