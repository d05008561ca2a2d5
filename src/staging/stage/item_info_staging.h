#pragma once

#include "platform/framework/data/metadata_xml.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

// What a staged folder says of its item beyond the manifest: the thumbnail and the metadata.
namespace zandrel::staging {

struct ItemStaging {
  FileSystemPath staging_folder;  // Its kelminfo/iteminfo.xml is written.
  FileSystemPath run_folder;      // The run's own: a thumbnail is drawn there, never beside the draft.
  FileSystemPath document;        // The prepared document, with the published map alone.
  const Map* map = nullptr;       // That map.
  FileSystemPath thumbnail;       // Chosen by the draft; may be empty.
  bool draws_thumbnail = false;   // A publishing call's item gets one drawn when the draft chose none.
};

// The thumbnail of the item: the draft's, or else, for a publishing call, one drawn from the map. A map that cannot be
// drawn leaves the item without one; a thumbnail of the draft that is no picture fails.
HRESULT StagePackageItemInfo(const ItemStaging& staging);

// kelminfo/metadata/metadata.xml, unless its folder exists: the map's metadata (or, when the draft's "packageLayerList"
// names one layer or table, its metadata; a new one for several), with the item's
// description, tags, summary, credits and use constraints, and the thumbnail as a JPEG. Secured, so that no local path
// or connection string leaves with it.
HRESULT StageMetadata(const ItemStaging& staging, const ServiceManifest& manifest);

// Stores kelminfo/thumbnail/thumbnail.png as a JPEG of quality 75 in "Binary/Thumbnail/Data", unless the metadata has a
// thumbnail of its own. Nothing is stored when the file is missing or no picture.
void EmbedMetadataThumbnail(const FileSystemPath& staging_folder, MetadataXml& metadata);

// Fills the empty summary, description, tags and credits from the metadata. The title is the metadata's; without one,
// what follows the last "\" of the item's title, or that title whole.
void FillItemInfoFromMetadata(const MetadataXml& metadata, ItemInfo& item);

}  // namespace zandrel::staging
