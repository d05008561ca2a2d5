#pragma once

#include "module/tool.h"

namespace zandrel {

// Turns a connection string, or an uploaded connection file, into a connection string: plain, with every value
// quoted, or as a JSON object, which alone may show the password decrypted. Nothing of it is logged.
class GPGetDatabaseConnectionString final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPGetDatabaseConnectionString", "{0BB75463-44D3-428B-8DFD-34B8BBFE5A8B}"_guid,
                                    /*names_error_source=*/true};

  explicit GPGetDatabaseConnectionString(IUnknown* outer)
      : Tool(outer, kClass, {"GetDatabaseConnectionString", "Normalise a database connection string", kServerToolbox}) {
  }

  enum class Form { kPlain, kQuotedValues, kJson };

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  HRESULT ReadParameters(IArray& values, IGPMessages& messages);
  HRESULT FromConnectionString(std::string_view text, std::string& output) const;
  HRESULT FromUploadedFile(std::string& output) const;
  HRESULT ResolveUploadedFile(FileSystemPath& file) const;
  HRESULT ToForm(const std::string& connection_string, std::string& output) const;

  FileSystemPath scratch_folder_;
  bool from_file_ = true;
  std::string input_;
  Form form_ = Form::kPlain;
  bool decrypt_ = false;
};

// `"KEY=value"` pairs joined by ";", each value in double quotes with those inside doubled; empty values are left out.
HRESULT ToQuotedValues(std::string_view connection_string, std::string& text);
// One member for each pair; with `decrypt`, ENCRYPTED_PASSWORD becomes PASSWORD in the clear.
HRESULT ToJsonText(std::string_view connection_string, bool decrypt, std::string& text);

}  // namespace zandrel
