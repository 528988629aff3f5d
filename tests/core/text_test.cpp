#include "core/text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Text, PercentEncodingOfSegmentsAndDecoding) {
  struct Case { const char* raw; const char* encoded; };
  const Case cases[] = {
      {"plain-Name_1.x~", "plain-Name_1.x~"},
      {"a/b", "a%2Fb"},
      {"Sales EU", "Sales%20EU"},
      {"a+b", "a%2Bb"},
      {"Zürich", "Z%C3%BCrich"},
      {"%", "%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode_segment(c.raw), c.encoded) << c.raw;
    EXPECT_EQ(url_decode(c.encoded), c.raw) << c.encoded;
  }
  // In a path "+" is a plus; in a query value it is a space.
  EXPECT_EQ(url_decode("a+b"), "a+b");
  EXPECT_EQ(url_decode_query("a+b%2B"), "a b+");
  // A truncated escape stays as it is.
  EXPECT_EQ(url_decode("50%"), "50%");
  EXPECT_EQ(url_decode("%4"), "%4");
}

TEST(Text, DigestAndBase64KnownValues) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_THROW(base64_decode("abc"), Error);
}

TEST(Text, RandomIdentifiersHaveTheirForm) {
  std::string hex = uuid4_hex();
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hex[12], '4');
  EXPECT_NE(uuid4_hex(), hex);
  std::string u = uuid4();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[8], '-');
  EXPECT_EQ(u[14], '4');
}

}  // namespace
}  // namespace qv
