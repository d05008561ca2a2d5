#pragma once

#include <vector>

#include "platform/raster/raster_function.h"

namespace zandrel {

// What a walk meets: a function with its arguments, or a dataset. `dataset` is set only by `ForeachDataset`, which
// opens what it meets; `ForeachDatasetName` gives the reference alone.
struct WalkObject {
  const FunctionChain* chain = nullptr;
  const DatasetReference* reference = nullptr;
  const Dataset* dataset = nullptr;
};

class ForeachOperator {
 public:
  virtual ~ForeachOperator() = default;
  virtual HRESULT BeforeOperate(const WalkObject&) { return S_OK; }
  // The values of a function that the walk enters; by default those of `zandrel::GetObjects`.
  virtual HRESULT GetObjects(const FunctionChain& chain, std::vector<FunctionValue>& objects);
  virtual HRESULT Operate(const WalkObject& object) = 0;
};

// The nested functions and the datasets that a function's arguments and variables hold, lists flattened, in the order
// of its variables and then of further arguments. A text of a variable that holds a dataset counts as its reference.
HRESULT GetObjects(const FunctionChain& chain, std::vector<FunctionValue>& objects);

// Visits the inputs of each function before the function itself, depth first. The first failure, of an operator or of
// opening a dataset, ends the walk and is its result.
HRESULT ForeachDataset(const FunctionChain& chain, ForeachOperator& op);
HRESULT ForeachDatasetName(const FunctionChain& chain, ForeachOperator& op);

}  // namespace zandrel
