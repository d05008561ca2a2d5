/*
 * Exports tables to one Excel workbook in two steps: the selected rows are copied to a scratch
 * file geodatabase, and a Python tool turns the copies into the workbook. The tool learns of its
 * input only through a JSON specification of paths and names. The workbook is uploaded once it is
 * known to exist.
 */
#include "featureservices/exporters/formats/excel_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "platform/com/error_info.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToExcel", "ExportToExcel end", LogCode{106918}};

// The copy holds only the rows and fields to export, so no filter goes with it.
JsonObject BuildTableSpec(const ExportTable& entry, const FileSystemPath& copy) {
  return {{"path", copy.Text()},
          {"targetName", entry.layer_name},
          {"where", ""},
          {"includeGeometry", entry.include_geometry},
          {"xColumnName", entry.x_column},
          {"yColumnName", entry.y_column}};
}

JsonObject BuildExportSpec(const ExportTableList& list, const std::vector<FileSystemPath>& copies) {
  JsonArray tables;
  // Pairs the two lists by position, so copies[i] must come from list.tables[i]; CreateTempFileGDB
  // keeps that order.
  for (size_t i = 0; i < copies.size(); ++i) tables.Add(BuildTableSpec(list.tables[i], copies[i]));
  return {{"tables", tables}};
}

}  // namespace

HRESULT ExcelExporter::DoExportFS(ExportTableList& list) {
  FileSystemPath workbook;
  RETURN_IF_FAILED(ExportExcelImpl(list, workbook));
  return UpdatePortalItemDataTVX(ExportFormatCode::kExcel, workbook,
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

HRESULT ExcelExporter::ExportExcelImpl(ExportTableList& list, FileSystemPath& workbook) const {
  constexpr ServerLogger kLog{"ExcelExporter.ExportExcelImpl"};
  const ScopedMethodLogger timer = TimeStage(kStage);
  // The paths given to the tool lead into this geodatabase, so it has to stay in scope until the
  // tool has finished.
  ScratchGeodatabase scratch(output_folder_.Parent(), service_.name);
  std::vector<FileSystemPath> copies;
  RETURN_IF_FAILED(OutputFileOfService(".xlsx", workbook));
  RETURN_IF_FAILED(CreateTempFileGDB(list, scratch, copies));

  const JsonObject spec = BuildExportSpec(list, copies);
  // The tool takes the reference as a number, and one without a positive WKID is passed as WGS 84.
  const int wkid = target_reference_.Wkid() > 0 ? target_reference_.Wkid() : kWgs84Wkid;
  PortalUtils::LogJsonObject(kLog, "exportSpec for python tool: {}", spec);
  RETURN_IF_FAILED(
      PortalUtils::ExecuteTool("TablesToExcelServer", {spec.ToString(), std::to_string(wkid), workbook.Text()}));
  // The tool's success alone doesn't prove that there is a file, and the upload needs one.
  return workbook.IsFile() ? S_OK : Fail(E_FAIL, "The workbook '{}' was not written.", workbook.Text());
}

HRESULT ExcelExporter::CreateTempFileGDB(ExportTableList& list, ScratchGeodatabase& scratch,
                                         std::vector<FileSystemPath>& copies) const {
  constexpr ServerLogger kLog{"ExcelExporter::CreateTempFileGDB"};
  WorkspacePtr workspace;
  // The copying comes first: it applies the selection and the target reference, and the loop below
  // opens its results by `validated_name`.
  RETURN_IF_FAILED(LogIfFailed(scratch.CopyDataToFileGDB(list, target_reference_, messages_.CancelTracker()), kLog,
                               "Unable to copy data into temp FileGDB."));
  RETURN_IF_FAILED(LogIfFailed(Workspace::Open(scratch.Path(), workspace), kLog, "Unable to open temp FileGDB."));
  for (const ExportTable& entry : list.tables) {
    TablePtr copy;
    // The cause is replaced by E_FAIL, so the log line with the table's name is what tells which
    // copy could not be opened.
    if (FAILED(workspace->OpenTable(entry.validated_name, copy))) {
      kLog.Error("Unable get table from temp FileGDB ({}).", entry.validated_name);
      return E_FAIL;
    }
    // Only the path is kept; the table itself is released at the end of each round, before the
    // tool opens it.
    copies.push_back(copy->CatalogPath());
  }
  return S_OK;
}

}  // namespace zandrel
