#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "handlers/dataset_names.h"
#include "handlers/layer_info.h"
#include "handlers/portal_file_handler.h"
#include "handlers/publish_parameters.h"
#include "platform/framework/data/json.h"
#include "platform/framework/data/property_set.h"
#include "platform/geodatabase/field.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

class CsvFileHandlerBase;

// What a column's name says of its content, by the table of known names. Only longitude and latitude decide the
// location by themselves; the others help to match address fields.
enum class LocationCategory {
  kNone = 0,
  kAddress = 1,
  kLongitude = 2,
  kLatitude = 3,
  kCity = 4,
  kRegion = 5,
  kPostal = 6,
  kCountry = 7,
  kPlace = 8,
};

// Where the rows of an address publish went: placed, or kept apart in the review table. -1 until counted.
struct GeocodeCounts {
  int64_t accepted = -1;
  int64_t rejected = -1;
};

// The geocoding of addresses in tabular items, which lives in a library of its own above this one. The handler
// factory gives one to every CSV and Excel handler; without it, a table with addresses is analysed by its coordinate
// columns alone, and a publish by address is refused.
class AddressGeocoding {
 public:
  virtual ~AddressGeocoding() = default;

  // Settles the location of a table that has no coordinate columns, or whose analysis asks for addresses
  // (`force_address`): its address settings in `location` and the layer's type. Called only after
  // `CsvFileHandlerBase::AnalyzeCoordinates` has found no coordinates, or with `force_address`.
  virtual HRESULT AnalyzeAddresses(CsvFileHandlerBase& handler, const JsonObject* analyze_parameters,
                                   const std::optional<PropertySet>& geocode_options, const Fields& fields,
                                   bool geocode_fields, bool force_address, LayerInfo& layer,
                                   LocationInfo& location) = 0;

  // Geocodes the rows of `source` into a new point feature class of `target`, by the address settings of
  // `location_settings`. With `review`, the rows that were not placed go into a table "Review" of `target`, which is
  // handed out there. The names of the new dataset and its fields are made as for the other imports
  // (`CsvFileHandlerBase::ValidateTableNameAndFields` and the renaming of the publish parameters).
  virtual HRESULT ImportCsvWithAddresses(CsvFileHandlerBase& handler, const std::optional<PropertySet>& geocode_options,
                                         Table& source, const JsonObject& publish_parameters,
                                         const JsonObject& location_settings, Workspace& target, TablePtr& geocoded,
                                         TablePtr* review, GeocodeCounts& counts) = 0;
};

// The base of the handlers of tabular items, CSV and text files and workbooks. It knows which column names hold
// coordinates or address parts, imports a table into the run's scratch geodatabase as a table, as points from two
// coordinate columns or as geocoded points, and stages a hosted feature service from what it imported.
class CsvFileHandlerBase : public PortalFileHandler {
 public:
  // Field renames: the name that a field got in the geodatabase, to the name of its source column.
  using FieldRenameMap = std::unordered_map<std::string, std::string>;

  CsvFileHandlerBase(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~CsvFileHandlerBase() override;

  // A tabular item makes exactly one dataset, so an overwrite takes it whatever name and type the existing service
  // gives its layer: the first of the set. E_UNEXPECTED for an empty set.
  HRESULT FindDatasetName(const DatasetNameSet& names, std::string_view name, DatasetType type,
                          HandlerDatasetName& found) const override;

  // The geocoding of addresses; none by default.
  void SetAddressGeocoding(std::shared_ptr<AddressGeocoding> geocoding) { geocoding_ = std::move(geocoding); }
  AddressGeocoding* Geocoding() const { return geocoding_.get(); }

  // The category of a column's name, matched whole after lower-casing: "Latitude" and "LAT" are latitudes, "Lat." is
  // not. kNone for a name that is not known.
  LocationCategory CategoryOfColumn(std::string_view column_name) const;

  // The location of a table from its column names: coordinates from a latitude and a longitude column, or from the
  // double columns <P>_X and <P>_Y of a column <P> of grid references. S_OK when found, with the layer a
  // "Feature Layer"; S_FALSE when not, and nothing changed.
  HRESULT AnalyzeCoordinates(const Fields& fields, LayerInfo& layer, LocationInfo& location) const;
  // The whole location analysis of one table: coordinates unless addresses are asked for, else addresses through
  // the geocoding. Without a geocode service to ask, coordinates are proposed with no fields named.
  HRESULT AnalyzeLocation(const JsonObject* analyze_parameters, const std::optional<PropertySet>& geocode_options,
                          const Fields& fields, bool geocode_fields, bool force_address, LayerInfo& layer,
                          LocationInfo& location);

  // For a publish by a column of MGRS or USNG references ("coordinateFieldType"): the latitude and longitude
  // fields become <column>_Y and <column>_X, and the layer's fields and templates gain them once. S_FALSE for any
  // other coordinate type, with nothing changed.
  static HRESULT AddCoordinateFields(JsonObject& json);

  // Imports the source table by the publish parameters' location type into the run's scratch geodatabase and stages
  // a hosted feature service from it, handing out the service definition. `location_settings` holds the location
  // type and fields: the publish parameters themselves, or the sheet's layer of a workbook. Only a publish by
  // coordinates with "overwrite" true in `publish_options` stages over the existing service's layers.
  HRESULT StageLocalPathImpl(const JsonObject& publish_parameters, const JsonObject& location_settings,
                             const std::optional<PropertySet>& geocode_options, const JsonObject* publish_options,
                             Table& source, FileSystemPath& staged);
  // A map document "Map" of the dataset, as a layer drawn as the publish parameters' layer says or as a standalone
  // table, and of the extra table, staged as a hosted feature service.
  HRESULT StageWithTempMapDocument(const JsonObject& publish_parameters, Table& dataset, Table* extra_table,
                                   FileSystemPath& staged);

  // The imports, into a new dataset of `target` named after the publish parameters' layer. Fields that the target
  // renames are renamed in the publish parameters too. Rows that the target refuses are counted in a warning.
  HRESULT ImportCsvAsTable(Table& source, const JsonObject& publish_parameters, Workspace& target, TablePtr& table);
  // Points from "longitudeFieldName" and "latitudeFieldName" of the location settings, read in "sourceSR" (WGS 84
  // without it) and written in "targetSR" (Web Mercator without it).
  HRESULT ImportCsvWithCoordinates(Table& source, const JsonObject& publish_parameters,
                                   const JsonObject& location_settings, Workspace& target, TablePtr& feature_class);

  // The layer's "name", else the service's, else a new unique one; at most 20 characters.
  HRESULT GetProposedTableName(const JsonObject& publish_parameters, std::string& name) const;
  // The names that `target` gives a new table of the proposed name and the source's fields, in their order.
  static HRESULT ValidateTableNameAndFields(std::string_view proposed_name, const Fields& source_fields,
                                            const Workspace& target, std::string& valid_name, Fields& valid_fields);
  static void BuildFieldRenameMap(const Fields& source_fields, const Fields& output_fields, FieldRenameMap& renames);
  // Carries the renames into the layer's fields and template attributes. S_FALSE when no name changed other than in
  // case.
  HRESULT UpdatePubParamsWithFcFields(const JsonObject& publish_parameters, const FieldRenameMap& renames) const;
  // For each output field, the index of its source field, or -1.
  static void BuildFieldIndexMap(const Fields& source_fields, const FieldRenameMap& renames,
                                 const Fields& output_fields, std::vector<int>& index_map);

  // Records in the new service item's "publishParameters.json" how each source column was published:
  // "publishFieldMap", alias to name, from the fields of the service's layer 0. S_FALSE when the file has no layer.
  HRESULT UpdateItemPubParamsJson(const JsonObject& publish_options, const JsonObject& publish_result);

  // The run's scratch geodatabase, which receives every import.
  HRESULT OpenScratchWorkspace(WorkspacePtr& workspace) const;
  // The server's managed geodatabase, where the rows of a published service end. E_FAIL for a handler without a
  // connection to the server.
  HRESULT OpenManagedEgdb(WorkspacePtr& workspace) const;
  // What every import asks before it writes anything: that the server's managed geodatabase opens. A handler outside
  // a server, which stages for no managed geodatabase, is not asked.
  HRESULT RequireManagedEgdb() const;

  int MinimumGeocodeScore() const { return minimum_geocode_score_; }
  const ServerMsgMgr* MessageManager() const { return messages_; }
  const FileSystemPath& WorkFolder() const { return work_folder_; }

 protected:
  // The columns that a table-only publish drops: the coordinates that the analysis found.
  std::string latitude_field_name_;
  std::string longitude_field_name_;
  // A geocoded address that scores lower is not placed.
  int minimum_geocode_score_ = 70;

 private:
  void BuildLocationFieldTable();
  // Copies the rows into a new dataset of `target` under names that it takes, in `target_sr` when given.
  HRESULT ImportRows(Table& source, const Fields& source_fields, const std::string& proposed_name,
                     const JsonObject& publish_parameters, Workspace& target, const SpatialReference* target_sr,
                     TablePtr& imported);

  std::unordered_map<std::string, LocationCategory> location_fields_;  // By lower-case name.
  std::shared_ptr<AddressGeocoding> geocoding_;
};

// The "database" of a workspace's connection properties; E_FAIL when it has none.
HRESULT GetWorkspaceDatabasePath(const Workspace& workspace, std::string& path);

}  // namespace zandrel
