#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geodatabase/table.h"
#include "platform/mapping/document/data_connection.h"
#include "platform/mapping/document/time_description.h"
#include "platform/mapping/features/feature_server.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

// Brings the dates of a published map's data to UTC, once its data lies where the service reads it. The time fields
// of a layer that tells times in another zone are converted from that zone, and text time fields become date fields
// first; every other date field, but for those of editor tracking, is converted from the service's default zone. A
// converted field keeps its name. Each field of each table is converted once, however many layers show the table,
// and the document then says that each time-aware layer, and the map, tell times in UTC.
//
// Used once: `Init`, then `ConvertTimesToUTC`.
class UTCConverter {
 public:
  // Opens the document as its service would, and reads the time of every feature layer and table of its default
  // map. `default_reference` is the zone of the dates for which no layer names one; without it they stay as they are.
  // E_INVALIDARG when a time-aware layer names no start field, or a time field that its table lacks.
  HRESULT Init(const FileSystemPath& msd_path, std::optional<TimeReference> default_reference);

  // Converts, table by table under the table's exclusive schema lock, then updates the document. A failure stops
  // the run: what was converted before stays converted, and the document is left as it was.
  HRESULT ConvertTimesToUTC();

 private:
  // A layer or table of the map, and its time.
  struct LayerTimeInfo {
    std::string id;  // In the document, as `MsdEditor` names it.
    std::string name;
    bool is_standalone_table = false;
    size_t table = 0;  // Of `tables_`.
    std::string dataset_name;
    bool supports_time = false;
    std::string start_field;
    std::string end_field;
    std::string time_format;
    std::optional<TimeReference> time_reference;  // The layer's, or else the default.
    std::vector<std::string> other_date_fields;

    bool IsUTC() const;
    std::vector<std::string> TimeFields() const;
  };

  // A table that one or more layers show.
  struct TableTime {
    TablePtr table;
    std::vector<size_t> layers;  // Of `layers_`, in the map's order.
  };

  HRESULT AddLayer(const LayerInfo& layer, bool is_standalone_table);
  HRESULT InitLayer(LayerTimeInfo& info, const LayerTime* time) const;
  void ComputeOtherDateFields(LayerTimeInfo& info) const;
  HRESULT ConvertTable(TableTime& table);
  HRESULT ConvertTableFields(TableTime& table);
  HRESULT UpdateMapTimeMetadata() const;

  FileSystemPath msd_path_;
  std::optional<TimeReference> default_reference_;
  std::shared_ptr<MapServer> map_server_;
  std::shared_ptr<FeatureServer> feature_server_;
  DataSources sources_;
  std::vector<TableTime> tables_;
  std::vector<LayerTimeInfo> layers_;
};

}  // namespace zandrel
