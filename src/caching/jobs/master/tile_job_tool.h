#pragma once

#include "module/tool.h"

namespace zandrel {

// The server's tile tools, the masters that run as jobs of the server over a cache on disk and the workers that they
// hand units to. The validation that a host runs gives an output the value of an input: a master's the service, a
// worker's the cache folder. A master validates again as its run begins, keeps going when its values are found wanting
// (the units then say what is wrong), and ends as the client that follows its job reads it.
class TileJobTool : public Tool {
 public:
  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) final;

 protected:
  enum class Role { kMaster, kWorker };
  // The input whose value the output takes.
  struct Echo {
    ParameterPosition input;
    ParameterPosition output;
  };

  // A master opens and ends as every master does; a worker as its `worker_shape` says.
  TileJobTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose, Role role,
              Echo echo, RunShape worker_shape = {});

 private:
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;
  // The tool's own work.
  virtual HRESULT Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) = 0;

  Role role_;
  Echo echo_;
};

}  // namespace zandrel
