/*
 * Computes one band of rows of a raster function's output and writes it to the file that the order
 * names. The order is decoded from the worker's arguments, the function chain is rebuilt from it,
 * and the result tells the caller which part was written and where.
 */
#include "analysis/distributed/raster_part_worker.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "platform/stocktools/raster/chain_writer.h"
#include "platform/stocktools/raster/function_chain.h"

namespace zandrel {
HRESULT RasterPartWorker::Run(const FileSystemPath&, const WorkerValue& arguments, ITrackCancel* cancel,
                              IGPEnvironmentManager&, IGPMessages& messages, WorkerValue& result) {
  RasterPartOrder order;
  RETURN_IF_FAILED(RasterPartOrder::FromWorkerValue(arguments, order));
  // Checked before the chain is read, so a part cancelled early costs no work; the computation
  // gets the same tracker.
  if (cancel && !cancel->Continue()) return Fail(E_ABORT, "The raster part was cancelled.");
  // The task made the folder, and removes it when it ends: a part that comes after that writes nothing.
  if (const FileSystemPath target(order.target); !target.Parent().IsDirectory()) {
    return Fail(E_ABORT, "The folder of the part '{}' is gone: the task that it was for has ended.", target.Text());
  }
  FunctionChain chain;
  RETURN_IF_FAILED(ReadTaskChain(order.raster_function, order.function_arguments, chain));
  RETURN_IF_FAILED(
      ComputeRasterPart(chain, order.grid, order.first_row, order.row_count, FileSystemPath(order.target), cancel));
  // Parts count from 0, so part 0 of 4 is reported as "Part 1 of 4"; the result below keeps the 0.
  messages.AddMessage(fmt::format("Part {} of {} computed on machine {}.", order.part + 1, order.parts, MachineName()));
  result = {kRasterPartWorker, {{"part", order.part}, {"parts", order.parts}, {"target", order.target}}};
  return S_OK;
}

}  // namespace zandrel
