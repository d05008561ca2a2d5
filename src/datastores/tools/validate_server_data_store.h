#pragma once

#include "module/tool.h"

namespace zandrel {

// What server components call to learn whether the server can reach a data store, without running a tool.
struct IDataStoreValidator : IUnknown {
  static constexpr GUID kIid = "{E7AD5E02-E595-4CB9-9B06-EC4F09122A3E}"_guid;

  // `type` is "FILE_SHARE" (a folder as the server sees it) or "CONNECTION_STRING" (a database), in any case; any
  // other is E_INVALIDARG. A store that cannot be reached is no failure: `can_access` is false, and the thread's error
  // description says why.
  virtual HRESULT ValidateAccess(std::string_view data_store, std::string_view type, bool& can_access) = 0;
};

// Whether the server can list a folder, or open a database: with the factory that the connection string names in
// "ServerWksFac", or else the Gvx factory, and failing that the SQL factory, which takes libpq's keywords.
class GPValidateServerDataStore final : public Tool, public IDataStoreValidator {
 public:
  static constexpr ClassInfo kClass{"GPValidateServerDataStore", "{6983DFA0-C666-47DE-A9CE-A1E8A07CB9C0}"_guid,
                                    /*names_error_source=*/true};

  explicit GPValidateServerDataStore(IUnknown* outer)
      : Tool(outer, kClass,
             {"ValidateServerDataStore",
              "Tell whether the server can reach a data store",
              kServerToolbox,
              // Callers read a failed check's code as it is, with the output unset.
              false,
              {.ending = RunShape::Ending::kAsReturned}}) {}

  HRESULT ValidateAccess(std::string_view data_store, std::string_view type, bool& can_access) override;
  HRESULT InternalQueryInterface(const GUID& iid, void** object) override;
  HRESULT QueryInterface(const GUID& iid, void** object) override { return Tool::QueryInterface(iid, object); }
  uint32_t AddRef() override { return Tool::AddRef(); }
  uint32_t Release() override { return Tool::Release(); }

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

// The connection string without its "ServerWksFac" pairs, values quoted again where they need it, and the factory's
// class ID (the last such pair's, else the Gvx factory's). False when there is nothing to connect with.
bool GetConnectionParameters(std::string_view input, std::string& connection_string, GUID& factory);
// The connection string for a log line, every value of a key that names a password masked.
std::string MaskedConnectionString(std::string_view connection_string);

inline constexpr GUID kGvxWorkspaceFactory = "{D9B4FA40-D6D9-11D1-AA81-00C04FA33A15}"_guid;
inline constexpr GUID kSqlWorkspaceFactory = "{5297187B-FD2B-4A5F-8991-EB3F6F1CA502}"_guid;

}  // namespace zandrel
