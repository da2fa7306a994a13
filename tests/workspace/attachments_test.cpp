#include "base/zip.h"
#include "support/checkout.h"
#include "support/server_process.h"
#include "workspace/attachments/attachment_service.h"
#include "workspace/attachments/image_cache.h"
#include "workspace/product/product_files.h"

namespace quorvin::workspace {
namespace {

using test::sandbox;

void make_older(const Path& file, std::chrono::days age) {
  fs::last_write_time(file, fs::last_write_time(file) - age);
}

class Attachments : public testing::Test {
 protected:
  std::optional<std::string> text_of(std::string_view name, std::string_view content) const {
    service.upload(project.id, content, name);
    return read_attachment_content(project.path, name);
  }

  static std::string sample(const char* name) {
    return os::read_file(test::source_dir() / "tests/workspace/samples" / name);
  }

  const core::Project project = sandbox().add_project();
  const core::ProjectRegistry registry;
  const AttachmentService service{registry};
};

TEST_F(Attachments, AnUploadGetsAFreeNameInItsChannel) {
  for (const char* name : {"Report.PDF", "docs/../../Report.PDF", "C:\\x\\Report.PDF"}) {
    EXPECT_EQ(service.upload(project.id, "abc", name, "assistant")["success"], true);
  }
  Json listing = service.list_files(project.id, "assistant");
  ASSERT_EQ(listing["attachments"].size(), 3);
  EXPECT_EQ(listing["attachments"][0]["name"], "Report.PDF");
  EXPECT_THAT(json::compact(listing["attachments"][2]),
              StartsWith(R"({"name":"Report_2.pdf","path":".delvare/assistant/attachments/Report_2.pdf","size":3,)"
                         R"("type":"application/pdf","uploaded_at":"2)"));
  EXPECT_EQ(service.list_files(project.id), R"({"success": true, "attachments": [], "generated": []})"_j);
}

TEST_F(Attachments, RefusalsSayWhy) {
  const std::string full(MAX_FILE_SIZE, 'x');
  EXPECT_EQ(service.upload(project.id, full, "a.txt")["success"], true);
  EXPECT_EQ(service.upload(project.id, full + "x", "a.exe")["error"], "文件大小 10.00MB 超过限制 10MB");
  EXPECT_EQ(service.upload(project.id, "", "a.EXE")["error"], "不支持的文件类型 .exe");
  for (const char* name : {"a", ".md", "a."})
    EXPECT_EQ(service.upload(project.id, "", name)["error"], "不支持的文件类型 ");
  EXPECT_EQ(service.upload(project.id, "", std::string_view("a.sh\0.md", 8))["success"], false);
  EXPECT_EQ(service.upload(project.id, "", "a.md", "qa")["error"], "上传失败: 不支持的 channel: qa");
  EXPECT_EQ(service.list_files(project.id, "qa")["error"], "不支持的 channel: qa");
  EXPECT_EQ(service.upload("nobody", "", "a.md"), R"({"success": false, "error": "项目不存在"})"_j);
}

TEST_F(Attachments, NoNameLeadsOutOfItsFolder) {
  service.upload(project.id, "", "报告.v1.MD");
  const auto info = std::get<DownloadInfo>(service.get_download_info(project.id, "报告.v1.MD"));
  EXPECT_EQ(info.file_ext + " " + info.encoded_filename, "md %E6%8A%A5%E5%91%8A.v1.MD");

  const Path secret = test::write_file(project.path / "secret.md", "");
  fs::create_symlink(secret, project.path / "docs/attachments/link.md");
  for (const std::string& name : {std::string("../../secret.md"), std::string("link.md"), to_utf8(secret)}) {
    EXPECT_EQ(std::get<std::string>(service.get_download_info(project.id, name)), "文件不存在");
    EXPECT_EQ(service.delete_file(project.id, name)["error"], "文件不存在或已被删除");
    EXPECT_FALSE(read_attachment_content(project.path, name));
  }
  EXPECT_FALSE(delete_generated_file(project.path, "../secret.md"));
  EXPECT_TRUE(get_file_path(project.path, "project", "secret.md"));
  EXPECT_EQ(service.delete_file(project.id, "报告.v1.MD"), R"({"success": true})"_j);
  EXPECT_FALSE(fs::exists(info.file_path));
}

TEST_F(Attachments, GeneratedFilesAreTheRestOfDocsNewestFirst) {
  make_older(test::write_file(project.path / "docs/.drafts/a.MD", ""), std::chrono::days(1));
  for (const char* name : {"notes/b", ".hidden", "attachments/x.png"})
    test::write_file(project.path / "docs" / name, "");
  std::vector<std::string> listed;
  for (const GeneratedFile& file : list_generated_files(project.path)) listed.push_back(file.path + " " + file.type);
  EXPECT_THAT(listed, ElementsAre("docs/notes/b unknown", "docs/.drafts/a.MD md"));
  EXPECT_TRUE(delete_generated_file(project.path, "notes/b"));
}

TEST_F(Attachments, AreReadAsTextByType) {
  EXPECT_EQ(text_of("a.txt", "好\xff"), "好\uFFFD");
  EXPECT_EQ(text_of("a.PNG", ""), "[图片文件: a.PNG]");
  EXPECT_FALSE(text_of("a.svg", ""));
  EXPECT_EQ(text_of("a.pdf", sample("pages.pdf")), "Page 1\n\nPage 2\n\n");

  const std::string table = "name  price  due\n苹果    3      2024-05-01\npear         2.5";
  EXPECT_EQ(text_of("a.xls", sample("prices.xls")), table);
  EXPECT_EQ(text_of("a.xlsx", sample("prices.xlsx")), table);
  EXPECT_EQ(text_of("misnamed.xls", sample("prices.xlsx")), table);
}

TEST_F(Attachments, ADamagedFileOrAMissingToolGivesANote) {
  EXPECT_THAT(*text_of("a.pdf", "junk"), StartsWith("[无法读取 PDF: "));
  int number = 0;
  for (const std::string& bytes : {std::string("junk"), sample("prices.xls").substr(0, 2000),
                                   sample("prices.xlsx").substr(0, 2000), zip::write({{"a", "b"}})}) {
    EXPECT_THAT(*text_of(fmt::format("{}.xls", ++number), bytes), StartsWith("[无法读取 Excel: "));
  }
  os::set_env("PATH", to_utf8(sandbox().root()));
  EXPECT_EQ(text_of("b.pdf", sample("pages.pdf")), "[无法读取 PDF: 未安装 mutool (MuPDF)]");
}

TEST(ImageCache, ServesAnImageUntilASaveFindsItExpired) {
  const test::ServerProcess server;
  const auto upload = [&](const std::string& name, const std::string& bytes = "abc") {
    return server.send_multipart("POST", "/api/image-cache/upload", {{"file", bytes, name}});
  };
  EXPECT_EQ(upload("shot.bmp").json(), R"({"detail": "不支持的图片类型: .bmp"})"_j);
  const auto too_large = upload("a.png", std::string(MAX_FILE_SIZE + 1, 'x'));
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.json()["detail"], "文件大小超过限制 (10MB)");

  const Json saved = upload("shot.JPG").json();
  const std::string id = json::text(saved, "cache_id"), url = json::text(saved, "url");
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{32}\\.jpg"));
  EXPECT_EQ(image_cache::read_base64(id),
            R"({"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "YWJj"}})"_j);
  EXPECT_FALSE(image_cache::read_base64("../image-cache/" + id));

  make_older(*image_cache::get_path(id), std::chrono::days(8));
  EXPECT_EQ(server.get(url).body, "abc");
  EXPECT_EQ(server.get(url).headers.get("content-type"), "image/jpeg");
  EXPECT_THAT(json::text(upload("").json(), "cache_id"), EndsWith(".png"));
  EXPECT_EQ(server.get(url).status, 404);
  EXPECT_EQ(server.get(url).json()["detail"], "图片不存在或已过期");
}

}  // namespace
}  // namespace quorvin::workspace
