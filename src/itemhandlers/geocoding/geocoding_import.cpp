/*
 * Turns the rows of a table into point features by sending their address columns to a geocode
 * service. ImportCsvWithAddresses checks the service, the fields, the row count and the batch size
 * before it makes either output table, then hands one ImportState to GeocodeRows. For each batch,
 * BuildAddressBatch reads rows and numbers them, the service answers, and StoreGeocodeResults uses
 * those numbers to lead each answer back to its row. A row placed well enough goes into the
 * feature class, and the others go through ReviewTableWriter. Source fields and valid fields are
 * paired by index throughout, so the two lists must keep the same order.
 */
#include "itemhandlers/geocoding/geocoding_import.h"

#include <fmt/format.h>

#include "handlers/portal_file_handler.h"
#include "handlers/scoped_mode_flag.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geometry/geometry_json.h"
#include "portal/names.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kImportLog("CsvFileHandlerBase.ImportCsvWithAddresses");
constexpr ServerLogger kGeocodeLog("pubSD.ImportCsvWithAddresses.Geocode");
constexpr std::string_view kStringFieldType = "kelmFieldTypeString";
// The codes of the closing lines of the import and of its geocoding.
constexpr LogCode kImportEndCode{23812};
constexpr LogCode kGeocodeEndCode{23813};

// One attribute of a record: the service's address field and the column that feeds it.
struct AddressFieldColumn {
  std::string name;
  JsonObject description;
  // An index into the source's fields and also into each row read from it. BuildAddressBatch
  // refuses an index that is negative or past the end of the row.
  int column = -1;
};

// The attributes of a record, one entry for each name; a second entry of a name replaces the first.
class AddressFieldMap {
 public:
  void Set(std::string name, JsonObject description, int column) {
    for (AddressFieldColumn& entry : entries_) {
      if (entry.name == name) {
        // The replaced entry keeps its place in the list, so a name occurs once however often it
        // is set.
        entry = {std::move(name), std::move(description), column};
        return;
      }
    }
    entries_.push_back({std::move(name), std::move(description), column});
  }
  const std::vector<AddressFieldColumn>& Entries() const { return entries_; }

 private:
  std::vector<AddressFieldColumn> entries_;
};

// The position of a column among the valid fields, else among the source's; -1 when neither has it.
int ColumnPosition(const Fields& valid, const Fields& source, std::string_view name) {
  // The parameters may name a column as the source spells it or as the field checker renamed it.
  // Both lists have the same order, so either spelling gives an index that fits the source row: if
  // column 2 is renamed, its old and its new name both give 2.
  const int position = FindField(valid, name);
  return position >= 0 ? position : FindField(source, name);
}

// A value that is not a string counts as no name at all, so a number or null never passes for a
// column.
bool IsNonEmptyText(const JsonValue& value) { return value.IsString() && !value.Text().empty(); }

// Fills the map in one of two ways. A single entry in the parameters means that the whole address
// is in one column, which feeds the service's single-line field. With more entries, or none, the
// service's own list of fields is walked and each field is paired with the column given for it.
HRESULT BuildAddressFieldMap(const JsonObject& description, JsonObject& location_parameters, bool recognized_names,
                             const Fields& valid, const Fields& source, AddressFieldMap& map) {
  const std::optional<JsonArray> service_fields = description["addressFields"].AsArray();
  if (!service_fields) return Fail(E_UNEXPECTED, "The geocode service lists no address fields.");
  std::optional<JsonObject> columns = location_parameters["addressFields"].AsObject();
  if (!columns) return Fail(E_INVALIDARG, "The publish parameters name no \"addressFields\".");

  // A one-line address with its country: the service that takes one line needs no country of its own.
  if (columns->Size() == 2 && recognized_names && IsNonEmptyText((*columns)["Address"]) &&
      IsNonEmptyText((*columns)["CountryCode"])) {
    // The JSON object is a handle, so this also changes the caller's location parameters. It
    // brings the size down to 1, which makes the next test choose the one-line path.
    columns->Remove("CountryCode");
  }
  if (columns->Size() == 1) {
    // The entry's own name only has to be non-empty, because the name sent is the one that the
    // service gives its single-line field. For example, "Address" naming column 3 becomes an entry
    // for column 3 under the service's name.
    const JsonMember& only = *columns->begin();
    if (only.name.empty() || !IsNonEmptyText(only.value)) {
      return Fail(E_INVALIDARG, "The address field of the publish parameters names no column.");
    }
    const int column = ColumnPosition(valid, source, only.value.Text());
    // A missing column is an error here, unlike in the loop below, since no other part of the
    // address would be left to send.
    if (column < 0) return Fail(E_INVALIDARG, "The table has no column '{}' for the address.", only.value.Text());
    const std::optional<JsonObject> single_line = description["singleLineAddressField"].AsObject();
    if (!single_line || (*single_line)["name"].Text().empty()) {
      return Fail(E_UNEXPECTED, "The geocode service takes no address on one line.");
    }
    map.Set((*single_line)["name"].Text(), *single_line, column);
    return S_OK;
  }
  // The loop follows the service's list, so a name in the parameters that the service does not
  // list has no effect.
  for (const JsonValue& element : *service_fields) {
    const std::optional<JsonObject> field = element.AsObject();
    if (!field) return Fail(E_UNEXPECTED, "An address field of the geocode service is missing.");
    const std::string name = (*field)["name"].Text();
    if (name.empty()) return Fail(E_UNEXPECTED, "An address field of the geocode service has no name.");
    // Find tells an absent "required" from a false one: absence means a malformed description and
    // stops the import.
    const JsonValue* required = field->Find("required");
    if (!required) return Fail(E_UNEXPECTED, "The address field {} does not say whether it is required.", name);
    const std::string column_name = (*columns)[name].Text();
    if (column_name.empty()) {
      // A "required" that is not a boolean counts as false, so the field is then skipped like an
      // optional one.
      if (required->AsBool().value_or(false)) {
        return Fail(E_FAIL, "The publish parameters name no column for the required address field {}.", name);
      }
      continue;
    }
    // A column that the table lacks is passed over: the service gets the rest of the address.
    if (const int column = ColumnPosition(valid, source, column_name); column >= 0) map.Set(name, *field, column);
  }
  return S_OK;
}

// How a cell goes to the service: text for a field of text, else as it is.
HRESULT AttributeValue(const Field& field, const FieldValue& value, const JsonObject& description, JsonValue& json) {
  const std::string type = description["type"].Text();
  if (type.empty()) return Fail(E_UNEXPECTED, "An address field of the geocode service has no type.");
  // The service's field type decides the form, not the column's type. For a field that is not
  // text, numbers stay JSON numbers, and a date goes as the integer that holds it.
  if (!EqualsNoCase(type, kStringFieldType)) {
    if (const auto* integer = std::get_if<int64_t>(&value)) {
      json = *integer;
    } else if (const auto* number = std::get_if<double>(&value)) {
      json = *number;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      json = *text;
    } else {
      // Null ends here, and so does a value that is neither number nor text. This branch does not
      // fail, while the text branch below refuses such a value.
      json = nullptr;
    }
    return S_OK;
  }
  // Null is settled first, because the date branch takes the integer out with std::get, which
  // throws when the value holds something else.
  if (IsNull(value)) {
    json = nullptr;
  } else if (field.type == FieldType::kDate) {
    // Dates are held as int64_t, so this test must come before the integer one, or a date would be
    // sent as a bare number.
    json = FormatUtc(std::get<int64_t>(value));
  } else if (const auto* integer = std::get_if<int64_t>(&value)) {
    json = std::to_string(*integer);
  } else if (const auto* number = std::get_if<double>(&value)) {
    // fmt writes the shortest digits that read back as the same number: 0.1 goes as "0.1", where
    // std::to_string would give "0.100000".
    json = fmt::format("{}", *number);
  } else if (const auto* text = std::get_if<std::string>(&value);
             text && field.type != FieldType::kBlob && field.type != FieldType::kRaster) {
    // Text with nothing left after trimming goes as null, so a blank cell and an empty one look
    // the same to the service.
    const std::string trimmed = Trim(*text);
    json = trimmed.empty() ? JsonValue(nullptr) : JsonValue(trimmed);
  } else {
    // A single filled cell of such a column fails its batch, and with it the import. Null cells
    // were handled above and do not come here.
    return Fail(E_FAIL, "The column {} cannot be sent as an address.", field.name);
  }
  return S_OK;
}

// The rows that fail go into "Review".
class ReviewTableWriter {
 public:
  ReviewTableWriter(TablePtr table, std::vector<int> positions)
      : table_(std::move(table)), positions_(std::move(positions)) {}

  void Add(const Row& source) {
    if (!open_) {
      // The cursor is opened at the first row to be added, so an import that places all its rows
      // never opens one on the review table.
      open_ = SUCCEEDED(table_->Insert(cursor_));
      if (!open_) return;
    }
    Row row = table_->NewRow();
    for (size_t i = 0; i < positions_.size() && i < source.size(); ++i) {
      // A position of -1 leaves the field as NewRow made it, which is how the table keeps its own
      // object ID.
      if (positions_[i] >= 0) row[positions_[i]] = source[i];
    }
    // A row that the review table refuses is still counted as rejected.
    IgnoreFailure(cursor_.Insert(row));
    ++count_;
  }
  // A cursor that was never opened has nothing to finish, and that counts as success.
  HRESULT Finish() { return open_ ? cursor_.Finish() : S_OK; }
  int Count() const { return count_; }

 private:
  TablePtr table_;
  std::vector<int> positions_;
  InsertCursor cursor_;
  bool open_ = false;
  int count_ = 0;
};

// The position of each source field in a table made of the valid fields; -1 for those that are not copied.
std::vector<int> PositionMap(const Fields& source, const Fields& valid, const Table& target) {
  // The result is indexed by source column. The valid name at the same index is looked up in the
  // target, because positions shift when the geometry is dropped. With source fields ID, Name,
  // geometry and City, and a target of ID, Name, City and Shape, the map is -1, 1, -1, 2. Object
  // IDs are not copied, as the new table numbers its own rows.
  std::vector<int> positions;
  for (size_t i = 0; i < source.size(); ++i) {
    const bool copied = source[i].type != FieldType::kOID && source[i].type != FieldType::kGeometry;
    positions.push_back(copied ? target.FindField(valid[i].name) : -1);
  }
  return positions;
}

// Drops the source's geometry but keeps an object ID field, which AddObjectIdField then finds and
// leaves alone. Both output tables start from this list.
Fields CopiedFields(const Fields& valid) {
  Fields fields;
  for (const Field& field : valid) {
    if (field.type != FieldType::kGeometry) fields.push_back(field);
  }
  return fields;
}

// Looks for the field by type, not by name. A plain column that is already called OBJECTID does
// not count as the ID, and the new field then gets a different, unique name.
HRESULT AddObjectIdField(Fields& fields) {
  if (FindField(fields, FieldType::kOID) >= 0) return S_OK;
  std::string name = "OBJECTID";
  RETURN_IF_FAILED(PortalUtils::MakeUniqueFieldName(fields, name));
  fields.push_back({.name = name, .type = FieldType::kOID, .nullable = false});
  return S_OK;
}

HRESULT CreateGeocodedFeatureClass(Workspace& output, const std::string& name, const Fields& valid,
                                   const SpatialReference& target, TablePtr& feature_class) {
  Fields fields = CopiedFields(valid);
  // A column of the table may already be called Shape.
  std::string shape = "Shape";
  RETURN_IF_FAILED(PortalUtils::MakeUniqueFieldName(fields, shape));
  // The shape takes the same spatial reference that GeocodeRows asks the service to answer in. It
  // is added before the object ID field, so that the ID's name is made unique against the shape's
  // name too.
  fields.push_back({.name = shape,
                    .type = FieldType::kGeometry,
                    .alias = shape,
                    .geometry = {.type = GeometryType::kPoint, .spatial_reference = target}});
  RETURN_IF_FAILED(AddObjectIdField(fields));
  return output.CreateTable(name, fields, feature_class);
}

HRESULT CreateReviewTable(Workspace& output, const Fields& valid, TablePtr& review) {
  DatasetName existing;
  const HRESULT found = output.FindDataset(kReviewTableName, DatasetType::kTable, existing);
  RETURN_IF_FAILED(found);
  // FindDataset can succeed without finding anything, so only S_OK means that a table of an
  // earlier import is there and has to be deleted before the new one is made.
  if (found == S_OK) {
    TablePtr old;
    RETURN_IF_FAILED(output.OpenTable(existing.name, old));
    RETURN_IF_FAILED(old->Delete());
  }
  Fields fields = CopiedFields(valid);
  RETURN_IF_FAILED(AddObjectIdField(fields));
  return output.CreateTable(kReviewTableName, fields, review);
}

// The size must be positive: GeocodeRows would never come to an end with batches of 0 rows, and
// RowOfLocation divides by it. A missing size and -1 both count as no suggestion, while 0 or -5 is
// reported with its value.
HRESULT ReadBatchSize(const JsonObject& description, int& batch_size) {
  const std::optional<JsonObject> properties = description["locatorProperties"].AsObject();
  if (!properties) return Fail(E_FAIL, "The geocode service gives no locator properties.");
  const std::optional<int> size = (*properties)["SuggestedBatchSize"].AsInt();
  if (!size || *size == -1) return Fail(E_FAIL, "The geocode service suggests no batch size.");
  if (*size <= 0) return Fail(E_FAIL, "The geocode service suggests a batch size of {}.", *size);
  batch_size = *size;
  return S_OK;
}

// One batch of rows on its way to the service and back.
struct Batch {
  std::vector<Row> rows;
  std::vector<bool> answered;  // Whether a location of the answer has settled the row.
};

// What the steps of one import share. The references and raw pointers belong to
// ImportCsvWithAddresses, whose locals must outlive the state. The first four members are set by
// position there, so their order matters.
struct ImportState {
  const AddressImportContext& context;
  const Fields& sourceFields;
  const AddressFieldMap& addressFields;
  // The full size of a batch, even while a shorter last batch is handled; RowOfLocation needs the
  // full one.
  int batchSize = 0;
  // Starts at 1 and is not reset between batches. RowOfLocation undoes exactly this numbering, so
  // the two must change together.
  int64_t nextObjectId = 1;
  Table* featureClass = nullptr;
  std::vector<int> outputPositions;
  int shapePosition = -1;
  ReviewTableWriter* review = nullptr;
  int successes = 0;
};

// Reads the next rows from a cursor that runs on across batches, and keeps them in the batch,
// because the answers carry only an ID and the full row is needed again for storing.
HRESULT BuildAddressBatch(ImportState& state, Cursor& rows, int count, Batch& batch, JsonObject& addresses) {
  JsonArray records;
  batch.rows.assign(count, Row());
  batch.answered.assign(count, false);
  for (int i = 0; i < count; ++i) {
    Row& row = batch.rows[i];
    const HRESULT next = rows.Next(row);
    RETURN_IF_FAILED(next);
    // S_FALSE marks the end of the cursor. It is a success code, so the check for failure above
    // lets it through.
    if (next == S_FALSE) return Fail(E_UNEXPECTED, "The table holds fewer rows than it counted.");
    JsonObject attributes{{"OBJECTID", state.nextObjectId++}};
    for (const AddressFieldColumn& entry : state.addressFields.Entries()) {
      if (entry.column < 0 || static_cast<size_t>(entry.column) >= row.size()) {
        return Fail(E_UNEXPECTED, "The column of the address field {} is missing.", entry.name);
      }
      JsonValue value;
      // The column index picks the field and the cell alike, and the entry's description says what
      // type the service expects.
      RETURN_IF_FAILED(AttributeValue(state.sourceFields[entry.column], row[entry.column], entry.description, value));
      attributes.Set(entry.name, value);
    }
    records.Add(JsonObject{{"attributes", attributes}});
  }
  addresses = {{"records", records}};
  return S_OK;
}

// The row of the batch that a location answers; -1 when it names none.
int RowOfLocation(const ImportState& state, const Batch& batch, const JsonValue& location) {
  // With batches of 100, the second batch is sent as IDs 101 to 200. ResultID 101 gives (101 - 1)
  // % 100 = 0, its first row, and 150 gives 49. This holds because all batches before the last are
  // full.
  const std::optional<int64_t> result_id = location["attributes"]["ResultID"].AsInt64();
  if (!result_id) return -1;
  // The IDs sent run on across batches.
  const int64_t index = (*result_id - 1) % state.batchSize;
  // An ID of 0 gives -1 and is turned away, as is an index past the end of a short last batch:
  // with 50 rows, only 0 to 49 count.
  return index >= 0 && index < static_cast<int64_t>(batch.rows.size()) ? static_cast<int>(index) : -1;
}

HRESULT StoreGeocodedLocation(ImportState& state, InsertCursor& features, const SpatialReference& reference,
                              const Row& source, const JsonValue& location) {
  // A score may have a fraction.
  const std::optional<double> score = location["attributes"]["Score"].AsDouble();
  // S_FALSE says that the location is not good enough, which is no error. With a minimum of 70, a
  // score of 70 is accepted and 69.9 is not. A location without a score is not turned away by this
  // test.
  if (score && *score < state.context.minimumScore) return S_FALSE;
  const std::optional<double> x = location["location"]["x"].AsDouble();
  const std::optional<double> y = location["location"]["y"].AsDouble();
  if (!x || !y) return S_FALSE;
  Row feature = state.featureClass->NewRow();
  for (size_t i = 0; i < state.outputPositions.size() && i < source.size(); ++i) {
    if (state.outputPositions[i] >= 0) feature[state.outputPositions[i]] = source[i];
  }
  // The point carries the spatial reference that the service stated in its answer.
  feature[state.shapePosition] = Geometry::FromPoint({*x, *y}, reference);
  return features.Insert(feature);
}

// Each row of the batch is settled once: by the first location that names it, or by the last loop
// if none does. So no row is both placed and handed to review.
HRESULT StoreGeocodeResults(ImportState& state, const JsonObject& response, Batch& batch) {
  SpatialReference reference;
  const std::optional<JsonObject> reference_json = response["spatialReference"].AsObject();
  // Checked before any location is read, since coordinates without a spatial reference could not
  // be stored as points.
  if (!reference_json || FAILED(FromJson(*reference_json, reference))) {
    return Fail(E_UNEXPECTED, "The geocode service answered without a spatial reference.");
  }
  const std::optional<JsonArray> locations = response["locations"].AsArray();
  if (!locations) return Fail(E_UNEXPECTED, "The geocode service answered without locations.");
  InsertCursor features;
  RETURN_IF_FAILED(state.featureClass->Insert(features));
  for (const JsonValue& location : *locations) {
    const int index = RowOfLocation(state, batch, location);
    // A second answer for a row that is settled changes nothing.
    if (index < 0 || batch.answered[index]) continue;
    // Set before the location is judged, so a first answer with too low a score settles the row,
    // and a later answer for it is passed over.
    batch.answered[index] = true;
    // Compared with S_OK because S_FALSE is a success code too. A failed insert also sends the row
    // to review and does not stop the import.
    if (StoreGeocodedLocation(state, features, reference, batch.rows[index], location) == S_OK) {
      ++state.successes;
    } else {
      state.review->Add(batch.rows[index]);
    }
  }
  // A row that no location answered is not placed either: it goes to review with the rejected ones.
  for (size_t i = 0; i < batch.rows.size(); ++i) {
    if (!batch.answered[i]) state.review->Add(batch.rows[i]);
  }
  return features.Finish();
}

// The geocode service that the location parameters name; a failure is reported to the run's messages.
HRESULT OpenGeocodeService(const AddressImportContext& context, const GeocodeServiceOptions& options,
                           const JsonObject& location_parameters, GeocodeServiceProxy& proxy) {
  const ServerLogger report_log("Generate or Publish");
  const std::string url = location_parameters["geocodeServiceUrl"].Text();
  if (url.empty()) {
    ServerLogger("Generate or publish")
        .Warning("Empty geocode service passed in (publishParameters.geocodeServiceUrl).");
    return context.messages->ReportError(Fail(E_INVALIDARG, "No geocode service is given."), report_log,
                                         Message::kGeocodeServiceUnusable);
  }
  if (const HRESULT hr = GeocodeServiceFactory::GetGeocodeServiceProxy(context.messages, url, options,
                                                                       context.federatedServers, proxy);
      FAILED(hr)) {
    return context.messages->ReportError(hr, report_log, Message::kGeocodeServiceUnusable);
  }
  return S_OK;
}

// What each batch is geocoded with: the service, the spatial reference of the answers, and the source's country.
struct GeocodeRequest {
  // Both references are to locals of the caller, so a request must not be kept beyond the call to
  // GeocodeRows that it is made for.
  const GeocodeServiceProxy& proxy;
  const SpatialReference& target;
  std::string source_country;
};

// Sends the rows to the service in batches, and stores each batch's answers.
HRESULT GeocodeRows(ImportState& state, const GeocodeRequest& request, Cursor& rows, int64_t row_count) {
  const ScopedMethodLogger geocode_scope(kGeocodeLog, std::nullopt,
                                         {kGeocodeEndCode, LoadString(StringId::kImportGeocodeEnding)});
  // Every batch adds rows: the feature class gets its spatial index once, when all are in.
  const ScopedModeFlag load_only(state.featureClass);
  for (int64_t remaining = row_count; remaining > 0;) {
    // The smaller number is taken in 64 bits and is at most the batch size, so it fits an int.
    // With 250 rows and a batch size of 100, the counts are 100, 100 and 50.
    const int count = static_cast<int>(std::min<int64_t>(state.batchSize, remaining));
    remaining -= count;
    Batch batch;
    JsonObject addresses;
    RETURN_IF_FAILED(BuildAddressBatch(state, rows, count, batch, addresses));
    JsonObject response;
    if (const HRESULT hr = request.proxy.GeocodeAddresses(addresses, request.target, request.source_country, response);
        FAILED(hr)) {
      // The first request that fails ends the import; the batches after it are not sent.
      return state.context.messages->ReportError(hr, ServerLogger("Geocode"), Message::kGeocodeRequestFailed);
    }
    RETURN_IF_FAILED(StoreGeocodeResults(state, response, batch));
  }
  return S_OK;
}

}  // namespace

HRESULT ImportCsvWithAddresses(const AddressImportContext& context, const GeocodeServiceOptions& options, Table& source,
                               const JsonObject& publish_parameters, JsonObject& location_parameters, Workspace& output,
                               AddressImportResult& result) {
  const ScopedMethodLogger scope(kImportLog, std::nullopt,
                                 {kImportEndCode, LoadString(StringId::kImportWithAddressesEnding)});
  // The messages are used without a further test when the service cannot be opened or a request
  // fails, so this check comes first.
  if (!context.messages) return Fail(E_INVALIDARG, "The import has no messages.");
  GeocodeServiceProxy proxy;
  RETURN_IF_FAILED(OpenGeocodeService(context, options, location_parameters, proxy));
  // The rows end in the server's managed geodatabase: without one there is nothing to import for.
  if (context.managedDatabase) RETURN_IF_FAILED(context.managedDatabase());

  const Fields& source_fields = source.GetFields();
  if (source_fields.empty()) return Fail(E_FAIL, "The table has no fields.");
  const FieldChecker checker(output.Kind());
  // What counts as a valid name depends on the kind of the output workspace, which is why the
  // checker is made from it.
  const Fields valid = checker.Validate(source_fields);
  AddressFieldMap address_fields;
  RETURN_IF_FAILED(BuildAddressFieldMap(proxy.ServiceDescription(), location_parameters, proxy.HasRecognizedNames(),
                                        valid, source_fields, address_fields));

  SpatialReference target;
  RETURN_IF_FAILED(PortalFileHandler::GetTargetSpatialReference(publish_parameters, target));
  int64_t row_count = 0;
  RETURN_IF_FAILED(source.Count({}, row_count));
  // The counts in the result are ints, and the conversion at the end relies on this limit.
  if (row_count > INT32_MAX) return Fail(E_FAIL, "The table holds more rows than can be geocoded at once.");
  int batch_size = 0;
  RETURN_IF_FAILED(ReadBatchSize(proxy.ServiceDescription(), batch_size));

  Cursor rows;
  // Uses the same empty filter as the count above: GeocodeRows reads exactly that many rows and
  // fails if the cursor ends sooner.
  RETURN_IF_FAILED(source.Search({}, rows));
  if (context.outputName.empty()) return Fail(E_INVALIDARG, "The geocoded features have no name.");
  if (context.fieldsValidated) RETURN_IF_FAILED(context.fieldsValidated(source_fields, valid));
  TablePtr feature_class;
  RETURN_IF_FAILED(
      CreateGeocodedFeatureClass(output, checker.ValidateTableName(context.outputName), valid, target, feature_class));
  TablePtr review_table;
  RETURN_IF_FAILED(CreateReviewTable(output, valid, review_table));
  ReviewTableWriter review(review_table, PositionMap(source_fields, valid, *review_table));

  ImportState state{context, source_fields, address_fields, batch_size};
  state.featureClass = feature_class.get();
  state.outputPositions = PositionMap(source_fields, valid, *feature_class);
  // Asked of the finished table, because the shape field may have another name than Shape and its
  // position depends on the columns copied.
  state.shapePosition = feature_class->ShapeIndex();
  state.review = &review;
  RETURN_IF_FAILED(GeocodeRows(state, {proxy, target, location_parameters["sourceCountry"].Text()}, rows, row_count));
  // The review cursor stays open across all batches, so it is finished only here, after the last
  // row has been handed over.
  RETURN_IF_FAILED(review.Finish());
  // The rejected count is what remains of the total: 250 rows with 230 placed give 20. An empty
  // table gives two empty output tables and counts of 0.
  result = {state.successes, static_cast<int>(row_count) - state.successes, feature_class, review_table};
  return S_OK;
}

}  // namespace zandrel
