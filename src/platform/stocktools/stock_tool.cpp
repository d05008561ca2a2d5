#include "platform/stocktools/stock_tool.h"

namespace zandrel {

HRESULT StockTool::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return OfferInterface<IUnknown>(this, iid, object) || OfferInterface<IGPFunction>(this, iid, object) ? S_OK
                                                                                                       : E_NOINTERFACE;
}

uint32_t StockTool::Release() {
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT StockTool::get_ParameterInfo(ComPtr<IArray>& parameters) {
  return CatchExceptions([&] {
    parameters = NewArray();
    for (const Parameter& parameter : Parameters()) {
      parameters->Add(NewGPParameter(parameter.info, NewGPValue(parameter.type)).Get());
    }
    return S_OK;
  });
}

}  // namespace zandrel
