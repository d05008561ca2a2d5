#pragma once

#include "support/test_server.h"
#include "support/testing.h"

// Requests exactly as given, for tests that look at the HTTP status or send what the client layer would not.
namespace zandrel {

inline Response Call(HttpRequest request, const std::string& token) {
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  Response response;
  EXPECT_OK(SendHttpRequest(request, response));
  return response;
}

inline Response CallGet(const std::string& url, const std::string& token = {}) { return Call({.url = url}, token); }

inline Response CallPost(const std::string& url, const std::string& token, RequestParameters parameters = {}) {
  return Call({HttpMethod::kPost, url, std::move(parameters)}, token);
}

inline JsonObject BodyOf(const Response& response) {
  JsonObject body;
  EXPECT_OK(JsonObject::Parse(response.data, body));
  return body;
}

inline std::string AdministratorToken(const TestServer& server, RequestParameters parameters = {}) {
  parameters.insert(parameters.end(), {{"username", "admin"}, {"password", server.AdministratorPassword()}});
  return server.Post(server.AdminUrl() + "/generateToken", parameters)["token"].Text();
}

}  // namespace zandrel
