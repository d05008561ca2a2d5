#pragma once

#include "platform/geodatabase/internal/ogr/ogr_support.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {

// A table in a file or folder that GDAL reads and writes. A layer has one read position, so each cursor gets a dataset
// of its own; the one used last is kept for the next.
class OgrTable final : public TableStore {
 public:
  // `created` is the dataset that has just made the table, if any: a text file keeps its types only while that lives.
  OgrTable(WorkspaceKind kind, FileSystemPath path, std::string name, bool read_only, GdalDataset created = nullptr);

  HRESULT ReadFields(Fields& fields) override;
  HRESULT GetExtent(Envelope& extent) override;
  WhereEngine Engine() const override { return WhereEngine::kOgr; }
  HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) override;
  HRESULT Count(std::string_view where, int64_t& count) override;
  HRESULT Evaluate(int64_t object_id, std::string_view expression, FieldValue& value) override;
  HRESULT OpenWriter(const Fields& fields, std::unique_ptr<RowWriter>& writer) override;
  HRESULT UpdateRow(const Fields& fields, const Row& row) override;
  HRESULT DeleteRow(int64_t object_id) override;
  HRESULT AddField(const Field& field) override;
  HRESULT DeleteField(const std::string& name) override;
  HRESULT RenameField(const std::string& name, const std::string& new_name) override;
  HRESULT GetIndexes(std::vector<Index>& indexes) override;
  HRESULT AddIndex(const Index& index) override;
  HRESULT DeleteIndex(const Index& index) override;
  HRESULT RebuildSpatialIndex() override;
  HRESULT GetMetadata(std::string& xml) override;
  HRESULT SetMetadata(std::string_view xml) override;
  HRESULT Drop() override;

 private:
  class RowFilter;
  class Reader;
  class Writer;

  HRESULT Open(Access access, GdalDataset& dataset, OGRLayer*& layer) const;
  // The layer of `idle_`, without a filter of its own: a where clause is a `RowFilter`'s.
  HRESULT OpenForReading(OGRLayer*& layer);
  HRESULT OpenForWriting(OGRLayer*& layer);
  // Runs `change(OGRLayer&)`, which gives an OGRErr, and puts the result on disk.
  template <class Change>
  HRESULT Modify(std::string_view action, Change change);
  HRESULT FailOnIndexes() const;
  FileSystemPath MetadataPath() const;

  WorkspaceKind kind_;
  FileSystemPath path_;
  std::string name_;
  bool read_only_;
  GdalDataset idle_;
  GdalDataset writable_;
  int writes_ = 0;  // A dataset that was opened before a write is not used again.
};

}  // namespace zandrel
