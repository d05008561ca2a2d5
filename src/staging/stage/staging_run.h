#pragma once

#include <optional>
#include <string>

#include "module/sharing/gp_service_function_base.h"
#include "platform/client/admin/server_connection.h"
#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/mapping/definitions/staging_version.h"
#include "platform/mapping/document/map_document.h"
#include "staging/stage/draft_reading.h"
#include "staging/stage/item_info_staging.h"
#include "staging/stage/zds_staging.h"

// One run of StageService: from a draft to a service definition. A run begins with nothing from an earlier one.
namespace zandrel::staging {

struct StagingRequest {
  FileSystemPath draft;
  FileSystemPath output;
  std::optional<int> staging_version;
  bool overwrite_output = false;
};

class StagingRun : public GPServiceFunctionBase {
 public:
  StagingRun(StagingRequest request, ITrackCancel* cancel, IGPMessages& messages);

  // Leaves no staging folder, unless KeepStagedFolder is set, and no output when it fails.
  HRESULT Execute();

  int StagingVersion() const { return staging_version_; }
  // The definition, or the package that a draft with tiles cooked locally makes.
  const FileSystemPath& Output() const { return request_.output; }

 private:
  // Before the staging folder.
  HRESULT ReadDraft();
  void ReadPortalInfo();
  void OpenSharingLog();
  void ChoosePortalUrl();
  HRESULT CheckPortalOfPublishingCall();
  HRESULT CheckServerVersion();
  void RemoveFerrowServiceFlag();
  void ChooseStagingVersion();
  HRESULT DeleteOutput();
  HRESULT RefuseUnstageableDrafts();

  // In the staging folder.
  HRESULT StageIntoFolder();
  bool IsRelationalFeatureService() const;
  HRESULT StageFeatureServiceDefinition();
  HRESULT WriteRelationalDefinition();
  bool IsMapLike() const;
  HRESULT PrepareDocument();
  void InstallTilingBasemap(Map& map);
  void ForceGeographicSpatialReference(Map& map);
  HRESULT PrepareForHostedFeatureService();
  void ApplyCreditsAndDescription(Map& map) const;
  void ReadSourceDocumentPath();
  void NameInPackageDocument();
  void ApplyImageRenderingProvider();
  void StampCurrentProvider();
  std::string ConfigurationProperty(std::string_view name) const;
  void SetUpDataStoreHelper();
  int RunAnalyzers();
  void ApplyVersioningSOE();
  HRESULT ConsolidateData();
  void StageFonts();
  HRESULT StageDocumentByReference();
  HRESULT StageByReference();
  HRESULT StageGeodataByReference();
  HRESULT StageToolbox();
  HRESULT StageImage();
  HRESULT RepointConnectionStrings();
  HRESULT StageLocator(bool by_value);
  HRESULT GetTargetServerConnection(ServerConnectionName& name);
  bool IsTargetServerReachable();
  HRESULT GetRegisteredDataStores(std::vector<RegisteredDataStore>& databases,
                                  std::vector<RegisteredDataStore>& folders);
  void AddWebToolTypeKeywords();
  HRESULT WriteServiceFiles();
  void FillItemInfoFromMetadata();
  HRESULT StageThumbnail();
  HRESULT StageMetadata();
  ItemStaging ItemStagingOf() const;
  HRESULT Compress();
  HRESULT CreateServicePackage();
  void DumpServiceConfiguration();

  HRESULT FailWithMessage(Message message, HRESULT hr);
  // By default in the name of the run as a whole.
  void Log(SharingString code, SharingEntryType type = SharingEntryType::kInformation, std::string_view source = {});
  void LogStagingVersion(StringId source);
  bool HasEnabledFeatureServer() const;
  ServiceManifest& Manifest() { return draft_.Manifest(); }

  StagingRequest request_;
  ITrackCancel* cancel_;
  IGPMessages& messages_sink_;
  CSharingLogger sharing_log_;
  SharingInfo sharing_;

  ServiceDraft draft_;
  DraftFacts facts_;
  std::string portal_url_;
  bool drop_elements_only_ = false;
  int staging_version_ = kelmTolvarVersionCurrent;

  FileSystemPath staging_folder_;
  FolderClaim staging_claim_;  // Until the run has ended: a killed run leaves the folder to the next.
  TempFolder run_folder_;      // The run's own files: the prepared document.
  MapDocument document_;
  FileSystemPath document_path_;
  FileSystemPath thumbnail_path_;
  FileSystemPath in_package_path_;  // Of the staged document, in the staging folder.
  std::optional<ServerConnectionName> target_server_;
  DataCopyMode data_copy_mode_ = DataCopyMode::kAll;
  std::vector<PrepareResult> analyzer_results_;  // Of the relational road.
};

}  // namespace zandrel::staging
