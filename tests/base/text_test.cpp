#include "base/text.h"

#include "base/crypto.h"
#include "base/regex.h"
#include "base/time.h"
#include "support/testing.h"

namespace quorvin {
namespace {

TEST(Text, CountsCutsAndTrimsCodePoints) {
  EXPECT_EQ(text::length("a你😀"), 3u);
  EXPECT_EQ(text::first("你好世界", 2), "你好");
  EXPECT_EQ(text::last("你好世界", 9), "你好世界");
  EXPECT_EQ(text::shorten("你好世界", 3), "你好世...");
  EXPECT_EQ(text::shorten("你好", 2), "你好");
  EXPECT_EQ(text::trim("\u3000\t 你 好\u00a0\n"), "你 好");
  EXPECT_THAT(text::words(" a\u3000b  c"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(text::lines("a\r\n\nb\rc\n"), ElementsAre("a", "", "b", "c"));
}

TEST(Text, RepairsMalformedUtf8) {
  EXPECT_EQ(text::repair_utf8("a\xFFz"), "a\uFFFDz");
  EXPECT_EQ(text::repair_utf8("你\xE5\xA5"), "你\uFFFD");
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));
}

TEST(Text, ReadsAndRoundsNumbers) {
  EXPECT_EQ(text::parse_integer(" +42 "), 42);
  for (const char* bad : {"", "4.2", "0x10", "+-1", "99999999999999999999"})
    EXPECT_FALSE(text::parse_integer(bad)) << bad;
  EXPECT_FALSE(text::parse_number("nan"));
  EXPECT_EQ(text::round(2.675, 2), 2.67);
}

TEST(Regex, CopesWithHugeMalformedAndHostileInput) {
  const std::string huge(1 << 20, 'a');
  EXPECT_TRUE(Regex("(a|b)*c").matches(huge.substr(0, 200'000) + "c"));
  EXPECT_EQ(Regex("aaaa").find_all(huge).size(), huge.size() / 4);
  EXPECT_FALSE(Regex("^(a+)+$").found_in(huge.substr(0, 100) + "!"));
  EXPECT_EQ(Regex(R"((\w+)=(x)?)").search("\xFF键=").value().groups, (std::vector<std::string>{"键=", "键", ""}));
  EXPECT_FALSE(Regex("[a-z]+").matches("a\xFF"));
  EXPECT_EQ(Regex("x*").replace_all("你x好", "-"), "-你--好-");
  EXPECT_TRUE(Regex(Regex::escape("a.b (你)")).matches("a.b (你)"));
}

TEST(Time, WritesAndReadsIso8601) {
  const TimePoint moment = time::parse_iso("2025-03-01T14:02:11.123456+08:00").value();
  EXPECT_EQ(time::utc_millis(moment), "2025-03-01T06:02:11.123Z");
  EXPECT_EQ(time::utc_iso(moment), "2025-03-01T06:02:11.123456+00:00");
  EXPECT_EQ(time::utc_iso(moment - 123456us), "2025-03-01T06:02:11+00:00");
  EXPECT_EQ(time::parse_iso(time::local_iso(moment)), moment);
  EXPECT_GT(time::parse_iso("9999-12-31"), moment);
  for (const char* bad : {"", "2025-02-30", "2025-03-01T25:00", "soon"}) EXPECT_FALSE(time::parse_iso(bad)) << bad;
}

TEST(Crypto, EncodesAndDecodes) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const char* bytes : {"", "a", "ab", "abc"}) EXPECT_EQ(decode_base64(encode_base64(bytes) + "\n"), bytes);
  for (const char* bad : {"YQ", "Y=Q=", "!!!!", "===="}) EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace quorvin
