/*
 * Runs the jobs of one worker process, one after the other, as orders come in over a channel. A
 * listening thread receives orders and cancels, while the main thread waits for an order, runs its
 * tool, and sends messages and then the outcome back. The two share the waiting order and the
 * cancel tracker under one mutex. When the channel ends, the listening thread ends the whole
 * process, even in the middle of a job.
 */
#include "server/jobs/worker.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/client/admin/enter_server.h"
#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geoprocessing/gp_environment.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "server/jobs/job.h"
#include "server/jobs/json_channel.h"

namespace zandrel::server {
namespace {

// A request parameter "env:NAME" gives the run the setting NAME. Those that say where outputs go are the server's.
constexpr std::string_view kSettingPrefix = "env:";
constexpr std::array kSettingsOfRequests = {GPEnvironment::kExtent, GPEnvironment::kExtentType,
                                            GPEnvironment::kCellSize, GPEnvironment::kOutputCoordinateSystem,
                                            GPEnvironment::kParallelParts};

// Only the settings listed above are accepted. The value is stored under the list's own spelling,
// whatever case the request used.
HRESULT SetSetting(std::string_view name, const std::string& value, ToolRun& run) {
  const auto known = std::find_if(kSettingsOfRequests.begin(), kSettingsOfRequests.end(),
                                  [&](std::string_view setting) { return EqualsNoCase(setting, name); });
  if (known == kSettingsOfRequests.end()) {
    return Fail(E_INVALIDARG, "A job cannot be given the setting '{}'. It can be given {}.", name,
                Join(std::vector<std::string>(kSettingsOfRequests.begin(), kSettingsOfRequests.end()), ", "));
  }
  run.Environment().Set(*known, value);
  return S_OK;
}

HRESULT SetInputs(const JsonObject& order, ToolRun& run) {
  std::vector<IGPParameter*> parameters = run.Parameters();
  // Derived parameters take no input, so they must not use up a position: of three parameters with
  // one derived, two values are accepted and a third is refused.
  std::erase_if(parameters, [](IGPParameter* p) { return p->Info().kind == GPParameterKind::kDerived; });
  const JsonArray values = order["inputs"].Elements();
  // Also keeps the index into the parameters below in range. Fewer values than parameters are
  // allowed.
  if (values.Size() > parameters.size()) {
    return Fail(E_INVALIDARG, "The task takes {} values, but {} were given.", parameters.size(), values.Size());
  }
  std::vector<GPData> inputs(values.Size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HRESULT hr = DataFromJson(values[i], parameters[i]->Value().DataType(), inputs[i]);
    if (FAILED(hr)) return Fail(hr, "{}: {}", parameters[i]->Info().name, DescribeFailure(hr));
  }
  // A value that is refused from here on fails the run, with a message of its own.
  IgnoreFailure(run.SetInOrder(inputs));
  // Named values are set after those given by position. A setting that is refused stops the job
  // before the tool runs, unlike a refused parameter value.
  for (const JsonMember& input : order["namedInputs"].Members()) {
    if (input.name.starts_with(kSettingPrefix)) {
      RETURN_IF_FAILED(SetSetting(input.name.substr(kSettingPrefix.size()), input.value.Text(), run));
    } else {
      IgnoreFailure(run.Set(input.name, input.value.Text()));
    }
  }
  return S_OK;
}

// The defaults as they were when the job was taken and checked, not as a republished toolbox may give them now.
void SetToolboxDefaults(const JsonObject& defaults, ToolRun& run) {
  for (const JsonMember& member : defaults) IgnoreFailure(run.Set(member.name, member.value.Text()));
}

JsonArray ResultsOf(const ToolRun& run) {
  JsonArray results;
  for (IGPParameter* parameter : run.Parameters()) {
    if (parameter->Info().direction != GPDirection::kOutput) continue;
    results.Add(JsonObject{{"paramName", parameter->Info().name},
                           {"dataType", DataTypeName(parameter->Value().DataType())},
                           {"value", DataToJson(parameter->Value().Data())}});
  }
  return results;
}

class Worker {
 public:
  explicit Worker(FileSystemPath server_root) : server_root_(std::move(server_root)) {}

  [[noreturn]] void Listen() {
    std::string job_id;
    while (std::optional<JsonObject> message = channel_.Receive()) {
      // Held while everything already received is taken, so that Work cannot begin an order before
      // a cancel behind it has been seen.
      const std::lock_guard lock(mutex_);
      Take(*message, job_id);
      // A cancel that came with the order is taken before the tool starts, so that its first look sees it.
      while (channel_.HasReceived()) {
        message = channel_.Receive();
        // Ends without running destructors, since the other thread may be in the middle of a tool
        // and could not be joined.
        if (!message) std::_Exit(EXIT_SUCCESS);
        Take(*message, job_id);
      }
      if (order_) order_arrived_.notify_one();
    }
    std::_Exit(EXIT_SUCCESS);
  }

  // On the lock: an order, or the cancel of the job of `job_id`.
  void Take(const JsonObject& message, std::string& job_id) {
    // A new order gets a tracker of its own, so an earlier cancel does not affect it. The job ID
    // stays after the order is taken up, so a cancel still reaches the running job, while one for
    // any other job is dropped.
    if (!message.Has("cancel")) {
      job_id = message["jobId"].Text();
      order_ = message;
      cancel_ = MakeComObject<CancelTracker>();
    } else if (message["cancel"].Text() == job_id) {
      cancel_->Cancel();
    }
  }

  [[noreturn]] void Work() {
    while (true) {
      std::unique_lock lock(mutex_);
      order_arrived_.wait(lock, [this] { return order_.has_value(); });
      // Emptied here, so that the next wait lasts until a new order comes.
      const JsonObject order = *std::exchange(order_, std::nullopt);
      // This reference keeps the tracker of the running job alive when the next order replaces the
      // shared one.
      const ComPtr<ITrackCancel> cancel = cancel_;
      // Given up before the tool runs; otherwise the listener could not pass on a cancel until the
      // job was over.
      lock.unlock();
      Serve(order, *cancel);
    }
  }

 private:
  void Serve(const JsonObject& order, ITrackCancel& cancel) {
    // Counts as failed until Run replaces it, so an error or exception before that still sends an
    // outcome.
    JsonObject outcome{{"succeeded", false}};
    {
      // Leaving this block stops and joins the beating thread, so no heartbeat of this job can
      // follow its outcome.
      const std::jthread beat = Beat(std::chrono::seconds(order["heartbeatSeconds"].AsInt().value_or(0)));
      ClearErrorInfo();
      const HRESULT hr = CatchExceptions([&] { return Run(order, cancel, outcome); });
      if (FAILED(hr)) Report(0, {GPMessageType::kError, static_cast<int>(hr.code), DescribeFailure(hr)});
    }
    channel_.Send(outcome);
  }

  // Fails only when the tool could not be started.
  HRESULT Run(const JsonObject& order, ITrackCancel& cancel, JsonObject& outcome) {
    const AccessToken token{order["token"].Text(), order["referer"].Text()};
    RETURN_IF_FAILED(EnterServerEnvironment(server_root_, {order["jobId"].Text(), order["user"].Text(), token}));
    ComPtr<IGPFunction> tool;
    ToolboxSet toolbox;
    const ToolboxTool* toolbox_tool = nullptr;
    const FileSystemPath toolbox_path(order["toolbox"].Text());
    if (toolbox_path.IsEmpty()) {
      RETURN_IF_FAILED(FindTool(order["tool"].Text(), tool));
    } else {
      if (!library_loaded_) RETURN_IF_FAILED(LoadToolLibrary());
      // Set only after a successful load, so that a failed one is tried again with the next order.
      library_loaded_ = true;
      RETURN_IF_FAILED(toolbox.AddToolbox(toolbox_path));
      RETURN_IF_FAILED(toolbox.FindTool(order["tool"].Text(), toolbox_tool));
      RETURN_IF_FAILED(toolbox.OpenTool(order["tool"].Text(), tool));
    }
    ToolRun run(tool, [&](int index, GPMessage message) {
      // Messages are stored, and the values on the definition line may hold a token, in a URL or in options.
      if (message.type == GPMessageType::kDefinition) message.text = "Executing: " + order["tool"].Text();
      Report(index, message);
    });
    run.Environment().Set(GPEnvironment::kScratchWorkspace, order["scratch"].Text());
    // The order matters: the defaults go in first, so that the inputs of the request can replace
    // them.
    if (toolbox_tool) SetToolboxDefaults(order["toolboxDefaults"].Members(), run);
    RETURN_IF_FAILED(SetInputs(order, run));
    // A tool that ran and failed is not a failure of this method. It is told in the outcome,
    // together with whatever outputs there are.
    const bool succeeded = SUCCEEDED(run.Execute(&cancel));
    outcome = {{"succeeded", succeeded}, {"results", ResultsOf(run)}};
    return S_OK;
  }

  HRESULT FindTool(const std::string& name, ComPtr<IGPFunction>& tool) {
    if (!library_loaded_) RETURN_IF_FAILED(LoadToolLibrary());
    library_loaded_ = true;
    // Built-in tools are created once for each name and used again by later jobs, whereas a
    // toolbox tool is opened for each job. An entry that is still null is tried again.
    ComPtr<IGPFunction>& kept = tools_[name];
    if (!kept) RETURN_IF_FAILED(CreateTool(name, kept));
    tool = kept;
    return S_OK;
  }

  // Until the job ends, on a thread of its own, which goes on while the tool works.
  std::jthread Beat(std::chrono::seconds interval) {
    // Without a positive interval an empty thread is returned, which has nothing to stop or join.
    if (interval <= std::chrono::seconds(0)) return {};
    return std::jthread([this, interval](const std::stop_token& stop) {
      std::mutex mutex;
      std::condition_variable_any ended;
      std::unique_lock lock(mutex);
      while (true) {
        // The predicate is never true, so this ends only when the interval has passed or a stop is
        // requested. At 5 seconds, a job of 12 sends beats after about 5 and 10, and its end cuts
        // the third wait short.
        ended.wait_for(lock, stop, interval, [] { return false; });
        if (stop.stop_requested()) return;
        channel_.Send({{"heartbeat", true}});
      }
    });
  }

  void Report(int index, const GPMessage& message) {
    channel_.Send({{"index", index}, {"message", DescribeMessage(message)}});
  }

  const FileSystemPath server_root_;
  JsonChannel channel_{kWorkerDescriptor};
  bool library_loaded_ = false;
  std::map<std::string, ComPtr<IGPFunction>> tools_;

  std::mutex mutex_;
  std::condition_variable order_arrived_;
  // Filled by the listener and emptied by Work, so it has a value only while an order waits to be
  // taken up.
  std::optional<JsonObject> order_;
  ComPtr<ITrackCancel> cancel_;
};

}  // namespace

JsonObject ToolboxDefaults(const FileSystemPath& toolbox, const ToolboxTool& tool) {
  JsonObject defaults;
  for (const JsonMember& member : tool.defaults) {
    FileSystemPath path;
    const ToolboxValueKind kind = ClassifyToolboxValue(member.value, toolbox.Parent(), path);
    // Paths are written as classified against the folder of the toolbox, strings as their bare
    // text, and other values as JSON text, so a number 5 becomes "5".
    defaults.Set(member.name, kind == ToolboxValueKind::kPath ? path.Text()
                              : member.value.IsString()       ? member.value.Text()
                                                              : member.value.ToString());
  }
  return defaults;
}

void RunWorker(const FileSystemPath& server_root) {
  // Programs that a tool starts must not inherit the channel, or it would stay open after this
  // worker has ended.
  fcntl(kWorkerDescriptor, F_SETFD, FD_CLOEXEC);
  SetDataStoreResolver([server_root](std::string_view item_id, std::string& connection_string) {
    return ResolveDataStoreThroughServer(server_root, item_id, connection_string);
  });
  Worker worker(server_root);
  // Neither thread returns from its loop, so the worker they share outlives both; the process ends
  // through the listener's exit. The resolver is set before this, so that it is there for the
  // first job.
  const std::jthread listener([&worker] { worker.Listen(); });
  worker.Work();
}

}  // namespace zandrel::server
