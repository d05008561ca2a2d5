/*
 * Holds the state of one request: the parsed input, the layers it has opened, the edit session
 * they share and the output files it has named. The first layer opened starts the session, and
 * later ones are made to use the same workspace. Commit saves the session and then gives up the
 * claim on the files; a request destroyed without it deletes them.
 */
#include "platform/mapping/features/internal/feature_request.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

bool HasRows(const LayerInfo& layer) { return layer.type == LayerType::kFeature || layer.type == LayerType::kTable; }

}  // namespace

// Codes are matched exactly, so a failure that is not in the table counts as the server's fault.
int ErrorCodeOf(HRESULT hr) {
  constexpr std::pair<HRESULT, int> kCodes[] = {{E_INVALIDARG, 400},
                                                {GDB_E_INVALID_SQL, 400},
                                                {GDB_E_INVALID_VALUE, 400},
                                                {GDB_E_FIELD_NOT_FOUND, 400},
                                                {GDB_E_REPLICA_ACCESS_DENIED, 401},
                                                {E_ACCESSDENIED, 403},
                                                {GDB_E_ROW_NOT_FOUND, 404},
                                                {GDB_E_REPLICA_NOT_FOUND, 404},
                                                {GDB_E_VERSION_NOT_FOUND, 404},
                                                {GDB_E_SESSION_NOT_STARTED, 409},
                                                {GDB_E_SESSION_REFUSED, 409}};
  for (const auto& [failure, code] : kCodes) {
    if (failure == hr) return code;
  }
  return kServerError;
}

// Slashes and blanks around the resource are dropped, so "/3/" addresses layer 3 and "/" addresses
// the service.
FeatureRequest::FeatureRequest(const MapServer& map_server, const PropertySet& properties,
                               std::string_view capabilities, std::string_view resource, JsonObject input)
    : map_server_(map_server),
      properties_(properties),
      capabilities_(DelimitedList(capabilities, ',')),
      resource_(Trim(resource, " /")),
      input_(std::move(input)) {}

// Deleting files may raise errors of its own, which must not replace the one being reported. The
// session is declared after the tables and the workspace, so it is destroyed before them.
FeatureRequest::~FeatureRequest() {
  const PreservedErrorInfo preserved;
  for (const FileSystemPath& file : uncommitted_files_) IgnoreFailure(file.Delete());
}

HRESULT FeatureRequest::ReadChoice(std::string_view name, std::initializer_list<std::string_view> choices,
                                   std::string& choice) const {
  const JsonValue& given = input_[name];
  for (const std::string_view candidate : choices) {
    // A missing member takes the first choice. The result has the spelling of the list, so "URL"
    // comes back as "url" and callers can compare it directly.
    if (!given.IsNull() && !EqualsNoCase(candidate, given.Text())) continue;
    choice = candidate;
    return S_OK;
  }
  return Fail(E_INVALIDARG, "'{}' cannot be {}.", name, given.ToString());
}

HRESULT FeatureRequest::Require(std::string_view capability) const {
  if (std::ranges::any_of(capabilities_, [&](const std::string& name) { return EqualsNoCase(name, capability); })) {
    return S_OK;
  }
  return Fail(E_ACCESSDENIED, "The service does not have the capability '{}'.", capability);
}

JsonArray FeatureRequest::LayerIds() const {
  JsonArray ids;
  for (const auto* list : {&map_server_.DefaultMap().layers, &map_server_.DefaultMap().tables}) {
    for (const LayerInfo& layer : *list) {
      if (HasRows(layer)) ids.Add(layer.id);
    }
  }
  return ids;
}

HRESULT FeatureRequest::OpenLayer(const JsonValue& id, ServedLayer& layer) {
  // An ID that is not a number is looked up as kNoLayerId.
  const LayerInfo* info = map_server_.DefaultMap().FindLayer(id.AsInt().value_or(kNoLayerId));
  if (!info || !HasRows(*info)) return Fail(E_INVALIDARG, "The service has no layer '{}'.", id.Text());
  TablePtr table;
  RETURN_IF_FAILED(sources_.OpenTable(info->data, table));
  // This may replace the table by one from the shared workspace, so the layer must be built
  // afterwards.
  RETURN_IF_FAILED(JoinTransaction(table));
  layer = ServedLayer(*info, std::move(table), properties_);
  return S_OK;
}

// Layers may spell the connection to one database differently, but a transaction is of one connection.
HRESULT FeatureRequest::JoinTransaction(TablePtr& table) {
  // The workspace is remembered only once the session has started, so a failed start does not look
  // like a running transaction.
  if (!workspace_) {
    RETURN_IF_FAILED(session_.Start(table->GetWorkspace()));
    workspace_ = table->GetWorkspace().shared_from_this();
  } else if (table->GetWorkspace().Path() == workspace_->Path()) {
    // The same database was reached through another connection, so the table is opened again on
    // the first one. The name is copied out because the call replaces the table it came from.
    const std::string name = table->StoredName();
    RETURN_IF_FAILED(workspace_->OpenTable(name, table));
  } else {
    return Fail(E_INVALIDARG, "The layers of one request must lie in one database.");
  }
  tables_.push_back(table);
  return S_OK;
}

HRESULT FeatureRequest::NameOutputFile(std::string_view extension, FileSystemPath& file, std::string& url) {
  const MapServerSettings& settings = map_server_.Settings();
  if (settings.output_directory.IsEmpty()) return Fail(E_FAIL, "The service has no output directory.");
  RETURN_IF_FAILED(settings.output_directory.CreateDirectories());

  const std::string name = ToLower(Trim(ToString(NewGuid()), "{}")) + std::string(extension);
  // Listed before the caller writes it, so that a file left half written is deleted too.
  file = uncommitted_files_.emplace_back(settings.output_directory / name);
  url = settings.virtual_output_directory;
  if (!url.empty() && !url.ends_with('/')) url += '/';
  url += name;
  return S_OK;
}

HRESULT FeatureRequest::Commit() {
  // If saving fails the list stays filled, and the destructor removes the files.
  RETURN_IF_FAILED(session_.Save());
  uncommitted_files_.clear();
  return S_OK;
}

}  // namespace zandrel
