#pragma once

#include <ogrsf_frmts.h>

#include <memory>

#include "platform/geodatabase/internal/ogr/ogr_rows.h"
#include "platform/geodatabase/internal/ogr/postgres_watch.h"
#include "platform/geodatabase/internal/store.h"

// The rows of a PostgreSQL layer that a scan asks for, read under the watch of the connection.
namespace zandrel {

class PostgresReader final : public RowReader {
 public:
  // `oid_column` is the layer's column that holds the object ID, or -1 when GDAL gives it as the feature's ID.
  PostgresReader(std::shared_ptr<const PostgresPeer> peer, OGRLayer& layer, const Fields& fields, const Scan& scan,
                 int oid_column);

  HRESULT Next(Row& row) override;

 private:
  PostgresWatch watch_;
  OGRLayer& layer_;
  FeatureMapper mapper_;
  Scan scan_;
  int oid_column_;
};

}  // namespace zandrel
