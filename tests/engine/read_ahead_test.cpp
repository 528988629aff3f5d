// Hub reads made ahead of time: every engine fixture run one read at a time
// and eight at a time must send the same writes, log the same text and leave
// the same entities; a hub that throttles reads slows the run without
// changing it; a run that fails at one table sends nothing after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "core/text.h"
#include "engine/engine_harness.h"
#include "engine/read_ahead.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

using qv::test::fixtures_dir;

// A failure rule that picks reads by their count ("the first columns read")
// depends on which read reaches the hub first, which is the one thing reads
// made ahead of time change on purpose.
bool counts_reads(const Json& rule) {
  return rule.value("method", "") == "GET" && (rule.contains("times") || rule.contains("after"));
}

std::vector<std::string> comparable_cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fixtures_dir() + "/runs")) {
    if (e.path().extension() != ".json") continue;
    const Json c = Json::parse(qv::read_file(e.path().string()));
    const Json rules = c.value("failRules", Json::array());
    if (std::none_of(rules.begin(), rules.end(), counts_reads)) names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the hub up as the case asks and returns the run's arguments.
qv::test::EngineRunArgs prepare_case(const Json& c, const Json& extra_rules = Json::array()) {
  qv::test::EngineRunArgs a;
  a.token = qv::test::fresh_hub_state();
  qv::test::SandboxProcess& hub = qv::test::engine_sandbox();
  for (const auto& rule : c.value("failRules", Json::array())) hub.fail(rule);
  for (const auto& rule : extra_rules) hub.fail(rule);
  if (c.contains("sandboxSettings")) hub.control("POST", "/__sandbox/settings", c["sandboxSettings"]);
  for (const auto& r : c.value("hubBefore", Json::array()))
    hub.request(r.at("method"), r.at("path"), r.value("body", Json()), a.token);
  hub.clear_journal();
  a.pipeline = c.at("pipeline");
  a.source_schema = c.at("sourceSchema");
  a.target_schema = c.value("targetSchema", a.source_schema);
  a.source_type = c.value("sourceType", "SQL");
  a.target_type = c.value("targetType", "SQL");
  if (c.contains("yaml") && !c["yaml"].is_null()) a.yaml_file = fixtures_dir() + "/" + c["yaml"].get<std::string>();
  a.skip_errors = c.value("skipErrors", true);
  a.chunk_size = c.value("chunkSize", 50);
  a.create_tables = c.value("createTables", false);
  a.enable_scheduling = c.value("enableScheduling", true);
  a.scheduler_direct = c.value("schedulerDirect", true);
  return a;
}

std::string request_text(const Json& r) {
  std::string line = r.value("method", "") + " " + r.value("path", "");
  const Json query = r.value("query", Json::object());
  for (const auto& [k, v] : query.items())
    line += " " + k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
  return line;
}

// What a run did and left, in the forms compared across concurrencies.
struct Outcome {
  Json result;
  std::optional<std::string> error;
  std::vector<std::string> records;
  std::vector<std::string> printed;
  std::vector<std::string> writes;  // every request but GET, with its body, in order
  std::vector<std::string> reads;   // the GET requests, sorted
  Json journal;
  Json stored;                      // the pipeline's entities after the run
  Json progress;
};

// Ids the hub makes up (UUIDs) differ from run to run: they are numbered in
// the order they first appear, so that two runs that did the same compare
// equal; random group colours are blanked.
class IdNumbers {
 public:
  std::string operator()(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      out += text.substr(last, it->position() - last);
      auto [at, added] = numbers_.emplace(it->str(), numbers_.size() + 1);
      out += "<id " + std::to_string(at->second) + ">";
      last = it->position() + it->length();
    }
    out += text.substr(last);
    // Group colours are drawn at random too.
    static const std::regex colour("#[0-9a-f]{6}ff");
    return std::regex_replace(out, colour, "#colour");
  }

 private:
  std::map<std::string, std::size_t> numbers_;
};

Outcome run_case(const Json& c, int concurrency, const Json& extra_rules = Json::array()) {
  qv::test::EngineRunArgs args = prepare_case(c, extra_rules);
  args.hub_concurrency = concurrency;
  qv::test::RunOutcome run = qv::test::run_engine(args);
  Outcome out;
  out.result = run.result;
  out.error = run.error;
  out.records = run.records;
  out.printed = run.printed;
  out.journal = qv::test::journal_requests();
  for (const auto& r : out.journal) {
    if (r.value("method", "") == "GET")
      out.reads.push_back(request_text(r));
    else
      out.writes.push_back(request_text(r) + " " + r.value("body", Json()).dump());
  }
  std::sort(out.reads.begin(), out.reads.end());
  out.stored = qv::test::engine_sandbox()
                   .request("GET", "/pipelines/" + args.pipeline + "/entities", nullptr, args.token)
                   .json();
  out.progress = run.progress->to_json();
  IdNumbers ids;
  for (auto* lines : {&out.writes, &out.records, &out.printed})
    for (auto& line : *lines) line = ids(line);
  out.stored = Json::parse(ids(out.stored.dump()));
  if (out.error) out.error = ids(*out.error);
  out.result = Json::parse(ids(out.result.dump()));
  return out;
}

// Every read of `fewer` is among those of `more` (reads made ahead for a
// table the driver then skips may add to them).
bool reads_included(std::vector<std::string> fewer, std::vector<std::string> more) {
  return std::includes(more.begin(), more.end(), fewer.begin(), fewer.end());
}

void expect_same_outcome(const Outcome& one, const Outcome& many) {
  EXPECT_EQ(one.result, many.result);
  EXPECT_EQ(one.error, many.error);
  EXPECT_EQ(one.writes, many.writes);
  EXPECT_EQ(one.records, many.records);
  EXPECT_EQ(one.printed, many.printed);
  EXPECT_EQ(one.stored, many.stored);
  EXPECT_EQ(one.progress, many.progress);
}

Json load_case(const std::string& name) {
  return Json::parse(qv::read_file(fixtures_dir() + "/runs/" + name + ".json"));
}

class ReadAheadFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadAheadFixture, OneAndEightReadsAtOnceGiveTheSameRun) {
  const Json c = load_case(GetParam());
  const Outcome one = run_case(c, 1);
  const Outcome eight = run_case(c, 8);
  expect_same_outcome(one, eight);
  EXPECT_TRUE(reads_included(one.reads, eight.reads));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadAheadFixture, ::testing::ValuesIn(comparable_cases()),
                         [](const auto& info) { return info.param; });

std::vector<std::string> records_with(const Outcome& o, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& r : o.records)
    if (r.find(needle) != std::string::npos) found.push_back(r);
  return found;
}

// The same records without those a throttled read adds (its warning and the
// client's report of the refused request).
std::vector<std::string> without_throttling(const std::vector<std::string>& records) {
  std::vector<std::string> kept;
  for (const auto& r : records)
    if (r.find("429") == std::string::npos && r.find("Too Many Requests") == std::string::npos &&
        r.find("Slow down") == std::string::npos)
      kept.push_back(r);
  return kept;
}

TEST(ReadAheadThrottled, HubAnswering429SlowsTheReadsAndChangesNothingElse) {
  const Json c = load_case("crm_mappings");
  // The first column discovery of three source tables is refused once each.
  Json throttle = Json::array();
  for (const char* table : {"customers", "orders", "CustomerNotes"})
    throttle.push_back(Json{{"method", "GET"},
                            {"path", "/agents/agt-crm-pg-src/discovery/columns$"},
                            {"target", std::string("tablename=") + table + "$"},
                            {"status", 429},
                            {"body", {{"exceptionMessage", "Slow down"}}},
                            {"headers", {{"Retry-After", "0.2"}}},
                            {"times", 1}});
  const Outcome plain = run_case(c, 1);
  for (const int concurrency : {1, 8}) {
    SCOPED_TRACE("concurrency " + std::to_string(concurrency));
    const Outcome throttled = run_case(c, concurrency, throttle);
    EXPECT_EQ(plain.result, throttled.result);
    EXPECT_EQ(plain.error, throttled.error);
    EXPECT_EQ(plain.writes, throttled.writes);
    EXPECT_EQ(plain.stored, throttled.stored);
    EXPECT_EQ(plain.printed, throttled.printed);
    EXPECT_EQ(plain.records, without_throttling(throttled.records));
    // Three refused reads, each asked again once, each said in a warning.
    int refused = 0;
    for (const auto& r : throttled.journal) refused += r.value("status", 0) == 429 ? 1 : 0;
    EXPECT_EQ(refused, 3);
    EXPECT_GE(throttled.reads.size(), plain.reads.size() + 3);
    const auto warnings = records_with(throttled, "The hub answered 429 to the column discovery of ");
    ASSERT_EQ(warnings.size(), 3u);
    for (const auto& w : warnings) EXPECT_NE(w.find("asking again in 0.2 s"), std::string::npos) << w;
    // Eight halved three times: the last throttled read leaves one in flight.
    EXPECT_EQ(records_with(throttled, "at most 1 hub read(s) in flight").empty(), false);
  }
}

TEST(ReadAheadFatal, NoWriteAfterTheTableThatEndsTheRun) {
  Json c = load_case("chunks_second_fails_strict");
  c.erase("failRules");
  c["createTables"] = true;
  c["sandboxSettings"] = {{"discoveryFaults", {{"noColumnsMember", {"reporting.report_0040"}}}}};
  const Outcome one = run_case(c, 1);
  const Outcome eight = run_case(c, 8);
  ASSERT_TRUE(one.error.has_value());
  EXPECT_NE(one.error->find("Cannot create entity for table report_0040"), std::string::npos) << *one.error;
  expect_same_outcome(one, eight);
  // The tables before it were created, one at a time; none from it on, and
  // no entity was sent.
  const std::regex later(R"(report_(00[4-9]\d|0[1-9]\d\d))");
  int created = 0;
  for (const auto& w : eight.writes) {
    EXPECT_FALSE(std::regex_search(w, later)) << w;
    EXPECT_EQ(w.find("/config/entities {"), std::string::npos) << w;
    created += w.find("/statements/create-table {\"statement\"") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(created, 39);
}

TEST(ReadAheadRetryAfter, WaitsAsTheHubAsksWithinBounds) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"", 1.0},   {"2", 2.0},     {" 0.5 ", 0.5}, {"0", 0.0},
      {"120", 30}, {"-4", 0.0},    {"Wed, 21 Oct 2015 07:28:00 GMT", 1.0},
      {"3s", 1.0}, {"nan", 1.0},
  };
  for (const auto& [header, seconds] : cases) EXPECT_DOUBLE_EQ(qv::retry_after_seconds(header), seconds) << header;
}

}  // namespace
