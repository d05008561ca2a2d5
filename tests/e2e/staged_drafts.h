#pragma once

#include <string>

#include "platform/mapping/definitions/service_draft.h"
#include "support/process.h"
#include "support/testing.h"

// Map service drafts that the command-line staging tool makes into service definitions.
namespace zandrel {

// A draft for the server of a map service of the document's map "Layers", titled with its name, that refers to its
// data or carries a copy of it.
inline ServiceDraft MapServiceDraft(const std::string& name, const std::string& folder, const FileSystemPath& document,
                                    bool by_reference) {
  ServiceDraft draft = ServiceDraft::Create(name, folder, "MapServer", ServerType::kServer);
  ServiceManifest& manifest = draft.Manifest();
  manifest.by_reference = by_reference;
  manifest.properties.Set("CallingContext", 0);
  manifest.properties.Set("includeDataInSDFile", by_reference ? "false" : "true");
  manifest.item_info = ItemInfo{.title = name};
  manifest.resources[0].document_path = document.Text();
  manifest.resources[0].map_uri = "Layers";
  return draft;
}

// The draft saved at `path` and staged by `zandrel run StageService` beside it; the definition's path.
inline FileSystemPath StageDraft(const ServiceDraft& draft, const FileSystemPath& path) {
  EXPECT_OK(path.Parent().CreateDirectories());
  EXPECT_OK(draft.Save(path));
  const FileSystemPath sd = path.WithExtension(".sd");
  const ProcessResult staged =
      RunProgram({BuiltProgram("zandrel"), "run", "StageService", "in_service_definition_draft=" + path.Text(),
                  "out_service_definition=" + sd.Text()});
  EXPECT_EQ(staged.exit_status, 0) << staged.out << staged.err;
  return sd;
}

}  // namespace zandrel
