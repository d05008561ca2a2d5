/*
 * Talks to a CouchDB server over HTTP and gathers documents and attachments so that many go out in
 * one request. Connect has to succeed first; it keeps the address and login that Send puts on
 * requests. What is added waits in pending_ under its database and id until a flush, or goes out
 * at once when buffering is off. stored_ remembers what was written, so that later changes carry
 * the server's revision. The helpers at the end report the default scene capabilities and whether
 * the managed store can be edited.
 */
#include "platform/client/docdb/couch_db_client.h"

#include <cpl_string.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

// How long the database may stay silent on a request, its largest batch of documents included. A server that stops
// answering without closing its connection then fails the run within seconds, where the client's default waited ten
// minutes. Once it has been silent that long, the client's later requests, such as those that take back what a failed
// run wrote, are still sent, so that a server that goes on gets them, but wait for it only briefly.
constexpr std::chrono::seconds kSilenceLimit(15);
constexpr std::chrono::seconds kSilenceLimitOnceSilent(2);

// GDAL allocates the text, so it is copied and then released with CPLFree; a null result gives an
// empty string.
std::string EncodeBase64(std::string_view bytes) {
  char* encoded = CPLBase64Encode(static_cast<int>(bytes.size()), reinterpret_cast<const GByte*>(bytes.data()));
  std::string text = encoded ? encoded : "";
  CPLFree(encoded);
  return text;
}

// The first character has to be a lower-case letter: "tiles/2" passes, "2tiles" and "Tiles" do
// not. The test for an empty name comes first because front() needs a character.
bool IsValidDatabaseName(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("_$()+-/").find(c) != std::string::npos;
  });
}

// A database or document id as one segment of a path: "/" in a database name is "%2F".
std::string Segment(std::string_view name) { return PercentEncode(name); }

// Turns a reply with an error status into an HRESULT and a message. The reason comes from the
// "error" and "reason" members of a JSON body, or from the status description when they give no
// text. A status without a case below, such as 500, stays E_FAIL.
HRESULT StatusFailure(const Response& response, std::string_view what) {
  JsonObject error;
  std::string reason;
  if (SUCCEEDED(JsonObject::Parse(response.data, error))) {
    reason = Trim(fmt::format("{} {}", error["error"].Text(), error["reason"].Text()));
  }
  if (reason.empty()) reason = response.status_description;
  HRESULT hr = E_FAIL;
  if (response.status_code == 401 || response.status_code == 403) hr = E_ACCESSDENIED;
  if (response.status_code == 404) hr = E_FILENOTFOUND;
  // CouchDB answers 409 to a document with an outdated or lacking revision, and 412 to the
  // creation of a database that is already there.
  if (response.status_code == 409 || response.status_code == 412) hr = E_ALREADYEXISTS;
  if (response.status_code == 400) hr = E_INVALIDARG;
  return Fail(hr, "The document database refused to {}: {} ({}).", what, reason, response.status_code);
}

}  // namespace

// Succeeds only when the server answers like a document database and, if the URL names a user,
// accepts that user. Each failure leaves base_url_ empty, which makes Send refuse later calls.
// Patience::kBrief starts with the short time limit, as if the server had already fallen silent.
HRESULT CouchDBClient::Connect(std::string_view connection_string, Patience patience) {
  base_url_.clear();
  authorization_.clear();
  user_.clear();
  silent_ = patience == Patience::kBrief;
  std::optional<zandrel::Url> url = ParseUrl(Trim(connection_string));
  if (!url || url->host.empty()) return Fail(E_INVALIDARG, "The connection string of a document database is its URL.");
  // The login is taken out of the URL and travels in the Authorization header instead, so messages
  // that quote the base address do not show it.
  const std::string user_info = PercentDecode(url->user_info);
  url->user_info.clear();
  url->query.clear();
  // Request paths bring their own leading "/", so those at the end of the base are cut off.
  std::string base = BuildUrl(*url);
  while (base.ends_with('/')) base.pop_back();
  const std::string authorization = user_info.empty() ? "" : "Basic " + EncodeBase64(user_info);

  // Send reads these members, so they have to be set before the first request, although the server
  // is not yet known to be the right kind.
  base_url_ = base;
  authorization_ = authorization;
  // "ana:pw" gives "ana". Without a colon, find returns npos and the whole text is the user.
  user_ = user_info.substr(0, user_info.find(':'));
  JsonValue welcome;
  if (const HRESULT hr = SendJson(HttpMethod::kGet, "/", welcome); FAILED(hr)) {
    base_url_.clear();
    return hr;
  }
  if (!welcome["version"].IsString() && !welcome["couchdb"].IsString()) {
    base_url_.clear();
    return Fail(E_FAIL, "{} is not a document database.", base);
  }
  if (!authorization.empty()) {
    // A wrong password is not refused on every resource: ask who we are.
    JsonValue session;
    const HRESULT hr = SendJson(HttpMethod::kGet, "/_session", session);
    if (FAILED(hr)) {
      base_url_.clear();
      return hr;
    }
    // The session request succeeds for an anonymous client too, but then the name is null, so
    // success alone does not show that the login was accepted.
    if (session["userCtx"]["name"].IsNull()) {
      base_url_.clear();
      return Fail(E_ACCESSDENIED, "The document database at {} does not accept the user of the connection.", base);
    }
  }
  return S_OK;
}

HRESULT CouchDBClient::Connect(const ServerAdmin& admin) {
  DataStoreItem item;
  RETURN_IF_FAILED(admin.GetManagedNoSqlDataStoreItem(item));
  const std::string connection = item.ConnectionString();
  if (connection.empty()) {
    return Fail(E_FAIL, "The server's managed document store '{}' has no database server.", item.Path());
  }
  return Connect(connection);
}

// The result tells only whether an answer came. A refusal such as 404 still counts as success
// here, so callers have to look at the response's status as well. The path begins with "/" and has
// its names already encoded.
HRESULT CouchDBClient::Send(HttpMethod method, std::string_view path, Response& response, std::string body,
                            std::string_view content_type, RequestParameters parameters) {
  if (base_url_.empty()) return Fail(E_UNEXPECTED, "The document database client is not connected.");
  HttpRequest request;
  request.method = method;
  request.url = base_url_ + std::string(path);
  request.parameters = std::move(parameters);
  request.timeout = silent_ ? kSilenceLimitOnceSilent : kSilenceLimit;
  if (!authorization_.empty()) request.headers.emplace_back("Authorization", authorization_);
  request.headers.emplace_back("Accept", "application/json");
  if (method == HttpMethod::kPut || method == HttpMethod::kPost) {
    request.headers.emplace_back("Content-Type", std::string(content_type));
    request.body = std::move(body);
    // A POST without a body would send the (empty) parameters as a form.
    if (method == HttpMethod::kPost && request.body.empty()) request.body = "{}";
  }
  const HRESULT hr = SendHttpRequest(request, response);
  // Later requests on this client wait only for the short limit; Connect sets the flag anew.
  if (hr == E_TIMEOUT) silent_ = true;
  return hr;
}

// For requests whose answer has to be JSON: unlike Send, it also turns an error status into a
// failure.
HRESULT CouchDBClient::SendJson(HttpMethod method, std::string_view path, JsonValue& reply, std::string body) {
  Response response;
  RETURN_IF_FAILED(Send(method, path, response, std::move(body)));
  if (!response.IsSuccess()) return StatusFailure(response, fmt::format("answer {}", path));
  if (FAILED(JsonValue::Parse(response.data, reply))) {
    return Fail(E_FAIL, "The document database at {} did not answer in JSON.", base_url_);
  }
  return S_OK;
}

// Makes the database and then restricts it, in two requests. When the second fails, the database
// is deleted again, so a failure does not normally leave an open one behind.
HRESULT CouchDBClient::CreateDB(std::string_view database) {
  if (!IsValidDatabaseName(database)) return Fail(E_INVALIDARG, "'{}' is not a valid database name.", database);
  Response response;
  RETURN_IF_FAILED(Send(HttpMethod::kPut, "/" + Segment(database), response));
  if (!response.IsSuccess()) return StatusFailure(response, fmt::format("create the database '{}'", database));
  // Without a user in the connection there is no name to restrict the database to, so it keeps the
  // server's default access.
  if (user_.empty()) return S_OK;
  // A new database lets anyone read and write it; this one is for the user of the connection alone.
  const JsonObject only_us{{"names", JsonArray{user_}}, {"roles", JsonArray()}};
  const HRESULT sent = Send(HttpMethod::kPut, "/" + Segment(database) + "/_security", response,
                            JsonObject{{"admins", only_us}, {"members", only_us}}.ToString());
  if (SUCCEEDED(sent) && response.IsSuccess()) return S_OK;
  // A database that is not restricted goes again, whether the server refused the restriction or never heard it: the
  // caller, told that it was not made, would not take it back.
  const HRESULT hr = FAILED(sent) ? sent : StatusFailure(response, fmt::format("restrict the database '{}'", database));
  const PreservedErrorInfo preserved;
  // The result of this delete is dropped, because the caller needs to hear why the restriction
  // failed.
  IgnoreFailure(Send(HttpMethod::kDelete, "/" + Segment(database), response));
  return hr;
}

// S_FALSE, which counts as success, says that there was no such database.
HRESULT CouchDBClient::DeleteDB(std::string_view database) {
  if (database.empty()) return Fail(E_INVALIDARG, "There is no database without a name.");
  // What was buffered or written for it goes with it.
  std::erase_if(pending_, [&](const auto& entry) { return entry.first.first == database; });
  // If these keys stayed, a new database of the same name would have its documents taken for
  // stored ones, and the flush would ask for revisions that do not exist.
  std::erase_if(stored_, [&](const Key& key) { return key.first == database; });
  // A server that fell silent is not asked first, so that the clean-up of a failed run still reaches it if it goes on.
  if (!silent_) {
    bool exists = false;
    RETURN_IF_FAILED(DatabaseExists(database, exists));
    if (!exists) return S_FALSE;
  }
  Response response;
  RETURN_IF_FAILED(Send(HttpMethod::kDelete, "/" + Segment(database), response));
  // Also covers the silent case, where existence was not asked, and a database that vanished after
  // the question.
  if (response.status_code == 404) return S_FALSE;
  if (!response.IsSuccess()) return StatusFailure(response, fmt::format("delete the database '{}'", database));
  return S_OK;
}

HRESULT CouchDBClient::ListDBs(std::vector<std::string>& databases) {
  JsonValue reply;
  RETURN_IF_FAILED(SendJson(HttpMethod::kGet, "/_all_dbs", reply));
  // The caller's list is replaced only after a good reply. CouchDB lists its own databases too,
  // such as "_users".
  databases.clear();
  for (const JsonValue& name : reply.Elements()) databases.push_back(name.Text());
  return S_OK;
}

HRESULT CouchDBClient::DatabaseExists(std::string_view database, bool& exists) {
  Response response;
  RETURN_IF_FAILED(Send(HttpMethod::kGet, "/" + Segment(database), response));
  exists = response.IsSuccess();
  // Only 404 means that the database is missing. Another refusal, such as 401, says nothing about
  // that and is a failure.
  if (!exists && response.status_code != 404) return StatusFailure(response, "describe the database");
  return S_OK;
}

// Adding the same id again before a flush replaces the body but keeps the attachments already
// waiting, so the document and its attachments can be added in either order.
HRESULT CouchDBClient::AddDocument(std::string_view database, std::string_view id, const JsonObject& document) {
  if (id.empty()) return Fail(E_INVALIDARG, "A document needs an id.");
  PendingDocument& pending = pending_[{std::string(database), std::string(id)}];
  pending.body = document.Clone();
  pending_bytes_ += static_cast<int64_t>(id.size()) + 64;
  return buffered_ ? FlushIfLarge() : FlushDocBuffer();
}

HRESULT CouchDBClient::AddDocumentAttachment(std::string_view database, std::string_view id, std::string_view name,
                                             std::string_view content_type, std::string_view bytes) {
  if (id.empty() || name.empty()) return Fail(E_INVALIDARG, "An attachment needs a document id and a name.");
  PendingDocument& pending = pending_[{std::string(database), std::string(id)}];
  pending.attachments[std::string(name)] = {std::string(content_type), std::string(bytes)};
  // Counts the size in Base64, where 3 bytes become 4 characters: an attachment of 3000 bytes adds
  // 4000 + 64.
  pending_bytes_ += static_cast<int64_t>(bytes.size()) * 4 / 3 + 64;
  return buffered_ ? FlushIfLarge() : FlushDocBuffer();
}

HRESULT CouchDBClient::FlushIfLarge() { return pending_bytes_ >= kBufferLimit ? FlushDocBuffer() : S_OK; }

// Groups the documents by database, because a bulk request goes to a single one. The buffer is
// emptied before anything is sent, so a failed flush does not leave its documents for the next,
// and the first failure ends the flush.
HRESULT CouchDBClient::FlushDocBuffer() {
  std::map<std::string, std::vector<std::pair<std::string, PendingDocument>>> by_database;
  for (auto& [key, document] : pending_) by_database[key.first].emplace_back(key.second, std::move(document));
  pending_.clear();
  pending_bytes_ = 0;
  for (auto& [database, documents] : by_database) RETURN_IF_FAILED(FlushDatabase(database, documents));
  return S_OK;
}

HRESULT CouchDBClient::FlushDatabase(const std::string& database,
                                     std::vector<std::pair<std::string, PendingDocument>>& documents) {
  // A batch of documents is sent in pieces of about the buffer's size, so that no request grows without bound.
  size_t next = 0;
  while (next < documents.size()) {
    std::string body = "{\"docs\":[";
    std::vector<size_t> sent;
    // The size is tested before a document is added, so the last one can take a piece past the
    // limit, and a document larger than the limit still goes out.
    for (; next < documents.size() && (sent.empty() || static_cast<int64_t>(body.size()) < kBufferLimit); ++next) {
      auto& [id, pending] = documents[next];
      JsonObject document;
      JsonObject attachments;
      // CouchDB accepts a change to an existing document only with its current revision, so the
      // server's copy is fetched for documents this client has written before.
      if (stored_.contains({database, id})) {
        // The server's copy gives the revision and the attachments (as stubs) that the new one keeps.
        JsonObject current;
        RETURN_IF_FAILED(GetDocument(database, id, current));
        attachments = current["_attachments"].Members();
        // An update replaces the whole document, so when only attachments are waiting, the stored
        // body has to be sent again with them.
        document = pending.body ? pending.body->Clone() : current;
        document.Remove("_attachments");
        document.Set("_rev", current["_rev"]);
      } else if (pending.body) {
        document = pending.body->Clone();
      }
      document.Set("_id", id);
      // The new attachments go in after the stubs of the old ones. Attachments whose stubs are
      // sent back stay on the server; those left out of an update would be dropped.
      for (const auto& [name, attachment] : pending.attachments) {
        attachments.Set(
            name, JsonObject{{"content_type", attachment.content_type}, {"data", EncodeBase64(attachment.bytes)}});
      }
      if (!attachments.IsEmpty()) document.Set("_attachments", attachments);
      if (!sent.empty()) body += ',';
      body += document.ToString();
      sent.push_back(next);
    }
    body += "]}";

    Response response;
    RETURN_IF_FAILED(Send(HttpMethod::kPost, "/" + Segment(database) + "/_bulk_docs", response, std::move(body)));
    if (!response.IsSuccess()) return StatusFailure(response, fmt::format("store documents in '{}'", database));
    JsonArray results;
    // Results are matched to the sent documents by position, so a reply with another number of
    // them cannot be used.
    if (FAILED(JsonArray::Parse(response.data, results)) || results.Size() != sent.size()) {
      return Fail(E_FAIL, "The document database did not say whether it stored the documents of '{}'.", database);
    }
    // A bulk request can succeed as a whole while single documents are refused, for example for a
    // conflict, so each result needs its own check.
    for (size_t i = 0; i < sent.size(); ++i) {
      const std::string& id = documents[sent[i]].first;
      const JsonValue& result = results[i];
      if (!result["error"].IsNull() || result["rev"].Text().empty()) {
        return Fail(E_FAIL, "The document database refused the document '{}' of '{}': {} {}.", id, database,
                    result["error"].Text(), result["reason"].Text());
      }
      // From here on, a change to this document starts from the server's copy.
      stored_.insert({database, id});
    }
  }
  return S_OK;
}

HRESULT CouchDBClient::CompactCouchDB(std::string_view database) {
  JsonValue reply;
  // The empty body goes out as "{}", which Send fills in. CouchDB compacts in the background, so
  // success means that the work was accepted, not that it is finished.
  return SendJson(HttpMethod::kPost, "/" + Segment(database) + "/_compact", reply);
}

HRESULT CouchDBClient::GetDocument(std::string_view database, std::string_view id, JsonObject& document) {
  JsonValue reply;
  RETURN_IF_FAILED(SendJson(HttpMethod::kGet, "/" + Segment(database) + "/" + Segment(id), reply));
  document = reply.Members();
  return S_OK;
}

HRESULT CouchDBClient::GetAttachment(std::string_view database, std::string_view id, std::string_view name,
                                     std::string& bytes, std::string* content_type) {
  Response response;
  // Document id and attachment name are encoded as one segment each, so a name "a/b" is asked for
  // as "a%2Fb". The bytes come raw, not in Base64 as they were sent.
  RETURN_IF_FAILED(Send(HttpMethod::kGet, "/" + Segment(database) + "/" + Segment(id) + "/" + Segment(name), response));
  if (!response.IsSuccess()) return StatusFailure(response, fmt::format("give the attachment '{}'", name));
  bytes = std::move(response.data);
  if (content_type) *content_type = response.Header("Content-Type");
  return S_OK;
}

namespace ServiceUtilities {

HRESULT GetDefaultSceneCaps(const ServerAdmin& admin, std::string& capabilities) {
  JsonObject properties;
  RETURN_IF_FAILED(admin.GetServerProperties(properties));
  capabilities = properties["defaultSceneCapabilities"].Text();
  // A server that sets no default gets "View", so the result is not empty on success.
  if (capabilities.empty()) capabilities = "View";
  return S_OK;
}

}  // namespace ServiceUtilities

namespace TVXClientUtils {

// A store that is read-only or out of reach is an answer, not a failure: S_OK, with can_edit false
// and the reason in the message. Only a failed lookup of the store fails the call.
HRESULT CanEditCouchDB(const ServerAdmin& admin, bool& can_edit, std::string& message) {
  can_edit = false;
  message.clear();
  DataStoreItem item;
  RETURN_IF_FAILED(admin.GetManagedNoSqlDataStoreItem(item));
  // A store that does not state the flag counts as writable.
  if (item.Info()["readOnly"].AsBool().value_or(false)) {
    message = "The server's managed document store is read-only now.";
    return S_OK;
  }
  CouchDBClient client;
  if (FAILED(client.Connect(item.ConnectionString()))) {
    message = fmt::format("The server's managed document store cannot be reached: {}", GetErrorDescription());
    // The reason is already in the message, and a call that returns S_OK should not leave error
    // information behind.
    ClearErrorInfo();
    return S_OK;
  }
  can_edit = true;
  return S_OK;
}

}  // namespace TVXClientUtils

}  // namespace zandrel
