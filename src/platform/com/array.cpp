#include "platform/com/array.h"

#include <vector>

#include "platform/com/com_object.h"

namespace zandrel {
namespace {

class Array final : public ComObject<IArray> {
 public:
  int Count() const override { return static_cast<int>(elements_.size()); }
  IUnknown* Element(int index) const override {
    return index >= 0 && index < Count() ? elements_[index].Get() : nullptr;
  }
  void Add(IUnknown* element) override { elements_.emplace_back(element); }

 private:
  std::vector<ComPtr<IUnknown>> elements_;
};

}  // namespace

ComPtr<IArray> NewArray() { return MakeComObject<Array>(); }

}  // namespace zandrel
