/*
 * Guards the replacement of a service, reads back the tables folder of the replaced one, and
 * deletes that folder once a service is created.
 */
#include "publishing/mapservice/data/gvx_tables.h"

#include <algorithm>
#include <iterator>

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/replica_description_file.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr LogCode kDeleteFolderEnd{23829};

}  // namespace

HRESULT CheckReplacedServiceProvider(bool replaces_existing, bool staged_for_version_100_or_later,
                                     const ServiceConfiguration* existing) {
  // `existing` may be null when nothing is replaced, so this test has to come before it is looked
  // at.
  if (!replaces_existing || staged_for_version_100_or_later) return S_OK;
  if (!existing) return Fail(E_FAIL, "Replacement service definition, but unable to find existing configuration.");
  const std::string provider = existing->Provider();
  if (provider.empty()) return Fail(E_FAIL, "The service to be replaced names no provider.");
  if (EqualsNoCase(provider, "Corvane11")) return Fail(E_FAIL, "{}", LoadString(StringId::kOverwritingAcrossRuntimes));
  return S_OK;
}

HRESULT ReadGvxTablesFolder(const FileSystemPath& folder, ReplicaDescription& description, WorkspacePtr& workspace) {
  const FileSystemPath connection = folder / "targetDatabase.gvx";
  if (!connection.IsFile()) return Fail(E_FAIL, "The tables folder '{}' has no connection file.", folder.Text());
  WorkspacePtr opened;
  if (FAILED(Workspace::Open(connection, opened))) {
    return Fail(E_FAIL, "The connection file of the tables folder '{}' does not open.", folder.Text());
  }
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(folder.List(files, "*.xml"));
  // Results are built in locals and moved out at the end, so a failure on the way leaves the
  // caller's arguments unchanged.
  ReplicaDescription gathered;
  for (const FileSystemPath& file : files) {
    if (!file.IsFile() || file.FileName().starts_with('.')) continue;
    ReplicaDescription listed;
    // Any result but S_OK skips the file, S_FALSE included. The error information is cleared
    // because the function can still succeed, and a stale error should not outlive it.
    if (ReadReplicaDescriptionFile(file, listed) != S_OK) {
      ClearErrorInfo();
      continue;
    }
    std::ranges::move(listed.datasets, std::back_inserter(gathered.datasets));
  }
  description = std::move(gathered);
  workspace = std::move(opened);
  return S_OK;
}

HRESULT DeleteGvxTablesFolder(const MapServiceData& data) {
  constexpr ServerLogger log("SDMapServicePublisher.DeleteGvxTablesFolder");
  const ScopedMethodLogger scope(
      log, std::nullopt, {kDeleteFolderEnd, LoadString(StringId::kDeletingGvxTablesFolderEnding)}, LogLevel::kDetail);
  const FileSystemPath& folder = data.gvx_tables_folder;
  // An empty path means that the folder was never made in this run.
  if (folder.IsEmpty() || !data.is_feature_service || !data.output_is_zds || !folder.IsDirectory()) return S_FALSE;
  const FileSystemPath absolute = folder.Absolute();
  // A root is its own parent, which is how it is recognised. The path is made absolute first,
  // since a relative one would not show where it really lies.
  if (absolute.Parent() == absolute) {
    log.Error("DeleteGvxTablesFolder was about to delete a root folder: {}", absolute.Text());
    return Fail(E_UNEXPECTED, "A root folder is never deleted.");
  }
  // A folder that cannot be deleted does not fail the step: the service has been created by then.
  IgnoreFailure(absolute.DeleteTree());
  return S_OK;
}

}  // namespace zandrel
