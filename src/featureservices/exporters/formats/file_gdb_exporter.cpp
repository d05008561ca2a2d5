#include "featureservices/exporters/formats/file_gdb_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/output/scratch_geodatabase.h"
#include "featureservices/exporters/output/zip_folder.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToFgdb", "ExportToFgdb end", LogCode{106912}};

}  // namespace

HRESULT FileGdbExporter::DoExportFS(ExportTableList& list) {
  constexpr ServerLogger kLog{"FileGdbExporter::DoExportFS", kExportLogCodes};
  RETURN_IF_FAILED(LogIfFailed(ExportToFgdbImpl(list), kLog, "ExportToFgdbImpl failed."));
  return LogIfFailed(UpdatePortalItemDataTVX(ExportFormatCode::kFileGeodatabase, output_path_, kZipContentType), kLog,
                     "UpdatePortalItemDataTVX failed.");
}

HRESULT FileGdbExporter::ExportToFgdbImpl(ExportTableList& list) const {
  constexpr ServerLogger kLog{"FileGdbExporter::ExportToFgdbImpl", kExportLogCodes};
  const ScopedMethodLogger timer = TimeStage(kStage);
  ScratchGeodatabase scratch(output_folder_.Parent(), service_.name);
  RETURN_IF_FAILED(LogIfFailed(scratch.CopyDataToFileGDB(list, target_reference_, messages_.CancelTracker()), kLog,
                               "Unable to copy data into temp FileGDB."));
  IgnoreFailure(CopyMetadata(list, scratch.Path()));

  const FileSystemPath archive = scratch.Path().WithExtension(".zip");
  RETURN_IF_FAILED(
      LogIfFailed(ZipFolder(scratch.Path(), archive, ZipRoot::kFolder), kLog, "Failed to compress folder."));
  return FAILED(archive.MoveTo(output_path_, FileSystemPath::IfExists::kReplace)) ? E_UNEXPECTED : S_OK;
}

HRESULT FileGdbExporter::CopyMetadata(const ExportTableList& list, const FileSystemPath& geodatabase) const {
  constexpr ServerLogger kLog{"FileGdbExporter.CopyMetadata", kExportLogCodes};
  const PreservedErrorInfo preserved;
  const LayerResources layers = ServiceLayers();
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::Open(geodatabase, workspace));
  for (const ExportTable& entry : list.tables) {
    if (!entry.has_metadata) continue;
    std::string xml;
    TablePtr copy;
    if (FAILED(layers.GetLayerMetadata(entry.layer_id, xml))) {
      kLog.Warning("Failed to get metadata for layer {}.", entry.layer_name);
    } else if (FAILED(workspace->OpenTable(entry.validated_name, copy))) {
      kLog.Warning("Failed to open the table for layer {}.", entry.layer_name);
    } else if (FAILED(copy->SetMetadata(xml))) {
      kLog.Warning("Failed to set the metadata on table for layer {}.", entry.layer_name);
    }
  }
  return S_OK;
}

}  // namespace zandrel
