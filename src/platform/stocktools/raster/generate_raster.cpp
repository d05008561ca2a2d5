#include "platform/com/activation.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/stocktools/raster/chain_writer.h"
#include "platform/stocktools/raster/function_chain.h"
#include "platform/stocktools/raster/raster_parts.h"
#include "platform/stocktools/raster/raster_task.h"

namespace zandrel {
namespace {

// A raster computed by a chain of raster functions.
class GenerateRaster final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "GenerateRaster";

  static constexpr ParameterPosition kOutputName{0, "outputName"};
  static constexpr ParameterPosition kRasterFunction{1, "rasterFunction"};
  static constexpr ParameterPosition kFunctionArguments{2, "functionArguments"};
  static constexpr ParameterPosition kRasterType{3, "rasterType"};
  static constexpr ParameterPosition kContext{4, "context"};
  static constexpr ParameterPosition kOutputRaster{5, "outputRaster"};

  GenerateRaster()
      : RasterTaskTool(kName, "A raster computed by a chain of raster functions",
                       {{kOutputName, Use::kRequired},
                        {kRasterFunction, Use::kRequired},
                        {kFunctionArguments},
                        {kRasterType},
                        {kContext},
                        {kOutputRaster, Use::kOutput}}) {}

 private:
  HRESULT Compute() override {
    RETURN_IF_FAILED(LocalArguments(arguments_));
    FunctionChain chain;
    RETURN_IF_FAILED(ReadTaskChain(Text(kRasterFunction), arguments_, chain));
    bool fetched = false;
    RETURN_IF_FAILED(LocalFunctions(*chain.function, 0, fetched));
    function_ = fetched ? RasterFunctionToJson(*chain.function) : Text(kRasterFunction);
    FileSystemPath primary;
    RETURN_IF_FAILED(FindPrimaryRaster(chain, primary));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(primary, grid));
    int parts = 1;
    RETURN_IF_FAILED(ParallelParts(parts));
    return WriteRasterOutput(kOutputName, kOutputRaster, [&](const FileSystemPath& target) {
      bool spread = false;
      if (parts > 1) RETURN_IF_FAILED(ComputeOnWorkers(grid, parts, target, spread));
      return spread ? S_OK : WriteChain(chain, grid, target, cancel_);
    });
  }

  // The function arguments, each image service among them (a value, or an item of a list) replaced by the path of
  // its cells read into a file of the run: the chain and its parts then read files alone, and no token goes further.
  HRESULT LocalArguments(std::string& arguments) const {
    arguments = Text(kFunctionArguments);
    JsonObject given;
    if (arguments.empty() || FAILED(JsonObject::Parse(arguments, given))) return S_OK;  // The chain names the fault.
    JsonObject local;
    for (const JsonMember& member : given) {
      JsonValue value = member.value;
      RETURN_IF_FAILED(LocalValue(value));
      local.Set(member.name, std::move(value));
    }
    arguments = local.ToString();
    return S_OK;
  }

  HRESULT LocalValue(JsonValue& value) const {
    if (value.AsArray()) {
      JsonArray items;
      for (const JsonValue& item : value.Elements()) {
        JsonValue local = item;
        RETURN_IF_FAILED(LocalValue(local));
        items.Add(std::move(local));
      }
      value = std::move(items);
      return S_OK;
    }
    FileSystemPath copy;
    RETURN_IF_FAILED(ServiceRasterCopy(value, copy));
    if (!copy.IsEmpty()) value = copy.Text();
    return S_OK;
  }

  // Each image service that the chain's own functions name, read in the same way; `fetched` tells whether any was.
  HRESULT LocalFunctions(RasterFunction& function, int depth, bool& fetched) const {
    if (depth > 50) return S_OK;
    for (RasterVariable& variable : function.variables) {
      RETURN_IF_FAILED(LocalFunctionValue(variable.value, depth, fetched));
    }
    return S_OK;
  }

  HRESULT LocalFunctionValue(FunctionValue& value, int depth, bool& fetched) const {
    JsonValue named;
    switch (value.kind) {
      case FunctionValue::Kind::kDataset: {
        if (!value.dataset.IsUrl()) return S_OK;
        JsonObject service{{"url", value.dataset.Location()}};
        if (!value.token.empty()) service.Set("serviceToken", value.token);
        named = std::move(service);
        break;
      }
      case FunctionValue::Kind::kText:
        named = value.text;
        break;
      case FunctionValue::Kind::kFunction:
        return value.function ? LocalFunctions(*value.function, depth + 1, fetched) : S_OK;
      case FunctionValue::Kind::kList:
        for (FunctionValue& item : value.items) RETURN_IF_FAILED(LocalFunctionValue(item, depth, fetched));
        return S_OK;
      default:
        return S_OK;
    }
    FileSystemPath copy;
    RETURN_IF_FAILED(ServiceRasterCopy(named, copy));
    if (copy.IsEmpty()) return S_OK;
    DatasetReference reference;
    std::string none;
    RETURN_IF_FAILED(MakeDatasetReference(copy.Text(), reference, none));
    value = FunctionValue::Dataset(reference);
    fetched = true;
    return S_OK;
  }

  HRESULT ParallelParts(int& parts) const {
    const std::string text = Trim(env_->Get(GPEnvironment::kParallelParts));
    if (text.empty()) return S_OK;
    const std::optional<int64_t> value = ParseInteger(text);
    if (!value || *value < 1 || *value > 1024) {
      return Fail(E_INVALIDARG, "The setting '{}' must be a whole number from 1 to 1024.",
                  GPEnvironment::kParallelParts);
    }
    parts = static_cast<int>(*value);
    return S_OK;
  }

  // On a server, one worker job computes each band of rows into a file of the shared jobs folder, and the bands are
  // joined here. Elsewhere `spread` stays false and the caller computes the output in one part.
  HRESULT ComputeOnWorkers(const CellGrid& grid, int parts, const FileSystemPath& target, bool& spread) {
    ComPtr<IDistributedGPJobManager> manager;
    if (FAILED(AfCreateInstance(kDistributedJobManagerClass, manager))) return S_OK;
    const HRESULT connected = manager->Connect();
    RETURN_IF_FAILED(connected);
    if (connected != S_OK) return S_OK;
    std::vector<FileSystemPath> files;
    const ComPtr<IArray> orders = NewArray();
    for (int part = 0; part < parts; ++part) {
      RasterPartOrder order{function_, arguments_, grid, part, parts};
      RETURN_IF_FAILED(BandOfPart(*manager, order));
      // With more parts than rows, the bands above the last are empty.
      if (order.row_count == 0) continue;
      std::string local;
      RETURN_IF_FAILED(manager->CreateJobPaths("", "part", ".tif", local, order.target));
      files.emplace_back(local);
      orders->Add(order.ToWorkerValue().ToGPValue().Get());
    }
    // The parts write into a folder of this job, which goes with everything in it, also what a killed part left.
    if (!files.empty()) RETURN_IF_FAILED(files.front().Parent().CreateDirectories());
    const HRESULT hr = RunWorkers(*manager, *orders, files, grid, target);
    if (!files.empty()) IgnoreFailure(files.front().Parent().DeleteTree());
    RETURN_IF_FAILED(hr);
    spread = true;
    return S_OK;
  }

  // The job manager cuts the extent into bands of whole rows, the last down to the bottom of the grid.
  static HRESULT BandOfPart(IDistributedGPJobManager& manager, RasterPartOrder& order) {
    const Envelope& extent = order.grid.extent;
    AnalysisEnvironment environment{.rows_per_block = 1,
                                    .cell_size = order.grid.CellHeight(),
                                    .extent = {extent.xmin, extent.ymin, extent.xmax, extent.ymax}};
    RETURN_IF_FAILED(manager.SplitExtent({.count = order.parts, .index = order.part}, environment));
    RowsBetween(order.grid, environment.extent.ymax, environment.extent.ymin, order.first_row, order.row_count);
    return S_OK;
  }

  HRESULT RunWorkers(IDistributedGPJobManager& manager, IArray& orders, const std::vector<FileSystemPath>& files,
                     const CellGrid& grid, const FileSystemPath& target) {
    // A look at the parts costs a status request for each, so it is done every second: a band takes seconds.
    RETURN_IF_FAILED(manager.SetWaitTimes(1, 1, 0));
    std::vector<std::string> jobs;
    RETURN_IF_FAILED(manager.SubmitJobs(orders, jobs));
    messages_->AddMessage(fmt::format("Computing the output in {} {} on the server's machines.", jobs.size(),
                                      jobs.size() == 1 ? "part" : "parts"));
    if (const HRESULT hr = manager.WaitForJobs(cancel_, jobs); FAILED(hr)) {
      // Why the part failed: its worker's error, or that its machine went.
      const std::string cause = GetErrorDescription();
      IgnoreFailure(manager.CancelJobs(jobs));
      return ChainError(hr, "GenerateRaster",
                        Trim("A part of the output could not be computed, and the others were stopped. " + cause));
    }
    return JoinParts(files, grid, target);
  }

  static HRESULT JoinParts(const std::vector<FileSystemPath>& files, const CellGrid& grid,
                           const FileSystemPath& target) {
    if (const HRESULT hr = JoinRows(files, grid, target); FAILED(hr)) {
      return Fail(E_FAIL, "The parts do not make the output: {}", GetErrorDescription());
    }
    return S_OK;
  }

  // The chain's template and its arguments as the parts read them: with files in place of services.
  std::string function_;
  std::string arguments_;
};

const StockToolRegistration<GenerateRaster> registration;

}  // namespace
}  // namespace zandrel
