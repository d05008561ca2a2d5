#pragma once

#include <optional>

#include "caching/inprocess/live_map_service.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {

inline constexpr int kNoThreadCeiling = -1;

// One pass of validation of a cooking tool: what the two tools share. A step acts on what the user has altered, fills
// the parameters that depend on it unless they are altered too, and clears the marks of what it has dealt with.
class ServiceValidation {
 public:
  ServiceValidation(const ServiceValidation&) = delete;
  ServiceValidation& operator=(const ServiceValidation&) = delete;

  // Runs the standard validation, the updates, the standard validation again, and the checks. When an update fails, the
  // pass ends there with S_OK, and the messages tell why.
  HRESULT Run(IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages);

 protected:
  // `thread_ceiling` is the tool's, and lasts from pass to pass.
  ServiceValidation(IArray& values, int thread_count_index, int& thread_ceiling)
      : values_(values), thread_count_index_(thread_count_index), thread_ceiling_(thread_ceiling) {}
  ~ServiceValidation() = default;

  // Called when the named service cannot be opened.
  virtual void ClearWhatDependsOnService() = 0;
  // Called once the server and the service are open, as far as they are named.
  virtual HRESULT Update() = 0;
  virtual HRESULT Check() = 0;

  bool Altered(int index) const { return GetAltered(values_, index); }
  // Whether it was altered; the mark is cleared.
  bool TakeAltered(int index);
  bool Says(int index, std::string_view word) const;  // In any case.
  // Offers the choices and selects all of them.
  void OfferAll(int index, const std::vector<std::string>& choices);
  void Mark(int index, Message error) { SetBadParameter(*messages_, index, error); }
  HRESULT Refuse(int index, Message error, HRESULT hr = E_FAIL);

  // Offers the service's data frames, chooses its default one, and marks that as altered.
  void ChooseDefaultDataFrame();
  // Null when there is no service, or it has no such data frame.
  const MapServerInfo* FindDataFrame() const;
  // The same for a name that has the very case of the data frame's.
  const MapServerInfo* FindDataFrameExactly() const;

  // Makes the number of the service's free instances the ceiling and the value of the thread count.
  HRESULT UpdateThreadCount();
  // True when it was above the ceiling.
  bool LowerThreadCountToCeiling();

  void CheckDataFrameNames();
  void CheckLayerNames(int index);
  void CheckThreadCount();

  IArray& values_;
  std::optional<ServerAdmin> admin_;
  std::optional<LiveMapService> service_;

 private:
  HRESULT UpdateServerName();
  HRESULT ListMapServices(std::vector<std::string>& names) const;
  HRESULT OpenMapService();
  void ForgetMissingValuesThatWereFilled();
  bool IsThreadCountAboveCeiling() const;

  ComPtr<IGPMessages> messages_;
  int thread_count_index_;
  int& thread_ceiling_;
};

}  // namespace zandrel
