/*
 * Adds a class source through which activation can create the raster part worker.
 */
#include "analysis/distributed/worker_classes.h"

#include "analysis/distributed/raster_part_worker.h"
#include "module/com/class_factory.h"
#include "platform/com/activation.h"

namespace zandrel {
namespace {

HRESULT GetWorkerClassObject(const GUID& clsid, const GUID& iid, void** object) {
  // Other class ids are declined with the standard COM code for a class not served here.
  if (clsid != RasterPartWorker::kClass.clsid) return CLASS_E_CLASSNOTAVAILABLE;
  return MakeComObject<ClassFactory<RasterPartWorker>>()->QueryInterface(iid, object);
}

}  // namespace

void RegisterWorkerClasses() { AddClassSource(GetWorkerClassObject); }

}  // namespace zandrel
