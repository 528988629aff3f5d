// Reading a pipeline's entity listing for the members that identify each
// entity, whatever else the entities hold.
#include <gtest/gtest.h>

#include "core/limits.h"
#include "hub/entity_refs_reader.h"

using qv::Json;

namespace {

// Only entityId, entityName and groupId are kept, even when null. Every other member is dropped,
// and each kept entity ends up under an "entity" key. A bare entity is wrapped this way, and an
// object with an "entities" list comes back as it is. The entityId nested in columns or status is
// not taken.
TEST(EntityRefs, KeepsTheIdentifyingMembersOfEveryForm) {
  struct Case {
    const char* listing;
    const char* refs;
  };
  const Case cases[] = {
      {R"([{"entity": {"entityName": "s.a", "agentEntities": [{"columns": [{"entityId": "nested"}]}],
                       "entityId": "e1", "groupId": "g1", "columnsMappingMatrix": []}, "status": {"entityId": "x"}},
           {"entity": {"entityId": 7, "entityName": "s.b"}}])",
       R"([{"entity": {"entityName": "s.a", "entityId": "e1", "groupId": "g1"}},
           {"entity": {"entityId": 7, "entityName": "s.b"}}])"},
      {R"([{"entityId": "e1", "entityName": "bare", "agentEntities": [], "groupId": null}])",
       R"([{"entity": {"entityId": "e1", "entityName": "bare", "groupId": null}}])"},
      {R"({"entities": [{"entityId": "e1"}]})", R"({"entities": [{"entityId": "e1"}]})"},
      {" [] ", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::read_entity_refs(c.listing), Json::parse(c.refs)) << c.listing;
}

TEST(EntityRefs, RefusesWhatParseJsonRefuses) {
  EXPECT_THROW(qv::read_entity_refs("[{\"entity\": "), qv::JsonParseError);
  // Five brackets more than the nesting limit make the parser refuse the text as too deep, not as
  // malformed.
  std::string deep(qv::limits::kJsonMaxDepth + 5, '[');
  try {
    qv::read_entity_refs(deep);
    ADD_FAILURE() << "accepted";
  } catch (const qv::JsonParseError& e) {
    EXPECT_TRUE(e.too_deep);
  }
}

}  // namespace
