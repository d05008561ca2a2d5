/*
 * Translates between the geodatabase's dataset type codes and the keywords of data store answers.
 * One table of rows is the source of both directions: the constructor fills a map for each from
 * it, and the two lookups only read those maps.
 */
#include "datastores/catalog/dataset_type_keywords.h"

#include "platform/com/error_info.h"

namespace zandrel {

// Codes and keywords must each stay unique, since the maps keep the first of two equal keys. A new
// row also needs the array size raised here and in the header.
const std::array<DatasetTypeKeywordRow, 40> DatasetTypeKeywordRows = {{
    {1, "any"},
    {2, "container"},
    {3, "geo"},
    {4, "featureDataset"},
    {5, "featureClass"},
    {6, "planarGraph"},
    {7, "geometricNetwork"},
    {8, "topology"},
    {9, "text"},
    {10, "table"},
    {11, "relationshipClass"},
    {12, "rasterDataset"},
    {13, "rasterBand"},
    {14, "tin"},
    {15, "cadDrawing"},
    {16, "rasterCatalog"},
    {17, "toolbox"},
    {18, "tool"},
    {19, "networkDataset"},
    {20, "terrain"},
    {21, "representationClass"},
    {22, "cadastralFabric"},
    {23, "schematicDataset"},
    {24, "locator"},
    {26, "map"},
    {27, "layer"},
    {28, "style"},
    {29, "mosaicDataset"},
    {30, "lasDataset"},
    {31, "layout"},
    {33, "utilityNetwork"},
    {34, "standaloneTable"},
    {35, "diagramDataset"},
    {36, "diagramFolder"},
    {37, "networkDiagram"},
    {38, "parcelDataset"},
    {39, "standaloneVideo"},
    {40, "report"},
    {41, "bimFile"},
    {42, "locationReferencingDataset"},
}};

namespace {

constexpr std::string_view kInvalidType = "Invalid value for type parameter.";

}  // namespace

DatasetTypeKeywords::DatasetTypeKeywords() {
  for (const auto& [code, keyword] : DatasetTypeKeywordRows) {
    // The maps hold views, not copies; they stay valid because the keywords are string literals.
    codes_.emplace(keyword, code);
    keywords_.emplace(code, keyword);
  }
}

HRESULT DatasetTypeKeywords::ToKeyword(int code, std::string& keyword) const {
  const auto found = keywords_.find(code);
  // A code without a row, such as 25, fails and leaves `keyword` as it was.
  if (found == keywords_.end()) return Fail(E_FAIL, "{}", kInvalidType);
  keyword = found->second;
  return S_OK;
}

HRESULT DatasetTypeKeywords::ToCode(std::string_view keyword, int& code) const {
  const auto found = codes_.find(keyword);
  if (found == codes_.end()) return Fail(E_FAIL, "{}", kInvalidType);
  code = found->second;
  return S_OK;
}

}  // namespace zandrel
