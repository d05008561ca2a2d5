/*
 * Gives the stock tools their shared COM behaviour: reference counting, the list of parameters and
 * the frame around a run. A derived tool supplies only Parameters and Run, and the final methods
 * here call them.
 */
#include "platform/stocktools/stock_tool.h"

namespace zandrel {

HRESULT StockTool::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return OfferInterface<IUnknown>(this, iid, object) || OfferInterface<IGPFunction>(this, iid, object) ? S_OK
                                                                                                       : E_NOINTERFACE;
}

uint32_t StockTool::Release() {
  // The result of the atomic decrement is kept, since after it another thread may release the last
  // reference and delete the object.
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT StockTool::get_ParameterInfo(ComPtr<IArray>& parameters) {
  return CatchExceptions([&] {
    const std::vector<Parameter> declared = Parameters();
    std::vector<ParameterPosition> positions;
    for (const Parameter& parameter : declared) positions.push_back(parameter.at);
    // Checked before the array is made, so a refused list leaves the caller's pointer unchanged.
    RETURN_IF_FAILED(CheckPositions(get_Name(), positions));
    parameters = NewArray();
    for (const Parameter& parameter : declared) {
      GPParameterInfo info = parameter.info;
      info.name = std::string(parameter.at.name);
      parameters->Add(NewGPParameter(info, NewGPValue(parameter.type)).Get());
    }
    return S_OK;
  });
}

HRESULT StockTool::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  // A failure here returns before Run, and CheckForErrors is then skipped too.
  RETURN_IF_FAILED(DialogStartup(cancel, messages));
  return CheckForErrors(Run(values, cancel, env, messages), messages);
}

}  // namespace zandrel
