#pragma once

#include <memory>
#include <string>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

class ImageServer;
class MapServer;

// The server object that a worker draws with. The jobs of one run all name the same service, so it is built for the
// first and kept for the rest.
class WorkerServerObjects {
 public:
  // Drops the objects unless they were built for this service document.
  void UseDocument(const std::string& document);
  // Makes the next job build them anew, whatever its document.
  void ResetServerObjects() { *this = {}; }

  // Both build the object from the service's properties when there is none, or when the one that was kept can no longer
  // be used. A failure has been reported.
  HRESULT ActivateMapServer(const JsonObject& properties, IGPMessages& messages, std::shared_ptr<MapServer>& server);
  HRESULT ActivateImageServer(const JsonObject& properties, IGPMessages& messages,
                              std::shared_ptr<ImageServer>& server);

 private:
  std::string document_;
  std::shared_ptr<MapServer> map_server_;
  std::shared_ptr<ImageServer> image_server_;
};

}  // namespace zandrel
