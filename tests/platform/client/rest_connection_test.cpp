/*
 * Drives a REST connection against a scripted HTTP server and checks both ends: the result, reply
 * and error text that the caller gets, and the requests that the server recorded. A test sets the
 * answers by path, sends its requests and then reads the record of a path for parameters, identity
 * and number of requests. Two rules run through the tests: the token goes only to the server it
 * belongs to, and a failed transfer leaves the caller's file or string as it was. Batches report
 * to a callback that keeps what it hears.
 */
#include "platform/client/http/rest_connection.h"

#include "platform/client/admin/connection_file.h"
#include "platform/com/error_info.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using Answer = ScriptedServer::Answer;
using Request = ScriptedServer::Request;

// The server has to be declared before the connection, whose initializer asks it for its URL.
class RestConnectionTest : public ::testing::Test {
 protected:
  ScriptedServer server_;
  RestConnection rest_{ExternalIdentity(server_.Url(), {"secret", "me"})};
  JsonObject reply_;
};

TEST_F(RestConnectionTest, SendsParametersAndIdentityOverOneConnection) {
  server_.On("/a b", R"({"n": 1})");
  MultipartForm form;
  // The explicit length keeps the zero byte; a plain literal would end at "x".
  form.AddFilePart("file1", WriteTestFile("up.bin", std::string("x\0y", 3)));

  // The parameter in the URL and those passed beside it are merged. "&", "=", "+", the blank and
  // "ü" come back unchanged only if the value is escaped. "f=json" is added unless the caller
  // gives "f" itself, as the next call does.
  ASSERT_OK(rest_.Get(server_.Url("/a b?k=1"), reply_, {{"q", "a&b=c +ü"}}));
  ASSERT_OK(rest_.Post(server_.Url("/a b"), {{"f", "pjson"}}, reply_));
  ASSERT_OK(rest_.PostMultipart(server_.Url("/a b"), form, reply_));

  EXPECT_EQ(reply_["n"].AsInt(), 1);
  const std::vector<Request> seen = server_.Requests("/a b");
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_THAT(seen[0].parameters, ElementsAre(Pair("f", "json"), Pair("k", "1"), Pair("q", "a&b=c +ü")));
  EXPECT_THAT(seen[1].parameters, ElementsAre(Pair("f", "pjson")));
  EXPECT_THAT(seen[2].parameters, ElementsAre(Pair("f", "json"), Pair("file1", std::string("x\0y", 3))));
  for (const Request& request : seen) {
    EXPECT_EQ(request.authorization, "Bearer secret");
    EXPECT_EQ(request.referer, "me");
    // The same client port means that the three requests shared one TCP connection.
    EXPECT_EQ(request.client_port, seen[0].client_port);
  }
}

TEST_F(RestConnectionTest, ErrorAnswersFailWithTheirMessageAndWithoutTheQuery) {
  // An error object in the body counts even under status 200: code 409 gives E_ALREADYEXISTS. The
  // braces in "Not {yours}." have to come through as plain text. In the last row "/r" redirects to
  // itself until the limit ends it.
  const struct {
    Answer answer;
    HRESULT hr;
    const char* description;
  } cases[] = {
      {{R"({"error": {"code": 403, "message": "Not {yours}."}})", 403}, E_ACCESSDENIED, "Not {yours}."},
      {{R"({"error": {"code": 409, "message": "Taken."}})", 200}, E_ALREADYEXISTS, "Taken."},
      {{"<html>", 404}, E_FILENOTFOUND, "status 404"},
      {{"<html>", 200}, E_FAIL, "not a JSON object"},
      {{"", 302, "file:///etc/passwd"}, E_FAIL, "no usable address"},
      {{"", 302, "/r"}, E_FAIL, "more than 10 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    server_.On("/r", [&](const Request&) { return c.answer; });
    EXPECT_EQ(rest_.Get(server_.Url("/r?token=hidden"), reply_), c.hr);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.description));
    EXPECT_THAT(GetErrorDescription(), Not(HasSubstr("hidden")));
  }
  // The added "x" spoils the scheme, which is a bad argument and not a failed connection.
  EXPECT_EQ(rest_.Get(ScriptedServer().Url().insert(0, "x"), reply_), E_INVALIDARG);
  // The temporary server is gone at the end of this statement, so nothing listens at the address
  // any more.
  const std::string gone = ScriptedServer().Url("/r?token=hidden");
  EXPECT_EQ(rest_.Get(gone, reply_), E_CANNOTCONNECT);
  EXPECT_THAT(GetErrorDescription(), Not(HasSubstr("hidden")));
}

TEST_F(RestConnectionTest, TheTokenStaysWithItsOwnServer) {
  ScriptedServer other;
  // The chain runs from "/start" over the relative "near" to the other server's "/far", and from
  // there back to "/back" on the first server.
  server_.Redirect("/start", "near");
  server_.Redirect("/near", other.Url("/far"));
  other.Redirect("/far", server_.Url("/back"));
  server_.On("/back", "{}");

  ASSERT_OK(rest_.Get(server_.Url("/start"), reply_));
  // Starting at the other server shows that the token is also withheld without any redirect before
  // it.
  ASSERT_OK(rest_.Get(other.Url("/far"), reply_));

  EXPECT_EQ(server_.Requests("/near").at(0).authorization, "Bearer secret");
  for (const Request& request : other.Requests("/far")) EXPECT_EQ(request.authorization + request.referer, "");
  // Once a chain has left the token's server, coming back does not bring the token back.
  for (const Request& request : server_.Requests("/back")) EXPECT_EQ(request.authorization, "");

  // Status 307 keeps method and body, so following it would hand the form to the other server; the
  // post fails before that server is asked.
  server_.Redirect("/form", other.Url("/thief"), 307);
  EXPECT_EQ(rest_.Post(server_.Url("/form"), {{"password", "p"}}), E_ACCESSDENIED);
  EXPECT_THAT(other.Requests("/thief"), IsEmpty());
}

TEST_F(RestConnectionTest, ARedirectIsNotFollowedPastTheGuardOrWhenSwitchedOff) {
  server_.Redirect("/data", "/forbidden");
  server_.On("/forbidden", "bytes");
  const FileSystemPath file = WriteTestFile("kept.bin", "old");

  // Guard and redirect switch are set on copies, so rest_ keeps its defaults and can follow the
  // same redirect at the end.
  RestConnection guarded = rest_;
  // The guard's own failure code becomes the result of the download.
  guarded.SetUrlGuard([](std::string_view url) { return url.ends_with("forbidden") ? E_ABORT : S_OK; });
  EXPECT_EQ(guarded.Download(server_.Url("/data"), file), E_ABORT);
  RestConnection direct = rest_;
  direct.SetAutoRedirect(false);
  EXPECT_EQ(direct.Download(server_.Url("/data"), file), E_FAIL);
  EXPECT_THAT(server_.Requests("/forbidden"), IsEmpty());
  // Neither failed download has touched the file that was already there.
  EXPECT_EQ(ReadTestFile(file), "old");

  ASSERT_OK(rest_.Download(server_.Url("/data"), file));
  EXPECT_EQ(ReadTestFile(file), "bytes");
}

TEST_F(RestConnectionTest, AnAccountSignsInOnceAndAgainWhenItsTokenIsRefused) {
  // "issued" numbers the tokens handed out; "oldest_good" is the lowest number still accepted, so
  // raising it makes earlier tokens invalid.
  int issued = 0;
  int oldest_good = 1;
  server_.On("/x/admin/generateToken", [&](const Request&) {
    return Answer{JsonObject{{"token", std::to_string(++issued)}, {"expires", UtcNow() + 60'000}}.ToString()};
  });
  server_.On("/x/r", [&](const Request& request) {
    // Comparing as text works because the numbers stay at one digit. A request without a token
    // sorts before "Bearer 1" and gets 401.
    return Answer{"{}", request.authorization >= "Bearer " + std::to_string(oldest_good) ? 200 : 401};
  });
  const InternetConnectionInfo info{.url = server_.Url("/x"), .username = "admin", .password = "hunter2"};

  ASSERT_OK(RestConnection(AccountIdentity(info)).Get(server_.Url("/x/r"), reply_));
  // A new connection with the same account reuses the token, so it is kept beyond the connection
  // that fetched it.
  ASSERT_OK(RestConnection(AccountIdentity(info)).Get(server_.Url("/x/r"), reply_));
  EXPECT_EQ(issued, 1);
  // Token 1 is now refused, token 2 is fetched and the request is repeated with it.
  oldest_good = 2;
  ASSERT_OK(RestConnection(AccountIdentity(info)).Get(server_.Url("/x/r"), reply_));
  // Token 2 is refused, and so is its successor 3. There is one new sign-in for a refusal and no
  // loop, which leaves the count at 3.
  oldest_good = 9;
  EXPECT_EQ(RestConnection(AccountIdentity(info)).Get(server_.Url("/x/r"), reply_), E_ACCESSDENIED);
  EXPECT_EQ(issued, 3);
  EXPECT_THAT(info.GetString(), Not(HasSubstr("hunter2")));
}

// Hears what a batch hands over, and fails for the URLs that it is told to.
class RecordingCallback : public DownloadManyCallback {
 public:
  // The bytes are noted before the verdict, so a refused request still shows up in the record.
  HRESULT Finish(const RangeRequest& request, std::string_view bytes) override {
    seen.push_back(std::string(bytes));
    return request.url.ends_with("refuse") ? E_FAIL : S_OK;
  }
  // Reading the file here shows that it is complete by the time of the call.
  HRESULT Finish(const RangeRequest&, const FileSystemPath& file) override {
    seen.push_back("file " + ReadTestFile(file));
    return S_OK;
  }
  void OnCompleteDownloadMany() override { ++completed; }

  std::vector<std::string> seen;
  int completed = 0;
};

TEST_F(RestConnectionTest, ARangeGivesExactlyItsBytesAloneOrInABatch) {
  server_.On("/package", "0123456789");
  server_.On("/package/refuse", "0123456789");
  std::string bytes = "old";
  ASSERT_OK(rest_.GetRange(server_.Url("/package"), {3, 4}, bytes));
  EXPECT_EQ(bytes, "3456");
  // An empty range succeeds without asking the server, which is why the count below stays at 1.
  ASSERT_OK(rest_.GetRange(server_.Url("/package"), {9, 0}, bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(server_.Requests("/package").size(), 1U);
  // The identity goes with the range.
  EXPECT_EQ(server_.Requests("/package")[0].authorization, "Bearer secret");
  // A range that the data do not hold whole is a failure, and so is one that is none.
  bytes = "kept";
  // The range would end at 13 but the data end at 10; the two bytes that exist are not handed
  // over.
  EXPECT_TRUE(FAILED(rest_.GetRange(server_.Url("/package"), {8, 5}, bytes)));
  EXPECT_EQ(rest_.GetRange(server_.Url("/package"), {-1, 2}, bytes), E_INVALIDARG);
  EXPECT_EQ(bytes, "kept");

  const FileSystemPath file = TestFolder() / "part.bin";
  const FileSystemPath missing = TestFolder() / "missing.bin";
  RecordingCallback callback;
  // The third request fails, yet the fourth is still carried out. The failed one reaches no Finish
  // and leaves no file, but makes the whole result 0.
  const std::vector<RangeRequest> requests{{server_.Url("/package"), {0, 2}},
                                           {server_.Url("/package"), {5, 5}, file},
                                           {server_.Url("/nothing"), {0, 1}, missing},
                                           {server_.Url("/package"), {7, 1}}};
  EXPECT_EQ(rest_.DownloadMany(requests, callback), 0);
  EXPECT_THAT(callback.seen, ElementsAre("01", "file 56789", "7"));
  EXPECT_EQ(callback.completed, 1);
  EXPECT_FALSE(missing.Exists());

  // All succeed: 1, also with none; a callback that refuses a request fails the batch.
  RecordingCallback again;
  EXPECT_EQ(rest_.DownloadMany({requests[0], requests[3]}, again), 1);
  EXPECT_EQ(rest_.DownloadMany({}, again), 1);
  EXPECT_EQ(rest_.DownloadMany({{server_.Url("/package/refuse"), {1, 1}}}, again), 0);
  EXPECT_THAT(again.seen, ElementsAre("01", "7", "1"));
}

// Dots, separators of either kind, "?" and "#" stay within the names of the path, which is sent as it is.
TEST_F(RestConnectionTest, ANameCannotLeaveItsPlaceInAUrl) {
  // "path" is what the server must see; "escaped_to" is where the address would lead if dots were
  // resolved and "?" or "#" ended the path.
  const struct {
    const char *name, *path, *escaped_to;
  } cases[] = {
      {"../a?b", "/services/../a?b", "/a"},
      {"./x#y", "/services/./x#y", "/services/x"},
      {"..\\..\\admin", "/services/../../admin", "/admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places answer, so a request that went astray would succeed too and only the record
    // tells them apart.
    server_.On(c.path, "{}");
    server_.On(c.escaped_to, "{}");
    ASSERT_OK(rest_.Get(server_.Url("/services/" + EncodePath(c.name)), reply_));
    const std::vector<Request> seen = server_.Requests(c.path);
    ASSERT_EQ(seen.size(), 1U);
    // A "?b" read as a query would appear here as a further parameter.
    EXPECT_THAT(seen[0].parameters, ElementsAre(Pair("f", "json")));
    EXPECT_THAT(server_.Requests(c.escaped_to), IsEmpty());
  }
}

}  // namespace
}  // namespace zandrel
