/*
 * Stages an image service, taking one of two ways by what its configuration names. A raster of a
 * database only adds a database entry to the manifest and ends there. A raster file goes, with its
 * elevation and reference rasters, through one ImageData, which copies what has to travel and adds
 * a file entry for each raster, copied or not. Meanwhile an XML description gathers flags and
 * auxiliary file names, and it is written last, when every step before it has succeeded.
 */
#include "staging/stage/image_staging.h"

#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/raster/raster_copy.h"
#include "staging/stage/document_data.h"

namespace zandrel::staging {
namespace {

constexpr char kAuxFolder[] = "auxconfigfiles";
constexpr char kAuxFile[] = "auxfilesinfo.xml";

// A configuration's property, whatever the case of its name.
std::string PropertyText(const ServiceConfiguration& configuration, std::string_view name) {
  // The first match wins. A property that is absent reads as "", just like an empty one, so
  // callers treat both as not named.
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name)) return member.value.Text();
  }
  return "";
}

bool IsUrl(std::string_view value) { return StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://"); }

// Keeps references to the staging and the manifest, so both must outlive it. One object serves the
// whole run, because `packed_` has to remember the auxiliary files across all the lists.
class ImageData {
 public:
  ImageData(const ImageStaging& staging, ServiceManifest& manifest) : staging_(staging), manifest_(manifest) {}

  // Whether the definition holds a copy.
  HRESULT StageRaster(const FileSystemPath& source, const FileSystemPath& target, bool& copied) {
    copied = false;
    if (!source.IsFile()) return Fail(E_FAIL, "The image service's raster '{}' is not there.", source.Text());
    FileElement element{{.id = NewElementId(), .name = source.FileName(), .catalog_path = source.Text()}};
    element.in_package_name = element.name;
    // A raster left in place is recorded too, with its source path and own name. Only a finished
    // copy gets a relative path and has `not_staged` cleared, and a copy that fails returns before
    // the manifest is touched.
    if (!staging_.by_reference && !DataStoreHelper::Get().IsRegistered({.path = source})) {
      RETURN_IF_FAILED(target.Parent().CreateDirectories());
      RETURN_IF_FAILED(CopyRaster(source, target));
      element.relative_path = Relative(target);
      element.in_package_name = target.FileName();
      element.not_staged = false;
      copied = true;
    }
    manifest_.files.push_back(std::move(element));
    return S_OK;
  }

  // A name in the in-package folder that nothing has taken yet.
  FileSystemPath FreePath(const FileSystemPath& source) {
    const FileSystemPath folder = staging_.staged.Parent();
    std::string name = source.FileName();
    // The base name must be free as well: with a folder "dem" present, "dem.tif" is passed over
    // for "dem_1.tif". This only picks a name and creates nothing, so the copy has to be made
    // before the next name is asked for.
    for (int n = 1; (folder / name).Exists() || (folder / FileSystemPath(name).BaseName()).Exists(); ++n) {
      name = fmt::format("{}_{}{}", source.BaseName(), n, source.Extension());
    }
    return folder / name;
  }

  // Each file of a list of paths goes into the auxiliary folder under a name of its own.
  HRESULT StageAuxFiles(const std::string& value, XmlElement& description) {
    for (const std::string& element : Split(value, ',')) {
      const FileSystemPath source(Trim(element));
      // An entry that is no existing file is skipped without an error. The set is keyed by the
      // path's text, so a file that two lists name is copied and described once.
      if (source.IsEmpty() || !source.IsFile() || packed_.contains(source.Text())) continue;
      const FileSystemPath folder = staging_.staging_folder / kAuxFolder;
      RETURN_IF_FAILED(folder.CreateDirectories());
      std::string name = source.FileName();
      // Files of one name from different folders are kept apart: "/a/f.xml,/b/f.xml" become
      // "f.xml" and "f_1.xml".
      for (int n = 1; (folder / name).Exists(); ++n)
        name = fmt::format("{}_{}{}", source.BaseName(), n, source.Extension());
      // The loop has just found the name free, so a file that turns up there now is an error and
      // is not overwritten.
      RETURN_IF_FAILED(source.CopyTo(folder / name, FileSystemPath::IfExists::kFail));
      // The key is the path as the configuration gives it, without outer blanks, and the value is
      // the name in the folder. That pair is what leads from the one to the other.
      AddProperty(description, Trim(element), name);
      packed_.insert(source.Text());
    }
    return S_OK;
  }

  static void AddProperty(XmlElement& description, std::string key, std::string value) {
    XmlElement& property = description.Add("Property");
    property.Add("Key", std::move(key));
    property.Add("Value", std::move(value));
  }

 private:
  std::string Relative(const FileSystemPath& path) const {
    // Cuts off the staging folder and the separator after it: "/s/p310/town.tif" in "/s" gives
    // "p310/town.tif". The path must lie under that folder, whose text must not end in a
    // separator.
    return path.Text().substr(staging_.staging_folder.Text().size() + 1);
  }

  const ImageStaging& staging_;
  ServiceManifest& manifest_;
  std::set<std::string> packed_;
};

}  // namespace

HRESULT StageImageService(const ImageStaging& staging, ServiceManifest& manifest) {
  ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) return Fail(E_FAIL, "The draft has no service configuration.");
  const std::string raster = PropertyText(*configuration, "Path");
  if (raster.empty()) {
    const std::string connection = PropertyText(*configuration, "ConnectionString");
    if (connection.empty() || PropertyText(*configuration, "Raster").empty()) {
      return Fail(E_FAIL,
                  "The image service's configuration names no raster: neither \"Path\" nor "
                  "\"ConnectionString\" with \"Raster\".");
    }
    // A raster of a database is read where it is.
    const std::string secured = SecuredConnectionString(connection);
    // Source and target are the same secured connection, since the data does not move. This branch
    // returns before the auxiliary folder is made.
    DatabaseElement database;
    database.id = NewElementId();
    database.name = "database";
    database.in_package_name = database.name;
    database.catalog_path = secured;
    database.source_factory = WorkspaceFactoryProgID(WorkspaceKind::kEnterprise);
    database.source_connection_string = secured;
    database.target_factory = database.source_factory;
    database.target_connection_string = secured;
    manifest.databases.push_back(std::move(database));
    configuration->SetProperty("_publishByRef", manifest.by_reference);
    return S_OK;
  }
  ImageData data(staging, manifest);
  XmlElement description{.name = "AuxFilesInfo"};
  bool copied = false;
  RETURN_IF_FAILED(data.StageRaster(raster, staging.staged, copied));
  ImageData::AddProperty(description, "SDHasSRC", copied ? "true" : "false");
  // The flag says whether a copy was staged, not whether the raster is named: it is "false" for a
  // URL, for an absent property and for a raster left in place. A path that is no file fails the
  // whole staging.
  for (const auto& [name, key] : {std::pair{"DEM", "SDHasDEM"}, {"ReferenceImage", "SDHasRefIMG"}}) {
    const std::string path = PropertyText(*configuration, name);
    bool has = false;
    if (!path.empty() && !IsUrl(path)) RETURN_IF_FAILED(data.StageRaster(path, data.FreePath(path), has));
    ImageData::AddProperty(description, key, has ? "true" : "false");
  }
  ImageData::AddProperty(description, "StagedLocation", FileSystemPath(raster).Parent().Text());
  for (const std::string_view name : {"RasterTypes", "DefaultTemplate", "RasterFunctions"}) {
    RETURN_IF_FAILED(data.StageAuxFiles(PropertyText(*configuration, name), description));
  }
  configuration->SetProperty("_publishByRef", manifest.by_reference);
  const FileSystemPath folder = staging.staging_folder / kAuxFolder;
  // Made here as well, because StageAuxFiles creates the folder only when it has a file to copy,
  // while the description is written in any case.
  RETURN_IF_FAILED(folder.CreateDirectories());
  return (folder / kAuxFile).Write(description.ToString());
}

}  // namespace zandrel::staging
