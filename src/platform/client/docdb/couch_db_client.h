#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/http/http.h"
#include "platform/framework/data/json.h"

namespace zandrel {

class ServerAdmin;

// A client of a document database that speaks the CouchDB protocol over HTTP.
//
// The connection string is the server's URL with the administrator in it: "http://admin:<password>@127.0.0.1:5984".
// It holds a secret: it is never logged, and a failure names the server by its URL without the user information.
//
// With buffered writes, documents and attachments are gathered in memory and sent together with `FlushDocBuffer`, or
// when the buffer grows large; without, each call sends at once. Attachments added to one document id in several
// calls all stay on the document, and a content type is kept exactly as given, also when empty. An object is for one
// thread at a time.
class CouchDBClient {
 public:
  // How long a request waits for a server that stays silent: the full limit, or from the first request the brief one
  // that a server gets once it has been silent, for a caller that only tidies up and must not hold its own caller.
  enum class Patience { kFull, kBrief };

  CouchDBClient() = default;
  CouchDBClient(const CouchDBClient&) = delete;
  CouchDBClient& operator=(const CouchDBClient&) = delete;
  // Drops what is still buffered: call `FlushDocBuffer` first.
  ~CouchDBClient() = default;

  // Checks that the server answers and that the administrator may sign in to it.
  HRESULT Connect(std::string_view connection_string, Patience patience = Patience::kFull);
  // The same with the connection string of the server's managed document store.
  HRESULT Connect(const ServerAdmin& admin);
  bool IsConnected() const { return !base_url_.empty(); }
  // The server's URL, without user information: the only form that may be shown.
  const std::string& Url() const { return base_url_; }

  void EnableBufferedIO(bool enable) { buffered_ = enable; }

  // A database name follows the rule of the protocol ("a" to "z" first, then also digits and "_$()+-/"). A new
  // database may be read and written only by the user of the connection.
  HRESULT CreateDB(std::string_view database);
  // S_FALSE when there is no such database.
  HRESULT DeleteDB(std::string_view database);
  HRESULT ListDBs(std::vector<std::string>& databases);
  HRESULT DatabaseExists(std::string_view database, bool& exists);

  // Adds a document, or replaces the body of one of this client's.
  HRESULT AddDocument(std::string_view database, std::string_view id, const JsonObject& document);
  // Adds an attachment to a document, which is made (empty) when it is not there.
  HRESULT AddDocumentAttachment(std::string_view database, std::string_view id, std::string_view name,
                                std::string_view content_type, std::string_view bytes);
  // Sends what is buffered. A document that the server refuses fails the call, naming it.
  HRESULT FlushDocBuffer();
  // Asks the server to compact the database; it does so in the background.
  HRESULT CompactCouchDB(std::string_view database);

  // E_FILENOTFOUND when there is none.
  HRESULT GetDocument(std::string_view database, std::string_view id, JsonObject& document);
  HRESULT GetAttachment(std::string_view database, std::string_view id, std::string_view name, std::string& bytes,
                        std::string* content_type = nullptr);

  // Bytes buffered at most before they are sent by themselves.
  static constexpr int64_t kBufferLimit = int64_t{16} << 20;

 private:
  struct Attachment {
    std::string content_type;
    std::string bytes;
  };
  struct PendingDocument {
    std::optional<JsonObject> body;
    std::map<std::string, Attachment> attachments;
  };
  using Key = std::pair<std::string, std::string>;  // Database and document id.

  HRESULT Send(HttpMethod method, std::string_view path, Response& response, std::string body = {},
               std::string_view content_type = "application/json", RequestParameters parameters = {});
  HRESULT SendJson(HttpMethod method, std::string_view path, JsonValue& reply, std::string body = {});
  HRESULT FlushIfLarge();
  HRESULT FlushDatabase(const std::string& database, std::vector<std::pair<std::string, PendingDocument>>& documents);

  std::string base_url_;
  std::string authorization_;  // The header's value, which holds the password.
  std::string user_;
  bool buffered_ = false;
  bool silent_ = false;  // Whether the server let a request time out.
  std::map<Key, PendingDocument> pending_;
  int64_t pending_bytes_ = 0;
  std::set<Key> stored_;  // The documents that this client wrote.
};

namespace ServiceUtilities {
// The capabilities of a new scene service: the server property "defaultSceneCapabilities", or "View".
HRESULT GetDefaultSceneCaps(const ServerAdmin& admin, std::string& capabilities);
}  // namespace ServiceUtilities

namespace TVXClientUtils {
// Whether new databases may be written to the server's managed document store now; when not, `message` says why.
HRESULT CanEditCouchDB(const ServerAdmin& admin, bool& can_edit, std::string& message);
}  // namespace TVXClientUtils

}  // namespace zandrel
