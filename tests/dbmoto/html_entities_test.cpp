#include "dbmoto/html_entities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv::dbmoto {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

// Expected values are what a browser (and Python's html.unescape) produce.
const Case kCases[] = {
    {"no references", "no references"},
    {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
    {"'&copy;&NotEqualTilde;&amp'", "'\xC2\xA9\xE2\x89\x82\xCC\xB8&'"},
    // Legacy names need no ";"; the longest known prefix wins, the rest stays.
    {"&ampx", "&x"},
    {"&notit;", "\xC2\xACit;"},
    {"&notin;", "\xE2\x88\x89"},
    {"&AMP &#65 &#x41x", "& A Ax"},
    // Numeric references: windows-1252 for 0x80-0x9F, U+FFFD for 0, surrogates
    // and values past U+10FFFF, nothing for forbidden code points.
    {"&#x80;", "\xE2\x82\xAC"},
    {"&#0;", "\xEF\xBF\xBD"},
    {"&#x81;", "\xC2\x81"},
    {"&#xD800;", "\xEF\xBF\xBD"},
    {"&#1114112;", "\xEF\xBF\xBD"},
    {"&#99999999999999999999999999;", "\xEF\xBF\xBD"},
    {"a&#11;b", "ab"},
    {"&#x1F600;", "\xF0\x9F\x98\x80"},
    {"&#13;", "\r"},
    // Not references.
    {"&#x &# &; & x", "&#x &# &; & x"},
    {"&abcdefghijklmnopqrstuvwxyzabcdefgh;", "&abcdefghijklmnopqrstuvwxyzabcdefgh;"},
    {"&unknown; tail&", "&unknown; tail&"},
    {"caf\xC3\xA9 &eacute;", "caf\xC3\xA9 \xC3\xA9"},
};

TEST(HtmlEntities, DecodesLikeABrowser) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decode_html_entities(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(HtmlEntities, TableHoldsEveryNamedReferenceSorted) {
  ASSERT_EQ(kNamedReferenceCount, 2231u);
  for (std::size_t i = 1; i < kNamedReferenceCount; ++i) {
    ASSERT_LT(std::strcmp(kNamedReferences[i - 1].name, kNamedReferences[i].name), 0) << kNamedReferences[i].name;
  }
  EXPECT_STREQ(find_named_reference("zwnj;"), "\xE2\x80\x8C");
  EXPECT_STREQ(find_named_reference("AElig"), "\xC3\x86");
  EXPECT_STREQ(find_named_reference("Tab;"), "\t");
  EXPECT_EQ(find_named_reference("notaname;"), nullptr);
  EXPECT_EQ(find_named_reference("amp;x"), nullptr);
}

}  // namespace
}  // namespace qv::dbmoto
