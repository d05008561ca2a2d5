#pragma once

#include <optional>
#include <vector>

#include "module/tool.h"
#include "platform/com/document_version.h"
#include "platform/com/persistence.h"
#include "platform/framework/data/property_set.h"

namespace zandrel {

// "Templates/ExportWebMapTemplates" in the installation folder.
FileSystemPath DefaultTemplatesFolder();

// How a host hands the tool the credentials of secured layers: each a property set of "url" (the URL that a layer's
// URL begins with), "token" and, optionally, "referer".
struct IGPExportWebMapExtensionImpl : IUnknown {
  static constexpr GUID kIid = "{E6842100-BC1C-4F44-9690-25EA099D4608}"_guid;
  virtual HRESULT put_Credentials(std::vector<PropertySet> credentials) = 0;
  virtual HRESULT get_Credentials(std::vector<PropertySet>& credentials) = 0;
};

// What a host sets beside a tool. Its first operation yields the object that answers the tool's boolean query.
struct IGPToolCompanion : IUnknown {
  static constexpr GUID kIid = "{F0A6E875-EC4E-4B83-8599-77B04766D717}"_guid;
  virtual HRESULT GetAnswerer(ComPtr<IUnknown>& answerer) = 0;
};

// The answer of a tool's companion.
struct IGPBooleanAnswer : IUnknown {
  static constexpr GUID kIid = "{252C58FD-4042-4628-A9D0-DE54C158BA55}"_guid;
  virtual HRESULT Answer(bool* answer) = 0;
};

// The host's hold on a tool beside its parameters, validation and run.
struct IGPToolExtension : IUnknown {
  static constexpr GUID kIid = "{AD1CB977-D8B6-4D54-8C85-86D6E533649B}"_guid;
  // A new companion of the platform's class, or null when there is none; S_OK both ways.
  virtual HRESULT CreateCompanion(ComPtr<IGPToolCompanion>& companion) = 0;
  virtual HRESULT get_Companion(ComPtr<IGPToolCompanion>& companion) = 0;
  virtual HRESULT put_Companion(IGPToolCompanion* companion) = 0;
  // The companion's answer; false without a companion, or when it yields nothing that answers.
  virtual HRESULT QueryCompanion(bool* answer) = 0;
};

// Prints a web map (docs/formats.md) into a PDF, SVG, SVGZ, EPS, PNG32, PNG8, JPG or GIF file: through a layout
// template of the templates folder, or as the map alone at the web map's output size. On a server the file goes to the
// job's folder. The credentials are saved encrypted with the tool.
class ExportWebMap final : public Tool,
                           public IPersistStream,
                           public IDocumentVersionSupport,
                           public IGPExportWebMapExtensionImpl,
                           public IGPToolExtension {
 public:
  static constexpr ClassInfo kClass{"ExportWebMap", "{64194667-A362-4E40-9F6A-C636255DF601}"_guid};

  explicit ExportWebMap(IUnknown* outer)
      : Tool(outer, kClass, {"ExportWebMap", "Print a web map to a file", kClientToolbox, /*answers_function2=*/true}) {
  }

  HRESULT InternalQueryInterface(const GUID& iid, void** object) override;
  HRESULT QueryInterface(const GUID& iid, void** object) override { return Tool::QueryInterface(iid, object); }
  uint32_t AddRef() override { return Tool::AddRef(); }
  uint32_t Release() override { return Tool::Release(); }

  HRESULT GetClassID(GUID* clsid) override;
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream& stream) override;
  HRESULT Save(IStream& stream) override;
  HRESULT GetSizeMax(uint64_t* size) override;

  HRESULT IsSupportedAtVersion(int document_version, bool* supported) override;
  HRESULT ConvertToSupportedObject(int, ComPtr<IUnknown>&) override { return S_OK; }

  HRESULT put_Credentials(std::vector<PropertySet> credentials) override;
  HRESULT get_Credentials(std::vector<PropertySet>& credentials) override;

  HRESULT CreateCompanion(ComPtr<IGPToolCompanion>& companion) override;
  HRESULT get_Companion(ComPtr<IGPToolCompanion>& companion) override;
  HRESULT put_Companion(IGPToolCompanion* companion) override;
  HRESULT QueryCompanion(bool* answer) override;

  HRESULT UpdateParameters(IArray& values, IGPEnvironmentManager& env) override;
  HRESULT UpdateMessages(IArray& values, IGPEnvironmentManager& env, IGPMessages& messages) override;

  // The file extension of a format keyword, "pdf" for any text that is none.
  static std::string FormatExtension(std::string_view format);
  // The format's code, PDF's for any text that is none.
  static int FormatCode(std::string_view format);
  // A new file in the scratch workspace, or the workspace, or the system's temporary folder; beside a file
  // geodatabase rather than in it.
  static FileSystemPath ScratchOutputPath(IArray& values, IGPEnvironmentManager* env);
  // On a server the output always goes to the job's folder.
  static bool MustUseScratchOutput();

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  HRESULT ExportWithTemplate(IArray& values, const std::string& template_name, const FileSystemPath& output,
                             IGPMessages& messages, ITrackCancel* cancel);
  HRESULT ExportMapOnly(IArray& values, const FileSystemPath& output, IGPMessages& messages, ITrackCancel* cancel);
  void FillTemplates(IArray& values);

  ComPtr<IGPToolCompanion> companion_;
  std::vector<PropertySet> credentials_;
  std::optional<std::vector<std::string>> templates_;  // The last list of template choices, "MAP_ONLY" last.
  std::string templates_folder_ = "STARTUP";           // That list's folder; empty for the default one.
  bool found_default_template_ = false;
  bool dirty_ = true;
};

}  // namespace zandrel
