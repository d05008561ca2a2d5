#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "platform/geoprocessing/gp_function_base.h"
#include "platform/geoprocessing/parameter_position.h"
#include "platform/geoprocessing/tool_catalog.h"

namespace zandrel {

// The base of the platform's own tools. CONTRIBUTING.md shows how to add one.
class StockTool : public GPFunctionBase {
 public:
  StockTool(const StockTool&) = delete;
  StockTool& operator=(const StockTool&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** object) final;
  uint32_t AddRef() final { return ++references_; }
  uint32_t Release() final;
  // Refuses a list in which a position is not its place or a name stands twice.
  HRESULT get_ParameterInfo(ComPtr<IArray>& parameters) final;
  // Opens the run with `DialogStartup`, calls `Run`, and ends with `CheckForErrors`.
  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;

 protected:
  struct Parameter {
    ParameterPosition at;
    GPParameterInfo info;  // Its name is the position's.
    GPDataType type = GPDataType::kString;
  };

  StockTool(std::string_view name, std::string_view display_name) : GPFunctionBase(name, display_name, GUID{}) {}
  virtual ~StockTool() = default;

  // In the order of their positions.
  virtual std::vector<Parameter> Parameters() const = 0;
  // The tool's work, between the opening and the ending of the run.
  virtual HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) = 0;

 private:
  std::atomic<uint32_t> references_ = 1;
};

// One of these at namespace scope makes a tool known, by its `kName`, to every process that loads the platform.
template <class ToolClass>
struct StockToolRegistration {
  StockToolRegistration() {
    AddStockTool(std::string(ToolClass::kName), [] { return ComPtr<IGPFunction>::Adopt(new ToolClass); });
  }
};

}  // namespace zandrel
