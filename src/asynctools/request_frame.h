#pragma once

#include <string_view>
#include <vector>

#include "module/tool.h"
#include "platform/framework/data/json.h"

// The outline of every tool that a feature service runs as a job: three JSON texts in, one JSON text out. The frame
// declares the four parameters, checks for a cancel before anything is read, and ends the run: with the answer that
// the family's steps filled in, or with the error response for their failure, in the way that the steps chose. Each
// family of tools (the request tools of request_tool.h, the parcel tools of parcels/parcel_tools.h) supplies its
// steps between the two, `Respond`, and says in a `RequestFrameShape` what else sets it apart.
namespace zandrel {

// How a failure ends the run. Its clients read some tools' failures from the run's failure, some from the answer.
enum class FailureEnding {
  kAnswered,           // The error response, and the run succeeds.
  kAnsweredAndFailed,  // The error response, and the run fails with the code.
  kFailed,             // The run fails with the code, and `out_results` stays empty.
};

// What sets one family of request tools apart in the frame.
struct RequestFrameShape {
  // A family that reads who asks before anything else takes no run without the request context.
  bool requires_context = false;
  // Messages that open and close every run that starts, by which the family's clients find its messages.
  std::string_view opening_message;
  std::string_view closing_message;
  // A successful run closes with the "LastUpdatedTime" stamp, and a cancel seen after the work then fails it: the
  // answer stays, since it may tell of edits that were saved before the cancel was seen.
  bool stamps_end = true;
  // A cancel seen after the work replaces the answer with its error response, and the frame returns S_OK: for the
  // tools that only read, whose clients learn of the cancel from the answer.
  bool late_cancel_answered = false;
};

class RequestFrame : public Tool {
 protected:
  RequestFrame(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
               RequestFrameShape shape);

  std::vector<ParameterDeclaration> Parameters() const final;

  // The family's steps after the first cancel check: reads the three texts of `values`, works, and fills `result`.
  // Before each step that may fail, it sets `ending` to how that step's failure ends the run.
  virtual HRESULT Respond(IArray& values, ITrackCancel* cancel, IGPMessages& messages, JsonObject& result,
                          FailureEnding& ending) = 0;

 private:
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;
  HRESULT Answer(IArray& values, ITrackCancel* cancel, IGPMessages& messages);
  HRESULT EndAnswered(IArray& values, ITrackCancel* cancel, IGPMessages& messages, HRESULT hr,
                      const JsonObject& result);

  RequestFrameShape shape_;
};

// Answers a request with the error response for `hr` in `out_results`, in place of anything written there before.
void WriteJsonErrorResponse(IArray& values, HRESULT hr);

}  // namespace zandrel
