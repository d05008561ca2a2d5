#pragma once

#include <string_view>

#include "platform/framework/diagnostics/server_msg_mgr.h"

namespace zandrel {

// Unpacks a scene layer package that lies in an object store into an object tree beside it: every entry of the package
// becomes the object "<output>/<entry path>", with the bytes as the package stores them. `connection` is the store's
// connection string (a folder, or the JSON of a cloud store), `bucket` the store's bucket, and both paths lie in the
// bucket. Entries are read by `readers` threads and written by `writers` threads; 0 means one. An entry whose path
// would leave the tree fails the copy before anything is written. A cancellation of the run of `messages` stops the
// copy. False on failure or cancellation, with the reason as the thread's error information; objects written by then
// stay.
bool publish_slpk(std::string_view connection, std::string_view bucket, std::string_view package_path,
                  std::string_view output_path, const ServerMsgMgr* messages, int readers, int writers);

}  // namespace zandrel
