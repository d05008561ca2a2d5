#include "analysis/rasteranalysis/execute_raster_analysis_tasks.h"

#include "analysis/rasteranalysis/task_document.h"
#include "module/hosting/admin_connection.h"
#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file_link.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geoprocessing/task_run.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kTasks{0, "in_tasks"};
constexpr ParameterPosition kResults{1, "out_results"};

constexpr std::string_view kToolSuffix = "_rasteranalytics";

HRESULT ReadTaskList(const std::string& text, JsonArray& tasks) {
  if (text.empty()) return Fail(E_INVALIDARG, "The list of raster analysis tasks is empty.");
  std::string content = text;
  if (IsExistingFile(text)) RETURN_IF_FAILED(ReadDocumentFile(text, content));
  JsonValue parsed;
  if (const HRESULT hr = JsonValue::Parse(content, parsed); FAILED(hr)) {
    return Fail(hr, "The raster analysis tasks are not JSON: {}", GetErrorDescription());
  }
  const std::optional<JsonArray> list = parsed.AsArray();
  if (!list) return Fail(E_INVALIDARG, "The raster analysis tasks must be a JSON array of tasks.");
  tasks = *list;
  return S_OK;
}

// The tool of the task's name, as the toolbox names it or without its suffix.
HRESULT OpenTaskTool(const std::string& name, TaskTool& tool) {
  if (tool.Open(name) == S_OK) return S_OK;
  if (tool.Open(name + std::string(kToolSuffix)) == S_OK) return S_OK;
  return RasterUtil::ChainError(E_INVALIDARG, "Bad Task/Tool name", name);
}

HRESULT PrepareTask(const ToolboxSet& toolboxes, const JsonValue& element, int index, IGPEnvironmentManager& env,
                    IGPMessages& messages, TaskRun& run) {
  const std::optional<JsonObject> task = element.AsObject();
  if (!task) return Fail(E_INVALIDARG, "Task {} of the list is not a JSON object.", index + 1);
  const std::string name = (*task)["name"].IsString() ? (*task)["name"].Text() : std::string();
  if (name.empty()) return RasterUtil::ChainError(E_INVALIDARG, "Missing the Task/Tool name");
  const std::optional<JsonObject> parameters = (*task)["parameters"].AsObject();
  if (!parameters) return RasterUtil::ChainError(E_INVALIDARG, "Missing the Task/Tool parameters");
  // What a server's job runs is what its submit read and checked: a template that it did not read is none.
  for (const auto& [parameter, value] : *parameters) {
    if (EqualsNoCase(parameter, "rasterFunction") && !MayBeTemplate(value)) {
      return Fail(E_INVALIDARG,
                  "The rasterFunction of task {} is no template, and a server's job reads none from a path.",
                  index + 1);
    }
  }
  TaskTool tool(toolboxes);
  RETURN_IF_FAILED(OpenTaskTool(name, tool));
  for (const auto& [parameter, value] : *parameters) tool.SetValue(parameter, value);
  return run.Prepare(tool, env, messages);
}

// `name` with `extension` in `folder`, or with "_1", "_2" and so on when a file has that name already.
HRESULT FreeFileName(const FileSystemPath& folder, const std::string& name, const std::string& extension,
                     FileSystemPath& path) {
  for (int n = 0;; ++n) {
    RETURN_IF_FAILED(folder.Child((n == 0 ? name : fmt::format("{}_{}", name, n)) + extension, path));
    if (!path.Exists()) return S_OK;
  }
}

// An image service of the caller over a copy of the raster in the server's raster store, started; its URL. When the
// service cannot be made, neither it nor the copy stays.
HRESULT PublishRaster(const ServerAdmin& admin, const ServerEnvironment& server, const FileSystemPath& raster,
                      std::string& url) {
  FileSystemPath input;
  RETURN_IF_FAILED(ZandrelHelper::GetServerInputDirectory(input));
  const std::string name = raster.BaseName();
  FileSystemPath store;
  RETURN_IF_FAILED((input / "rasterstore").Child(server.user_name.empty() ? "server" : server.user_name, store));
  RETURN_IF_FAILED(store.CreateDirectories());
  // A file of its own, so that a service that is there already keeps its cells when this one cannot be made.
  FileSystemPath copy;
  RETURN_IF_FAILED(FreeFileName(store, name, raster.Extension(), copy));
  // The task's file is written no more, so the store's may share its cells.
  RETURN_IF_FAILED(LinkOrCopyFile(raster, copy));
  const auto undo = [&](HRESULT hr) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(copy.Delete());
    return hr;
  };
  // Its owner's alone, as the job was.
  const JsonObject service{{"serviceName", name},
                           {"type", "ImageServer"},
                           {"private", true},
                           {"properties", JsonObject{{"path", copy.Text()}}}};
  RequestParameters parameters{{"service", service.ToString()}};
  if (!server.user_name.empty()) parameters.push_back({"owner", server.user_name});
  const RestConnection& rest = admin.Connection().Rest();
  if (const HRESULT hr = rest.Post(admin.Connection().AdminUrl() + "/services/createService", parameters); FAILED(hr)) {
    return undo(hr);
  }
  if (const HRESULT hr = admin.StartConfiguration(name, "ImageServer"); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(rest.Post(fmt::format("{}/services/{}.ImageServer/delete", admin.Connection().AdminUrl(), name)));
    return undo(hr);
  }
  url = admin.Connection().ServiceRestUrl(name, "ImageServer");
  return S_OK;
}

// A name for the copy that no dataset of the managed geodatabase has yet.
HRESULT FreeTableName(Workspace& managed, const std::string& wanted, std::string& name) {
  name = wanted;
  for (int n = 1;; ++n) {
    DatasetName existing;
    const HRESULT hr = managed.FindDataset(name, DatasetType::kAny, existing);
    RETURN_IF_FAILED(hr);
    if (hr == S_FALSE) return S_OK;
    name = fmt::format("{}_{}", wanted, n);
  }
}

// A hosted feature service of the caller with one table, a copy of the GeoPackage table that a task wrote in the
// managed geodatabase, started; its URL. When the copy or the service cannot be made, neither stays.
HRESULT PublishTable(const ServerAdmin& admin, const ServerEnvironment& server, const FileSystemPath& output,
                     std::string& url) {
  const std::string name = output.FileName();
  TablePtr source;
  RETURN_IF_FAILED(Table::Open(output, source));
  DataStoreItem store;
  RETURN_IF_FAILED(admin.GetManagedEgdbDataStoreItem(store));
  WorkspacePtr managed;
  RETURN_IF_FAILED(GetEgdbWithDSID(store, managed));
  std::string table_name;
  RETURN_IF_FAILED(FreeTableName(*managed, name, table_name));
  ConversionResult copied;
  if (const HRESULT hr = ConvertTable(*source, *managed, table_name, {}, copied); FAILED(hr)) {
    return Fail(hr, "The table {} cannot be imported into the managed geodatabase: {}", name, GetErrorDescription());
  }
  const auto undo = [&](HRESULT hr) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(copied.table->Delete());
    return hr;
  };
  if (!copied.rejected_rows.empty()) {
    return undo(Fail(E_FAIL,
                     "The table {} cannot be imported into the managed geodatabase: {} of its rows were refused.", name,
                     copied.rejected_rows.size()));
  }
  const JsonObject database{{"datasource", JsonObject{{"name", store.Path()}}}};
  const JsonArray tables{
      JsonObject{{"id", 0}, {"name", name}, {"adminLayerInfo", JsonObject{{"tableName", copied.table->Name()}}}}};
  const JsonObject service{
      {"serviceName", name},
      {"type", "FeatureServer"},
      {"private", true},
      {"provider", "ZDS"},
      {"jsonProperties", JsonObject{{"adminServiceInfo", JsonObject{{"database", database}}}, {"tables", tables}}}};
  RequestParameters parameters{{"service", service.ToString()}};
  if (!server.user_name.empty()) parameters.push_back({"owner", server.user_name});
  const RestConnection& rest = admin.Connection().Rest();
  if (const HRESULT hr = rest.Post(admin.Connection().AdminUrl() + "/services/createService", parameters); FAILED(hr)) {
    return undo(Fail(hr, "The hosted table {} cannot be made: {}", name, GetErrorDescription()));
  }
  if (const HRESULT hr = admin.StartConfiguration(name, "FeatureServer"); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(rest.Post(fmt::format("{}/services/{}.FeatureServer/delete", admin.Connection().AdminUrl(), name)));
    return undo(hr);
  }
  url = admin.Connection().ServiceRestUrl(name, "FeatureServer");
  return S_OK;
}

// What a task wrote, as a server keeps it: a GeoTIFF or a table of a GeoPackage.
enum class OutputKind { kNone, kRaster, kTable };

OutputKind KindOf(const JsonValue& value) {
  if (!value.IsString()) return OutputKind::kNone;
  const FileSystemPath file(value.Text());
  if (EndsWithNoCase(file.Text(), ".tif") && file.IsFile()) return OutputKind::kRaster;
  if (EndsWithNoCase(file.Parent().Text(), ".gpkg") && file.Parent().IsFile()) return OutputKind::kTable;
  return OutputKind::kNone;
}

// On a server, each raster that one of the first `succeeded` tasks wrote becomes an image service of the caller and
// each table a hosted table of the caller; the result gives the service's URL in place of the file. A task that
// failed or was cancelled makes no service.
HRESULT PublishRasterOutputs(JsonArray& results, size_t succeeded, IGPMessages& messages) {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server) return S_OK;
  ServerAdmin admin;
  bool connected = false;
  JsonArray published;
  for (const JsonValue& result : results) {
    if (published.Size() >= succeeded) {
      published.Add(result);
      continue;
    }
    JsonObject outputs = result.Members().Clone();
    for (const JsonMember& member : result.Members()) {
      const OutputKind kind = KindOf(member.value);
      if (kind == OutputKind::kNone) continue;
      if (!connected) RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
      connected = true;
      const FileSystemPath file(member.value.Text());
      std::string url;
      if (kind == OutputKind::kRaster) {
        RETURN_IF_FAILED(PublishRaster(admin, *server, file, url));
        messages.AddMessage(fmt::format("The raster {} is the image service {}.", file.FileName(), url));
      } else {
        RETURN_IF_FAILED(PublishTable(admin, *server, file, url));
        messages.AddMessage(fmt::format("The table {} is the hosted table {}/0.", file.FileName(), url));
      }
      outputs.Set(member.name, JsonObject{{"url", url}});
    }
    published.Add(outputs);
  }
  results = published;
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPExecuteRasterAnalysisTasks::Parameters() const {
  return {
      {.at = kTasks, .display_name = StringId::kInputRasterAnalysisTasks},
      {.at = kResults, .display_name = StringId::kOutputRasterAnalysisResults, .use = kDerivedOutput, .value = ""},
  };
}

HRESULT GPExecuteRasterAnalysisTasks::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                          IGPMessages& messages) {
  if (!toolboxes_) {
    toolboxes_.emplace();
    RETURN_IF_FAILED(OpenRasterAnalysisToolboxes(*toolboxes_));
  }
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  std::string results;
  const HRESULT hr = RunRasterAnalysisTasks(*toolboxes_, GetTextValue(values, kTasks), cancel, env, messages, results);
  // The tasks that ran before one that failed keep their outputs, which a server gives as services too; the last
  // result is then the failed task's own.
  if (!results.empty()) {
    JsonArray list;
    RETURN_IF_FAILED(JsonArray::Parse(results, list));
    HRESULT published = S_OK;
    {
      std::optional<PreservedErrorInfo> failure;  // The run's failure is what the tool reports.
      if (FAILED(hr)) failure.emplace();
      published = PublishRasterOutputs(list, FAILED(hr) ? list.Size() - 1 : list.Size(), messages);
    }
    if (FAILED(published)) return FAILED(hr) ? hr : published;
    SetValue(values, kResults, list.ToString());
  }
  RETURN_IF_FAILED(hr);
  ClearErrorInfo();
  return S_OK;
}

HRESULT RunRasterAnalysisTasks(const ToolboxSet& toolboxes, const std::string& text, ITrackCancel* cancel,
                               IGPEnvironmentManager& env, IGPMessages& messages, std::string& results) {
  results.clear();
  JsonArray tasks;
  RETURN_IF_FAILED(ReadTaskList(text, tasks));

  // A bad task anywhere in the list stops the batch before any task runs.
  std::vector<TaskRun> runs(tasks.Size());
  for (size_t index = 0; index < tasks.Size(); ++index) {
    RETURN_IF_FAILED(PrepareTask(toolboxes, tasks[index], static_cast<int>(index), env, messages, runs[index]));
  }

  // A run that answers anything but S_OK ends the batch; S_FALSE ends it without a failure.
  JsonArray answers;
  HRESULT last = S_OK;
  for (TaskRun& run : runs) {
    JsonValue result;
    last = run.Run(cancel, messages, result);
    answers.Add(std::move(result));
    if (last != S_OK) break;
  }
  results = answers.ToString();
  return FAILED(last) ? last : S_OK;
}

}  // namespace zandrel
