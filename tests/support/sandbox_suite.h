// A GoogleTest fixture for suites that talk to one sandbox hub process: the
// process starts once per suite, every test starts from the seed with a fresh
// login, and call()/ok() send authenticated requests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "support/sandbox_process.h"

namespace qv::test {

class SandboxSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hub_ = new SandboxProcess(); }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  void SetUp() override {
    hub_->control("POST", "/__sandbox/reset");
    token_ = hub_->login_token();
  }
  HttpResponse call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return hub_->request(method, path, body, token_);
  }
  // A call that must succeed; answers its parsed body (null when empty).
  Json ok(const std::string& method, const std::string& path, const Json& body = nullptr) {
    HttpResponse r = call(method, path, body);
    EXPECT_EQ(r.status / 100, 2) << method << " " << path << ": " << r.body;
    return r.body.empty() ? Json() : Json::parse(r.body, nullptr, false);
  }

  static inline SandboxProcess* hub_ = nullptr;
  std::string token_;
};

}  // namespace qv::test
