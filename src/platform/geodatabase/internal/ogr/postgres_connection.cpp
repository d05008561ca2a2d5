#include "platform/geodatabase/internal/ogr/postgres_connection.h"

#include <algorithm>
#include <iterator>

#include "platform/com/error_info.h"
#include "platform/com/error_records.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/internal/ogr/postgres_watch.h"

namespace zandrel {
namespace {

// The connection's keywords go to GDAL as open options, never in the dataset's name, so that no password can reach a
// message that names the dataset.
constexpr std::pair<std::string_view, const char*> kOpenOptions[] = {
    {"host", "HOST"}, {"port", "PORT"}, {"dbname", "DBNAME"}, {"user", "USER"}, {"password", "PASSWORD"},
};

// JIT compiles a long where clause, such as a list of 100,000 ORs, for minutes and gigabytes of memory before the
// first row, and the reads of a store gain nothing from it.
constexpr std::string_view kSessionOptions = "-c jit=off";

}  // namespace

std::vector<std::string> PostgresReportParts(std::string_view report) {
  const auto line_after = [&](size_t start) {
    const size_t end = report.find('\n', start);
    return Trim(report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  };
  std::vector<std::string> parts;
  for (const std::string_view severity : {"FATAL:  ", "ERROR:  "}) {
    if (const size_t at = report.find(severity); at != std::string_view::npos) {
      parts.emplace_back(line_after(at + severity.size()));
      break;
    }
  }
  if (parts.empty()) return parts;
  for (const std::string_view label : {"\nDETAIL:  ", "\nHINT:  "}) {
    if (const size_t at = report.find(label); at != std::string_view::npos) {
      parts.emplace_back(line_after(at + label.size()));
    }
  }
  return parts;
}

HRESULT OpenPostgresDataset(const PropertySet& keywords, GdalDataset& dataset) {
  InitializeGdal();
  CPLStringList options;
  // Tables without a geometry, views and materialized views are listed too.
  options.SetNameValue("LIST_ALL_TABLES", "YES");
  std::string extra;
  if (!keywords.Has("connect_timeout")) extra = " " + PostgresKeyword("connect_timeout", kConnectSeconds);
  std::string session(kSessionOptions);
  for (const auto& [name, value] : keywords) {
    if (EqualsNoCase(name, "options")) {
      session += " " + value.Text();
      continue;
    }
    const auto known =
        std::ranges::find_if(kOpenOptions, [&](const auto& each) { return EqualsNoCase(each.first, name); });
    if (known != std::end(kOpenOptions)) {
      options.SetNameValue(known->second, value.Text().c_str());
    } else {
      extra += " " + PostgresKeyword(name, value.Text());
    }
  }
  extra += " " + PostgresKeyword("options", session);
  const char* const drivers[] = {"PostgreSQL", nullptr};
  CPLErrorReset();
  dataset.reset(GDALDataset::Open(("PG:" + extra).c_str(), GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR, drivers,
                                  options.List(), nullptr));
  if (dataset) return S_OK;
  // PostgreSQL's own text: it names the user and the host, but never the password.
  const std::string report = CPLGetLastErrorMsg();
  const HRESULT hr = FailFromGdal("Cannot connect to the PostgreSQL database", E_FAIL);
  SetErrorRecords(PostgresReportParts(report));
  return hr;
}

}  // namespace zandrel
