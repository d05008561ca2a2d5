#pragma once

#include <string>
#include <vector>

#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

// A feature service for a relational store: the published map, converted into a map service document and judged,
// becomes a ".zds" file, the definition of the service (docs/formats.md).
namespace zandrel::staging {

// One finding of the analysis of a converted map.
struct PrepareResult {
  enum Type { kError = 0, kWarning = 2 };
  bool passed = false;
  std::string code;  // "00100"
  int type = kError;
  std::string message;
};

// How many findings stop the staging, and their codes: "00100, 00101". Warnings do not.
int CountPrepareErrors(const std::vector<PrepareResult>& results, std::string* codes = nullptr);

// Converts the map that a draft publishes into a map service document of its own.
class CMSDCreator {
 public:
  CMSDCreator(const MapDocument& source, const ServiceManifest& manifest) : source_(source), manifest_(manifest) {}

  // Writes the document at `msd`, with the map that the draft's first resource names (the first map when it names
  // none) and only the layers and tables that the draft lists.
  HRESULT Convert(const FileSystemPath& msd, std::string_view layer_list, std::string_view table_list);
  // The findings on the converted map, errors first.
  HRESULT Analyze(std::vector<PrepareResult>& results) const;
  const FileSystemPath& DocumentPath() const { return msd_; }

 private:
  const MapDocument& source_;
  const ServiceManifest& manifest_;
  MapDocument document_;
  FileSystemPath msd_;
};

// Writes the ".zds" file of a converted document: the relational definition of its feature service, as the
// publishers make it. A password of the connection is stored encrypted.
class CZDSPublisher {
 public:
  CZDSPublisher(const FileSystemPath& msd, const ServiceManifest& manifest) : msd_(msd), manifest_(manifest) {}

  // Replaces `output` whole; E_FAIL, with nothing written, when a layer's data cannot be opened.
  HRESULT CreateZDSFile(const FileSystemPath& output) const;

 private:
  FileSystemPath msd_;
  const ServiceManifest& manifest_;
};

}  // namespace zandrel::staging
