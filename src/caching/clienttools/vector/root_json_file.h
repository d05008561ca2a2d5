#pragma once

#include <memory>

#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel {

// Every line of the configuration hooks has this code.
inline constexpr LogCode kHookLogCode{13000};
inline constexpr ServerLogger::Codes kHookLogCodes{kHookLogCode, kHookLogCode, kHookLogCode};

// The property "CacheDir", without white space at its end.
std::string CacheDirectoryOf(const PropertySet& service);

// The root.json of a vector tile service, on disk or in a cloud store. Every failure is logged.
class RootJsonFile {
 public:
  explicit RootJsonFile(const ServerLogger& log) : log_(log) {}

  HRESULT Read(std::string_view service_name, const PropertySet& service);
  HRESULT Download(const ServerAdmin& admin, const PropertySet& service);

  JsonObject& Json() { return json_; }

  // Writes it back to where it came from. A failed upload is logged, but is no failure.
  HRESULT Save() const;

 private:
  HRESULT GetRootJson(std::string_view service_name, const PropertySet& service);
  HRESULT OpenCacheStore(const ServerAdmin& admin, const PropertySet& service);
  HRESULT GetRemoteFile() const;
  void UpdateRemoteFile() const;

  const ServerLogger& log_;
  FileSystemPath path_;
  JsonObject json_;

  TempFolder temp_folder_;
  std::shared_ptr<CloudStore> store_;
  std::string remote_path_;
};

}  // namespace zandrel
