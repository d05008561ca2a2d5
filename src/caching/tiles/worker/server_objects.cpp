/*
 * Keeps one map server and one image server between a worker's jobs, so that jobs with the same
 * service document need not build them again. UseDocument has to come before activation, since
 * activation itself does not compare documents. Activation hands out the kept object if it can
 * still be activated, and otherwise builds a new one. A failed build empties the whole holder.
 */
#include "caching/tiles/worker/server_objects.h"

#include "caching/tiles/worker/cooking_errors.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/services/map_server.h"
#include "platform/raster/image_server.h"

namespace zandrel {
namespace {

// Lists the layers' own errors first and closes with the general message, so there is an entry
// even when no layer reported one.
std::string DescribeConstructionFailure(const MapServer& server) {
  std::vector<CookingError> errors;
  for (const LayerError& error : server.Errors()) {
    errors.push_back(
        {.description = error.description, .layer = error.layer_name, .is_data_access = error.data_access});
  }
  errors.push_back({.kind = CookingError::Kind::kOutput, .description = MessageText(Message::kCannotStartMapServer)});
  return FormatCookingErrors(errors);
}

}  // namespace

void WorkerServerObjects::UseDocument(const std::string& document) {
  if (EqualsNoCase(document, document_)) return;
  ResetServerObjects();
  document_ = document;
}

HRESULT WorkerServerObjects::ActivateMapServer(const JsonObject& properties, IGPMessages& messages,
                                               std::shared_ptr<MapServer>& server) {
  if (!map_server_ || FAILED(map_server_->Activate())) {
    const auto built = std::make_shared<MapServer>();
    if (const HRESULT hr = built->Construct(PropertySet::FromJson(properties)); FAILED(hr)) {
      // Still set here when a kept object could not be activated and its replacement could not be
      // built; details are given only for a first construction.
      if (map_server_) {
        messages.AddError(Message::kCannotStartMapServer);
      } else {
        messages.AddError(E_FAIL, DescribeConstructionFailure(*built));
      }
      // Also forgets the document and the image server, so the next job starts from nothing.
      ResetServerObjects();
      return hr;
    }
    map_server_ = built;
  }
  server = map_server_;
  return S_OK;
}

HRESULT WorkerServerObjects::ActivateImageServer(const JsonObject& properties, IGPMessages& messages,
                                                 std::shared_ptr<ImageServer>& server) {
  if (!image_server_ || FAILED(image_server_->Activate())) {
    const auto built = std::make_shared<ImageServer>();
    if (const HRESULT hr = built->Construct(PropertySet::FromJson(properties)); FAILED(hr)) {
      if (image_server_) {
        messages.AddError(Message::kCannotStartImageServer);
      } else {
        messages.AddError(hr, DescribeFailure(hr));
      }
      ResetServerObjects();
      return hr;
    }
    image_server_ = built;
  }
  server = image_server_;
  return S_OK;
}

}  // namespace zandrel
