/*
 * Checks how a failure becomes the JSON answer to a client: a status such as 404, the HRESULT as
 * extendedCode, a sentence, and the chain of error descriptions as details. That chain is shared
 * state that outlives the call that set it, so the tests clear it or start it anew with Fail. The
 * last test pins the texts of some request keys.
 */
#include "platform/geodatabase/json/error_response.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(ErrorResponse, NamesTheCodeItsSentenceAndTheChain) {
  // The cause is recorded first and ChainError then puts Post over it; the details list the
  // outermost entry first.
  IgnoreFailure(Fail(E_FAIL, "The member 'sessionId' is a number."));
  IgnoreFailure(ChainError(GDB_E_INVALID_REQUEST, "Post", "The client request cannot be read."));
  const JsonObject response = SerializeJSONErrorResponse(GDB_E_INVALID_REQUEST);
  EXPECT_EQ(JsonValue(response),
            JsonValue(JsonObject{
                {"success", false},
                {"error", JsonObject{{"code", 400},
                                     {"extendedCode", -2147208597},
                                     {"message",
                                      "The request is not a JSON object, or a member is missing "
                                      "or of the wrong kind."},
                                     {"details", JsonArray{"Post: The client request cannot be "
                                                           "read.",
                                                           "The member 'sessionId' is a number."}}}},
            }));
  // Left in place, the chain would turn up in the details of a later response.
  ClearErrorInfo();
}

TEST(ErrorResponse, AnUnnamedCodeIsDescribedAndServerSide) {
  ClearErrorInfo();
  const JsonObject response = SerializeJSONErrorResponse(E_FAIL);
  // E_FAIL has no sentence of its own, so the message shows its code in hexadecimal; extendedCode
  // is the same 0x80004005 read as a signed 32-bit number.
  EXPECT_EQ(response["error"]["code"].AsInt(), 500);
  EXPECT_EQ(response["error"]["extendedCode"].AsInt64(), -2147467259);
  EXPECT_EQ(response["error"]["message"].Text(), "The operation failed (0x80004005).");
  EXPECT_TRUE(response["error"]["details"].Elements().IsEmpty());
}

// The code of a version that was not found is also the owner's refusal; the refusal's source tells them apart.
TEST(ErrorResponse, TheOwnersRefusalIsToldFromAMissingVersion) {
  const JsonObject refused = SerializeJSONErrorResponse(FailNotNetworkOwner("Water_Net"));
  EXPECT_EQ(JsonValue(refused["error"]),
            JsonValue(JsonObject{{"code", 403},
                                 {"extendedCode", -2147220969},
                                 {"message", "Only the owner of the utility network may change it."},
                                 {"details", JsonArray{"Network owner: Only the owner of the utility network "
                                                       "'Water_Net' may change it."}}}));

  // Fail starts a new chain, so the refusal recorded above no longer counts and the shared code
  // means a missing version again.
  const HRESULT missing = Fail(GDB_E_VERSION_NOT_FOUND, "There is no version 'ann.fix'.");
  EXPECT_EQ(SerializeJSONErrorResponse(missing)["error"]["code"].AsInt(), 404);
  EXPECT_EQ(SerializeJSONErrorResponse(missing)["error"]["message"].Text(), "The version was not found.");
  // Another failure over the refusal is that failure's, whatever its code.
  IgnoreFailure(FailNotNetworkOwner("Water_Net"));
  // The refusal is still in the chain, but the entry on top comes from Post, and the top one
  // decides: 404, not 403.
  const HRESULT over = ChainError(GDB_E_VERSION_NOT_FOUND, "Post", "The version cannot be posted.");
  EXPECT_EQ(SerializeJSONErrorResponse(over)["error"]["code"].AsInt(), 404);
  ClearErrorInfo();
}

TEST(ErrorResponse, CodesFollowTheTable) {
  // Several codes share a status, and E_ABORT gets the same 500 as E_FAIL above.
  const std::pair<HRESULT, int> kCases[] = {{GDB_E_INVALID_REQUEST, 400},      {GDB_E_INVALID_REQUEST_VALUE, 400},
                                            {GDB_E_NO_PRIVILEGES, 403},        {E_ACCESSDENIED, 403},
                                            {GDB_E_DATASET_NOT_FOUND, 404},    {GDB_E_NO_SERVICE_SESSION, 404},
                                            {GDB_E_SESSION_ALREADY_HELD, 409}, {GDB_E_SCHEMA_LOCK_CONFLICT, 409},
                                            {E_SHARINGVIOLATION, 409},         {E_ABORT, 500}};
  for (const auto& [hr, code] : kCases) EXPECT_EQ(ErrorResponseCode(hr), code) << ToString(hr);
}

TEST(RequestKeys, AKeysTextIsItsNameInLowerCamelCase) {
  EXPECT_EQ(RequestKey::kGvxConnectionString, "gvxConnectionString");
  EXPECT_EQ(RequestKey::kServerLoggedInUser, "serverLoggedInUser");
  // This text leaves out the word Diagram, so it cannot be derived from the constant's name.
  EXPECT_EQ(RequestKey::kDiagramLayoutName, "layoutName");
  EXPECT_EQ(RequestKey::kEvaluationStatistics, "evaluationStatistics");
}

}  // namespace
}  // namespace zandrel
