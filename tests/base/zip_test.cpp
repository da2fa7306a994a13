#include "base/zip.h"

#include "os/process.h"
#include "support/testing.h"

namespace quorvin {
namespace {

TEST(Zip, WhatIsWrittenSuitsOtherToolsAndReadsBack) {
  const std::vector<zip::Entry> entries = {
      {"技能/SKILL.md", std::string(100'000, 'x')}, {"run.sh", "exit", true}, {"empty", ""}};
  const std::string archive = zip::write(entries);
  EXPECT_LT(archive.size(), 1000);
  EXPECT_TRUE(
      os::run({.args = {"unzip", "-t", to_utf8(test::write_file(test::sandbox().root() / "a.zip", archive))}}).ok());
  EXPECT_EQ(zip::read(archive), entries);
  EXPECT_THAT(zip::read(zip::write({})), IsEmpty());
}

TEST(Zip, RefusesDamageAndBombs) {
  const std::string archive = zip::write({{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}});
  std::string corrupted = archive;
  corrupted[33] ^= 0x55;
  for (const std::string& bytes : {std::string(), std::string("text"), archive.substr(0, 60), corrupted}) {
    EXPECT_THROW(zip::read(bytes), zip::Error);
  }
  EXPECT_THROW(zip::read(archive, {.entries = 1}), zip::Error);
  EXPECT_THROW(zip::read(archive, {.unpacked_bytes = 1199}), zip::Error);
  EXPECT_NO_THROW(zip::read(archive, {.entries = 2, .unpacked_bytes = 1200}));
}

}  // namespace
}  // namespace quorvin
