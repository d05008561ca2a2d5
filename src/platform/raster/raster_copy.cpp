/*
 * Copies rasters through GDAL and reads or rewrites the source paths inside VRT files, which are
 * XML. CopyRaster checks both paths, then sends a VRT to CopyVrt and other formats to
 * CopyWithGdal; CopyVrt calls CopyRaster again for its sources, so a VRT within a VRT is copied
 * too. The VRT operations load the tree with ReadVrt and walk it with ForEachSource, whose
 * callback gets the element, to edit in place, and its resolved path. An edited tree is written
 * only after the whole walk.
 */
#include "platform/raster/raster_copy.h"

#include <gdal_priv.h>

#include <functional>
#include <map>
#include <memory>

#include "platform/com/error_info.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/gdal_support.h"

namespace zandrel {
namespace {

constexpr char kSourceElement[] = "SourceFilename";

bool IsVrt(const FileSystemPath& path) { return path.HasExtension(".vrt"); }

// Replaces the value where the attribute exists, since XML allows a name only once in an element.
void SetAttribute(XmlElement& element, std::string_view name, std::string value) {
  for (auto& [key, text] : element.attributes) {
    if (key == name) {
      text = std::move(value);
      return;
    }
  }
  element.attributes.emplace_back(name, std::move(value));
}

// Each source element, with its raster as an absolute path.
void ForEachSource(XmlElement& element, const FileSystemPath& folder,
                   const std::function<void(XmlElement&, const FileSystemPath&)>& visit) {
  if (element.name == kSourceElement) {
    const FileSystemPath source(element.text);
    // A path that is not absolute is joined to the folder even where the attribute is not "1":
    // with folder /data, a.tif becomes /data/a.tif.
    visit(element, element.Attribute("relativeToVRT") == "1" || !source.IsAbsolute()
                       ? (folder / element.text).Absolute()
                       : source.Absolute());
    return;
  }
  for (XmlElement& child : element.children) ForEachSource(child, folder, visit);
}

HRESULT ReadVrt(const FileSystemPath& vrt, XmlElement& root) {
  RETURN_IF_FAILED(XmlElement::ReadFile(vrt, root));
  if (root.name != "VRTDataset") return Fail(E_INVALIDARG, "'{}' is no VRT.", vrt.Text());
  return S_OK;
}

HRESULT CopyWithGdal(const FileSystemPath& source, const FileSystemPath& target) {
  InitializeGdal();
  std::unique_ptr<GDALDataset> dataset(
      GDALDataset::Open(source.Native().c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR));
  if (!dataset) return FailFromGdal(fmt::format("Cannot open the raster '{}'", source.Text()));
  GDALDriver* driver = dataset->GetDriver();
  if (!driver || !driver->GetMetadataItem(GDAL_DCAP_CREATECOPY)) {
    return Fail(E_FAIL, "The raster '{}' is of a format that cannot be written.", source.Text());
  }
  // The `false` turns strict mode off: a driver may then make a copy that is not exactly
  // equivalent instead of refusing.
  std::unique_ptr<GDALDataset> copy(
      driver->CreateCopy(target.Native().c_str(), dataset.get(), false, nullptr, nullptr, nullptr));
  if (!copy) {
    // The GDAL error is taken before the delete, whose own result is ignored, so the caller learns
    // why the copy failed.
    const HRESULT hr = FailFromGdal(fmt::format("Cannot copy the raster '{}'", source.Text()));
    IgnoreFailure(target.Delete());
    return hr;
  }
  // Closing writes what is left; a failure then shows only as the last error.
  CPLErrorReset();
  copy.reset();
  // The reset just before the close means that an error found here was not left over from the
  // copying.
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    const HRESULT hr = FailFromGdal(fmt::format("Cannot write the copy of the raster '{}'", source.Text()));
    IgnoreFailure(target.Delete());
    return hr;
  }
  return S_OK;
}

HRESULT CopyVrt(const FileSystemPath& source, const FileSystemPath& target) {
  XmlElement root;
  RETURN_IF_FAILED(ReadVrt(source, root));
  const std::string folder_name = target.BaseName();
  const FileSystemPath folder = target.Parent() / folder_name;
  // A VRT often names one raster several times, once for each band; the map makes it one copy that
  // all those elements share.
  std::map<std::string, std::string> copied;  // Source path, the copy's name.
  HRESULT hr = S_OK;
  ForEachSource(root, source.Parent(), [&](XmlElement& element, const FileSystemPath& raster) {
    // The walk cannot be stopped, so after the first failure the remaining visits do nothing.
    if (FAILED(hr)) return;
    auto found = copied.find(raster.Text());
    if (found == copied.end()) {
      std::string name = raster.FileName();
      // Sources from different folders may share a file name: after a/dem.tif has become dem.tif,
      // b/dem.tif becomes dem_1.tif.
      for (int n = 1; (folder / name).Exists(); ++n)
        name = fmt::format("{}_{}{}", raster.BaseName(), n, raster.Extension());
      hr = folder.CreateDirectories();
      if (SUCCEEDED(hr)) hr = CopyRaster(raster, folder / name);
      if (FAILED(hr)) return;
      found = copied.emplace(raster.Text(), name).first;
    }
    // Relative to the copy, so the VRT and its folder can be moved together.
    element.text = folder_name + "/" + found->second;
    SetAttribute(element, "relativeToVRT", "1");
  });
  // The VRT is written only once all its sources have been copied.
  RETURN_IF_FAILED(hr);
  return target.Write(root.ToString());
}

}  // namespace

HRESULT CopyRaster(const FileSystemPath& source, const FileSystemPath& target) {
  if (!source.IsFile()) return Fail(E_FILENOTFOUND, "The raster '{}' does not exist.", source.Text());
  if (target.Exists()) return Fail(E_ALREADYEXISTS, "'{}' exists already.", target.Text());
  return IsVrt(source) ? CopyVrt(source, target) : CopyWithGdal(source, target);
}

HRESULT GetVrtSources(const FileSystemPath& vrt, std::vector<FileSystemPath>& sources) {
  XmlElement root;
  RETURN_IF_FAILED(ReadVrt(vrt, root));
  // Cleared only after the VRT has been read, so a failed read leaves the caller's list as it was.
  sources.clear();
  ForEachSource(root, vrt.Parent(), [&](XmlElement&, const FileSystemPath& raster) {
    if (std::find(sources.begin(), sources.end(), raster) == sources.end()) sources.push_back(raster);
  });
  return S_OK;
}

HRESULT RepairDatasetPaths(const FileSystemPath& vrt, const FileSystemPath& from, const FileSystemPath& to) {
  XmlElement root;
  RETURN_IF_FAILED(ReadVrt(vrt, root));
  const FileSystemPath old_folder = from.Absolute();
  bool changed = false;
  ForEachSource(root, vrt.Parent(), [&](XmlElement& element, const FileSystemPath& raster) {
    if (!raster.IsWithin(old_folder)) return;
    // The rest keeps its leading separator: with `from` /old and `to` /new, /old/a/b.tif leaves
    // /a/b.tif and gives /new/a/b.tif.
    const std::string rest = raster.Text().substr(old_folder.Text().size());
    element.text = (to.Absolute().Text() + rest);
    // The new path is absolute; a "1" left from before would have it read as relative to the VRT.
    SetAttribute(element, "relativeToVRT", "0");
    changed = true;
  });
  if (!changed) return S_FALSE;
  return vrt.Write(root.ToString());
}

}  // namespace zandrel
