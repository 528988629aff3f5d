// The agents of the pipeline dialog (IDs, roles, types from the catalog) and
// certificate upload failures told in words with the hub's status kept.
#include "app/agent_listing.h"

#include <gtest/gtest.h>

#include "app/api_answers.h"
#include "core/errors.h"
#include "hub/agent_catalog.h"
#include "temp_dir.h"

namespace qv {
namespace {

// The catalog beside the program (data/agents.json).
class AgentListing : public ::testing::Test {
 protected:
  // Points the catalog at agents.json beside the test binary; TearDown passes nullopt so later
  // tests do not keep this path.
  void SetUp() override { set_agent_catalog_path(std::string(QV_BIN_DIR) + "/agents.json"); }
  void TearDown() override { set_agent_catalog_path(std::nullopt); }
};

TEST_F(AgentListing, EveryAgentWithIdRoleTypeAndCertificate) {
  // The four entries are a source with agentId and status, a target with a numeric id and a
  // certificate type, a non-object entry, and a source whose tag is not in the catalog.
  Json config = {{"agents",
                  {{{"agentId", "a-src"}, {"agentType", "SOURCE"}, {"agentTag", "postgresql"}, {"status", "RUNNING"}},
                   {{"id", 17}, {"agentType", "TARGET"}, {"agentTag", "Snowflake"},
                    {"hostCredentials", {{"certificateType", "truststore"}}}},
                   "not a map",
                   {{"agentType", "SOURCE"}, {"agentTag", "no-such-type"}}}}};
  // The non-object entry is skipped, so four entries give three. The numeric id becomes the string
  // "17", a missing id is null, an unknown tag gives a null typeName, and a missing
  // certificateType is null.
  Json agents = agent_list(config);
  ASSERT_EQ(agents.size(), 3u);
  EXPECT_EQ(agents[0], (Json{{"agentId", "a-src"}, {"role", "SOURCE"}, {"agentTag", "postgresql"},
                             {"typeName", "PostgreSQL"}, {"supportsCertificates", true},
                             {"certificateType", nullptr}, {"status", "RUNNING"}}));
  EXPECT_EQ(agents[1]["agentId"], "17");
  EXPECT_EQ(agents[1]["typeName"], "Snowflake");
  EXPECT_EQ(agents[1]["certificateType"], "truststore");
  EXPECT_TRUE(agents[2]["agentId"].is_null());
  EXPECT_TRUE(agents[2]["typeName"].is_null());  // not in the catalog: listed by its tag
  // An agents value that is not a list, or a config that is not an object, gives an empty list
  // instead of throwing.
  EXPECT_EQ(agent_list(Json{{"agents", "x"}}), Json::array());
  EXPECT_EQ(agent_list(Json::array()), Json::array());

  // The answer of the route keeps its four fields and adds the list and the types.
  Json answer = pipeline_agents_answer(config);
  EXPECT_EQ(answer["sourceAgentTag"], "postgresql");
  EXPECT_EQ(answer["targetAgentTag"], "Snowflake");
  EXPECT_EQ(answer["agents"], agents);
  EXPECT_EQ(answer["certificateTypes"], Json(certificate_types()));
}

TEST_F(AgentListing, CatalogSaysWhichTypesTakeCertificates) {
  // Types are found by their tag in any case; object stores take none.
  ASSERT_TRUE(agent_type_facts("POSTGRESQL"));
  // Tags match in any case. A type that takes no certificates still has a display name, and an
  // unknown tag gives an empty result.
  EXPECT_TRUE(agent_type_facts("postgresql")->supports_certificates);
  ASSERT_TRUE(agent_type_facts("s3"));
  EXPECT_FALSE(agent_type_facts("s3")->supports_certificates);
  EXPECT_EQ(agent_type_facts("s3")->display_name.empty(), false);
  EXPECT_FALSE(agent_type_facts("nothing-like-it"));
}

// The hub's 4xx statuses are answered as they are, while 503 becomes 502. The hub's own words are
// appended in parentheses only when its body has some, and the lookup outcome decides whether the
// agent or the pipeline is named as missing.
TEST(CertificateFailure, KeepsTheHubStatusAndSaysWhatIsWrong) {
  struct Case {
    int status;
    std::string body;
    AgentLookup lookup;
    int answered;
    std::string message;
  };
  const std::string p = "Failed to upload certificate: ";
  for (const auto& c : std::vector<Case>{
           {404, R"({"message":"Agent with id a9 not found in pipeline p1"})", AgentLookup::AgentMissing, 404,
            p + "agent a9 is not in pipeline p1 (the hub said: Agent with id a9 not found in pipeline p1)"},
           {404, "", AgentLookup::NotLooked, 404, p + "agent a9 is not in pipeline p1"},
           {404, R"({"error":"no pipeline"})", AgentLookup::PipelineMissing, 404,
            p + "pipeline p1 does not exist on this hub (the hub said: no pipeline)"},
           {400, R"({"message":"The certificate is empty"})", AgentLookup::NotLooked, 400,
            p + "the hub refused the certificate (the hub said: The certificate is empty)"},
           {403, "", AgentLookup::NotLooked, 403, p + "the hub does not let this login change agent a9"},
           {503, "<html>down</html>", AgentLookup::NotLooked, 502,
            p + "the hub failed while storing it (status 503) (the hub said: <html>down</html>)"},
       }) {
    // The error text contains the hub's request path, and the message checks below require that
    // the path never reaches the message.
    VantorRequestError e("Vantor request PUT /pipelines/p1/agents/a9/config/certificate/truststore failed: ...",
                         c.status, c.body);
    CertificateFailure f = describe_certificate_failure(e, "p1", "a9", c.lookup);
    EXPECT_EQ(f.status, c.answered) << c.status;
    EXPECT_EQ(f.message, c.message) << c.status;
    // Never the hub's path or raw JSON.
    EXPECT_EQ(f.message.find("/pipelines/"), std::string::npos);
    EXPECT_EQ(f.message.find("{\""), std::string::npos);
  }
  // A connection failure carries status 0, which hub_failure_status reports as 0; the answer then
  // becomes 502.
  HttpError unreachable("Failed to connect to hub port 1717: Couldn't connect to server", 0, "", "http://hub", "");
  CertificateFailure f = describe_certificate_failure(unreachable, "p1", "a9", AgentLookup::NotLooked);
  EXPECT_EQ(f.status, 502);
  EXPECT_EQ(hub_failure_status(unreachable), 0);
}

TEST(CertificateFailure, HubWordsFromItsErrorAnswers) {
  // message is taken over error and detail is read when it stands alone. A JSON string is
  // unwrapped, plain text is trimmed, and text over 300 characters is cut to 300 plus an ellipsis,
  // so 400 x's give 300 bytes plus the ellipsis's UTF-8 bytes.
  EXPECT_EQ(hub_error_words(R"({"message":"nope","error":"x"})"), "nope");
  EXPECT_EQ(hub_error_words(R"({"detail":"d"})"), "d");
  EXPECT_EQ(hub_error_words("\"quoted\""), "quoted");
  EXPECT_EQ(hub_error_words("  plain text \n"), "plain text");
  EXPECT_EQ(hub_error_words(std::string(400, 'x')).size(), 300u + std::string("…").size());
  EXPECT_EQ(hub_error_words(""), "");
}

}  // namespace
}  // namespace qv
