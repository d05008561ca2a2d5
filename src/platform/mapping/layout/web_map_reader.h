#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/layout/page_layout.h"
#include "platform/mapping/layout/web_map.h"

namespace zandrel {

using ServiceParameters = std::vector<std::pair<std::string, std::string>>;

// How a web map's services are reached. It decides which credentials go with each URL; the reader has checked the URL
// before it asks.
class ServiceTransport {
 public:
  virtual ~ServiceTransport() = default;
  // A JSON answer ("f=json" is added).
  virtual HRESULT GetJson(std::string_view url, const ServiceParameters& parameters, JsonObject& reply) = 0;
  // The bytes of an answer, such as an image.
  virtual HRESULT GetBytes(std::string_view url, const ServiceParameters& parameters, std::string& bytes) = 0;
  // From now on, requests for the service at `service_url` and below go with `token`, which a layer's URL carried.
  virtual void UseToken(std::string_view service_url, std::string token) = 0;
};

// A layout template's copy, filled with a web map. The file is the reader's copy, never the template, and is the
// caller's to delete.
struct PrintDocument {
  FileSystemPath path;
  MapDocument document;
  PageLayout layout;
  WebMap map;
};

// Reads web maps, and their layers through their services. A layer URL must be http or https and pass the URL guard;
// none opens a local file. Each layer that cannot be read is named in `Errors`, and the others are still read.
class WebMapReader {
 public:
  explicit WebMapReader(ServiceTransport& transport) : transport_(transport) {}

  // The web map's layers, with the rows of its feature layers. E_FAIL when any layer could not be read.
  HRESULT Load(const JsonObject& web_map, WebMap& map);
  // A copy of the template (a map document with a layout) in `folder`, and the web map read for it. Null path
  // in `document` when no copy was made.
  HRESULT MakeDocument(const JsonObject& web_map, const FileSystemPath& template_path, const FileSystemPath& folder,
                       PrintDocument& document);

  size_t ErrorCount() const { return errors_.size(); }
  std::string ErrorText(std::string_view separator) const;

  // The rows of a feature layer, through its "query" resource, page by page.
  static HRESULT ReadRows(ServiceTransport& transport, WebMapLayer& layer);

 private:
  HRESULT ReadLayer(WebMapLayer& layer);

  ServiceTransport& transport_;
  std::vector<std::string> errors_;
};

}  // namespace zandrel
