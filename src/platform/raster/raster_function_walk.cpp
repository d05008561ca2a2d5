/*
 * Walks a chain of raster functions and shows an operator each function and dataset in it. For
 * each function the walk calls `BeforeOperate`, asks the operator for the values to enter, visits
 * those, and then calls `Operate`, so inputs are finished before the function that uses them. Both
 * entry points share this walk and differ only in whether datasets are opened.
 */
#include "platform/raster/raster_function_walk.h"

#include "platform/framework/text/text.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// Flattens lists by recursion and keeps datasets and functions. Text counts only for a variable
// that names data; blank text, or text that makes no reference, is passed over without an error.
void Collect(const FunctionValue& value, bool is_dataset, std::vector<FunctionValue>& objects) {
  switch (value.kind) {
    case FunctionValue::Kind::kDataset:
    case FunctionValue::Kind::kFunction:
      objects.push_back(value);
      break;
    case FunctionValue::Kind::kList:
      for (const FunctionValue& item : value.items) Collect(item, is_dataset, objects);
      break;
    case FunctionValue::Kind::kText: {
      if (!is_dataset || Trim(value.text).empty()) break;
      DatasetReference reference;
      std::string token;
      if (SUCCEEDED(MakeDatasetReference(value.text, reference, token)))
        objects.push_back(FunctionValue::Dataset(reference, token));
      break;
    }
    default:
      break;
  }
}

class Walk {
 public:
  Walk(ForeachOperator& op, bool open) : op_(op), open_(open) {}

  HRESULT Visit(const FunctionChain& chain, int depth) {
    if (depth > 50) return RasterUtil::ChainError(E_INVALIDARG, "The raster functions nest too deep");
    const WalkObject self{.chain = &chain};
    RETURN_IF_FAILED(op_.BeforeOperate(self));
    std::vector<FunctionValue> objects;
    RETURN_IF_FAILED(op_.GetObjects(chain, objects));
    for (const FunctionValue& object : objects) RETURN_IF_FAILED(VisitValue(object, depth));
    return op_.Operate(self);
  }

 private:
  HRESULT VisitValue(const FunctionValue& value, int depth) {
    if (value.kind == FunctionValue::Kind::kList) {
      for (const FunctionValue& item : value.items) RETURN_IF_FAILED(VisitValue(item, depth));
      return S_OK;
    }
    if (value.kind == FunctionValue::Kind::kFunction && value.function) {
      // A nested function starts with no arguments, so the outer ones do not reach it and its
      // variables supply their own values.
      return Visit(FunctionChain{value.function, {}}, depth + 1);
    }
    if (value.kind != FunctionValue::Kind::kDataset) return S_OK;
    WalkObject object{.reference = &value.dataset};
    // Called before the dataset is opened, so an operator can end the walk without the cost of
    // opening.
    RETURN_IF_FAILED(op_.BeforeOperate(object));
    Dataset dataset;
    if (open_) {
      if (FAILED(OpenDataset(value.dataset, value.token, dataset))) {
        return RasterUtil::ChainError(E_INVALIDARG, "Failed to open input dataset", value.dataset.Location());
      }
      // Points to a local that ends with this call; an operator must not keep the pointer.
      object.dataset = &dataset;
    }
    return op_.Operate(object);
  }

  ForeachOperator& op_;
  bool open_;
};

}  // namespace

HRESULT ForeachOperator::GetObjects(const FunctionChain& chain, std::vector<FunctionValue>& objects) {
  return zandrel::GetObjects(chain, objects);
}

HRESULT GetObjects(const FunctionChain& chain, std::vector<FunctionValue>& objects) {
  objects.clear();
  if (!chain.function) return S_OK;
  for (const RasterVariable& variable : chain.function->variables) {
    Collect(chain.Value(variable.name), variable.is_dataset, objects);
  }
  for (const auto& [name, value] : chain.arguments.Values()) {
    // Arguments that match a variable were collected above and are skipped here. The others have
    // no flag, so their text stays text.
    if (!chain.function->Variable(name)) Collect(value, false, objects);
  }
  return S_OK;
}

HRESULT ForeachDataset(const FunctionChain& chain, ForeachOperator& op) { return Walk(op, true).Visit(chain, 0); }

HRESULT ForeachDatasetName(const FunctionChain& chain, ForeachOperator& op) { return Walk(op, false).Visit(chain, 0); }

}  // namespace zandrel
