/*
 * Runs requests through the feature service administration tool inside the test's own process and
 * reads the database back to see what they did. A request is written as text with single quotes,
 * parsed by Json, given the connection by Ask and run by Send, which gathers the result, the
 * response and the messages in an Answer; Do is the short way for requests that must succeed. The
 * other helpers open the database anew and return copies of what they find. SetUp makes the
 * database first, and its file is the only state that the helpers share.
 */
#pragma once

#include "featureservices/admin/manage_feature_service.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/testing.h"

namespace zandrel {

// Sends requests to the tool, about a database with the tables "wells" (points) and "visits", one row in each.
class AdminFixture : public ::testing::Test {
 protected:
  // Errors are kept by text and warnings by code, as the tests compare them; `all_messages` holds
  // every message for the output of a failed check.
  struct Answer {
    HRESULT hr = S_OK;
    JsonValue response;
    std::vector<std::string> errors;
    std::vector<int> warnings;
    std::string all_messages;
  };

  // The field "kind" stays without a value in both rows. The first pair of the loop names its
  // types because the braced one after it takes them from there.
  void SetUp() override {
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, DatabasePath(), workspace));
    const Field shape{
        .name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}};
    const Field name{"name", FieldType::kString, 20};
    const Field kind{"kind", FieldType::kInteger};
    for (const auto& [table_name, fields] : {std::pair{"wells", Fields{name, kind, shape}}, {"visits", {name, kind}}}) {
      TablePtr table;
      ASSERT_OK(workspace->CreateTable(table_name, fields, table));
      Row row = table->NewRow();
      row[table->FindField("name")] = "first";
      ASSERT_OK(table->InsertRow(row));
    }
  }

  static FileSystemPath DatabasePath() { return TestFolder() / "db.gpkg"; }

  // `members` is the inside of the request, with ' for ".
  static JsonObject Json(std::string_view members) {
    // 'dataset':'wells' becomes {"dataset":"wells"}. Every apostrophe is replaced, so a value that
    // contains one has to be set on the JsonObject afterwards.
    JsonObject json;
    EXPECT_OK(JsonObject::Parse("{" + ReplaceAll(members, "'", "\"") + "}", json)) << members;
    return json;
  }

  static Answer Send(std::string_view operation, const JsonObject& request) {
    ToolRun run(ComPtr<IGPFunction>::Adopt(new GPManageFeatureService(nullptr)));
    EXPECT_OK(run.SetInOrder({std::string(operation), request.ToString()}));
    // Execute's result lands in `hr` because that is the first member of Answer; another member
    // put before it would take the value instead.
    Answer answer{run.Execute()};
    // A tool that puts out no text leaves the response null, which Do turns into an empty string.
    if (const std::string text = ToText(run.Outputs().at(0)); !text.empty()) {
      EXPECT_OK(JsonValue::Parse(text, answer.response));
    }
    for (const GPMessage& message : run.Messages().All()) {
      if (message.IsError()) answer.errors.push_back(message.text);
      if (message.IsWarning()) answer.warnings.push_back(message.code);
      answer.all_messages += message.text + "\n";
    }
    return answer;
  }

  // Takes the request by value, so the caller's object does not gain the connection and can be
  // sent again.
  static Answer Ask(std::string_view operation, JsonObject request) {
    request.Set("databaseConnectionInfo",
                JsonObject{{"connectionString", "USER=gvx;PASSWORD=hunter2;DATABASE=" + DatabasePath().Text()}});
    return Send(operation, request);
  }

  static Answer Ask(std::string_view operation, std::string_view members) { return Ask(operation, Json(members)); }

  // The response, with ' for ", of a request that must succeed.
  static std::string Do(std::string_view operation, std::string_view members) {
    const Answer answer = Ask(operation, members);
    EXPECT_OK(answer.hr) << operation << "\n" << answer.all_messages;
    return answer.response.IsNull() ? "" : ReplaceAll(answer.response.ToString(), "\"", "'");
  }

  // Each on a connection of its own, so that an open table stands in the tool's way.
  static WorkspacePtr Connect() {
    WorkspacePtr workspace;
    EXPECT_OK(Workspace::OpenFromProperties(EnterpriseConnection(DatabasePath()), workspace));
    return workspace;
  }

  static TablePtr Open(std::string_view name) {
    TablePtr table;
    // Throws instead of recording a failure, because callers use the table at once and a null
    // pointer would crash the whole test program.
    if (FAILED(Connect()->OpenTable(name, table))) throw std::runtime_error(GetErrorDescription());
    return table;
  }

  // Returns a copy, as the table opened here is released when the call ends. No lock of the table
  // is left to hinder the next request.
  static TableDefinition Definition(std::string_view name) { return Open(name)->Definition(); }

  static Field FieldOf(std::string_view table, std::string_view name) {
    const Fields fields = Definition(table).fields;
    // at() throws for an index outside the list, so a field that is missing fails the test and is
    // not read from foreign memory.
    return fields.at(FindField(fields, name));
  }

  static std::vector<std::string> FieldNames(std::string_view table) {
    std::vector<std::string> names;
    for (const Field& field : Definition(table).fields) names.push_back(field.name);
    return names;
  }

  static std::vector<std::string> DatasetNames() {
    std::vector<DatasetName> datasets;
    EXPECT_OK(Connect()->GetDatasetNames(DatasetType::kAny, datasets));
    std::vector<std::string> names;
    // Keeps only the table's part of a qualified name, "wells" of "db.gvx.wells".
    for (const DatasetName& dataset : datasets) names.push_back(ParseTableName(dataset.name).table);
    return names;
  }

  static bool HasDomain(std::string_view name) {
    Domain domain;
    // Anything but S_OK counts as absent, a failed search too.
    return FindDomain(*Connect(), name, domain) == S_OK;
  }

  // What a refused request must leave as it was.
  static std::string Schema() {
    // One text for all that is compared: dataset names, the domain "kinds", the tracking settings,
    // the fields and the names of the indexes. Values in the rows are not part of it, so a test
    // that cares for them must read them itself.
    std::string text = Join(DatasetNames(), ",") + (HasDomain("kinds") ? " kinds" : "");
    for (const char* name : {"wells", "visits"}) {
      const TablePtr table = Open(name);
      const TableDefinition& definition = table->Definition();
      text += fmt::format("\n{} {} {}", definition.archiving, definition.replica_tracking,
                          definition.editor_tracking.editor_field);
      for (const Field& field : definition.fields) text += ToJson(field).ToString();
      std::vector<Index> indexes;
      EXPECT_OK(table->GetIndexes(indexes));
      for (const Index& index : indexes) text += index.name;
    }
    return text;
  }

  static constexpr const char* kTrackingFields =
      "{'creatorField':'Creator','editorField':'Editor','creationDateField':'Made','editDateField':'Edited'}";

  static std::string EnableTracking(const std::vector<std::string>& datasets) {
    std::vector<std::string> elements;
    for (const std::string& name : datasets) {
      // The tracking fields go in as an argument, which is why their braces are single while those
      // of the pattern are doubled.
      elements.push_back(fmt::format("{{'dataset':'{}','editFieldsInfo':{}}}", name, kTrackingFields));
    }
    return "'requestContext':{'serverLoggedInUser':'ann'},'datasetFields':[" + Join(elements, ",") + "]";
  }

  // A range from 1 to `maximum` for the field "kind".
  static std::string KindDomain(std::string_view table, std::string_view name, int maximum,
                                std::string_view scope = "'wells','visits'") {
    // With the table "wells", the name "kinds" and the maximum 5, the domain reads
    // {'type':'range','name':'kinds','range':[1,5]}. `scope` is put between the brackets as it is,
    // so its names need their own quotes and commas.
    return fmt::format(
        "'datasetsInScope':[{}],'datasetDomainsArray':[{{'dataset':'{}','fieldDomains':[{{'field':'kind',"
        "'domain':{{'type':'range','name':'{}','range':[1,{}]}}}}]}}]",
        scope, table, name, maximum);
  }
};

}  // namespace zandrel
