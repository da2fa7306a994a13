#include "base/text.h"
#include "base/time.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::write_file;

class FileRoutes : public testing::Test {
 protected:
  Json get(const std::string& route) const { return server.get(prefix + route).json(); }
  Json del(const std::string& route) const { return server.del(prefix + route).json(); }
  Json post(const std::string& route, const Json& body) const { return server.post(prefix + route, body).json(); }
  Json rename(const char* path, const char* name) const {
    return post("rename", {{"old_path", path}, {"new_name", name}});
  }

  http::ClientResponse preview(const std::string& path, const std::string& route = "") const {
    return server.get("/preview/" + route + project.id + "/" + path);
  }

  const core::Project project = sandbox().add_project();
  const Path dir = project.path;
  const std::string prefix = "/api/projects/" + project.id + "/files/";
  const test::ServerProcess server;
};

TEST_F(FileRoutes, TheTreeShowsSourcesFoldersFirst) {
  for (const char* name : {"B.txt", "a.txt", ".env", ".env.local", "x.PYC", "node_modules/m", "src/dist", "src/m.py"}) {
    write_file(dir / name, "");
  }
  fs::create_symlink("nowhere", dir / "dangling");
  EXPECT_EQ(get("tree")["tree"], R"([
      {"name": "src", "type": "directory", "path": "src", "children": [{"name": "m.py", "type": "file", "path": "src/m.py"}]},
      {"name": ".env", "type": "file", "path": ".env"},
      {"name": "a.txt", "type": "file", "path": "a.txt"},
      {"name": "B.txt", "type": "file", "path": "B.txt"}])"_j);
}

TEST_F(FileRoutes, TheTreeShowsLinksOutOfTheProjectWithoutEnteringThem) {
  const Path outside = write_file(dir.string() + "-private/id_ed25519", "secret").parent_path();
  write_file(dir / "src/m.py", "");
  fs::create_symlink(outside, dir / "homelink");
  fs::create_symlink("/", dir / "root");
  fs::create_symlink(outside / "id_ed25519", dir / "key");
  fs::create_symlink("src", dir / "inner");
  fs::create_symlink("../homelink", dir / "src/again");
  const Json tree = get("tree");
  EXPECT_EQ(tree["tree"], R"([
      {"name": "homelink", "type": "directory", "path": "homelink", "children": []},
      {"name": "inner", "type": "directory", "path": "inner", "children": [
          {"name": "again", "type": "directory", "path": "inner/again", "children": []},
          {"name": "m.py", "type": "file", "path": "inner/m.py"}]},
      {"name": "root", "type": "directory", "path": "root", "children": []},
      {"name": "src", "type": "directory", "path": "src", "children": [
          {"name": "again", "type": "directory", "path": "src/again", "children": []},
          {"name": "m.py", "type": "file", "path": "src/m.py"}]},
      {"name": "key", "type": "file", "path": "key"}])"_j);
  EXPECT_EQ(tree["total"], 9);
}

TEST_F(FileRoutes, TheTreeEndsAtItsLimits) {
  fs::create_symlink(".", dir / "a");
  EXPECT_EQ(get("tree")["total"], 11);
  for (const char* name : {"b", "c"}) fs::create_symlink(".", dir / name);
  EXPECT_EQ(get("tree")["total"], 5000);
}

TEST_F(FileRoutes, TheEditorGetsTextAndTheDownloadAnything) {
  write_file(dir / "a.PY", "é\r\nb");
  write_file(dir / "图.PNG", "\xff");
  write_file(dir / "big", std::string(1'048'577, 'x'));
  EXPECT_EQ(get("content?path=a.PY"), R"({"content": "é\nb", "language": "python", "size": 5})"_j);
  EXPECT_EQ(get("content?path=%E5%9B%BE.PNG"), R"({"binary": true, "size": 1, "ext": ".png"})"_j);
  EXPECT_EQ(get("content?path=big"), R"({"too_large": true, "size": 1048577})"_j);
  EXPECT_EQ(get("content?path=.")["error"], "文件不存在");

  const auto download = server.get(prefix + "download?path=%E5%9B%BE.PNG");
  EXPECT_EQ(download.body, "\xff");
  EXPECT_EQ(download.headers.get("content-type"), "application/octet-stream");
  EXPECT_EQ(download.headers.get("content-disposition"), "attachment; filename*=utf-8''%E5%9B%BE.PNG");
}

TEST_F(FileRoutes, CreateSaveRenameAndDelete) {
  EXPECT_EQ(post("create", {{"path", "a/b/c.txt"}})["error"], "父目录不存在: b");
  EXPECT_EQ(post("save", {{"path", "a/c.txt"}, {"content", ""}})["error"], "父目录不存在");
  EXPECT_EQ(post("create-dir", {{"path", "a/"}}), R"({"ok": true, "path": "a"})"_j);
  EXPECT_EQ(post("create", {{"path", "a/c.txt"}}), R"({"ok": true, "path": "a/c.txt"})"_j);
  EXPECT_EQ(post("save", {{"path", "a/c.txt"}, {"content", "你好"}}), R"({"ok": true, "size": 6})"_j);
  EXPECT_EQ(post("create", {{"path", "a/c.txt"}})["error"], "文件已存在");
  EXPECT_THAT(json::text(post("save", {{"path", "a"}, {"content", ""}}), "error"), StartsWith("保存失败: "));

  EXPECT_EQ(rename("a/c.txt", "x/d")["error"], "非法名称");
  EXPECT_EQ(rename("a/c.txt", "c.txt")["error"], "名称已存在: c.txt");
  EXPECT_EQ(rename("a/c.txt", " d "), R"({"ok": true, "old_path": "a/c.txt", "new_path": "a/d"})"_j);
  EXPECT_EQ(os::read_file(dir / "a/d"), "你好");

  EXPECT_EQ(del("delete?path=a")["error"], "不是文件");
  EXPECT_THAT(json::text(del("delete-dir?path=a"), "error"), StartsWith("删除失败（目录非空）: "));
  del("delete?path=a/d");
  del("delete-dir?path=a");
  EXPECT_THAT(files::list(dir), IsEmpty());
}

TEST_F(FileRoutes, NothingLeadsOutsideAndLinksAreNotTheirTargets) {
  const Path outside = write_file(dir.string() + "-2/secret", "secret");
  const Path inside = write_file(dir / "folder/target", "kept");
  fs::create_symlink(outside, dir / "out");
  for (const std::string& path : {outside.string(), files::relative_name(outside, dir), std::string("out")}) {
    EXPECT_EQ(get("content?path=" + path)["error"], "非法路径");
    EXPECT_EQ(post("save", {{"path", path}, {"content", ""}})["error"], "非法路径");
    EXPECT_EQ(del("delete?path=" + path)["error"], "非法路径");
    EXPECT_EQ(preview("project/" + http::percent_encode(http::percent_encode(path))).status, 404);
  }
  EXPECT_EQ(rename(".", "moved")["error"], "非法路径");
  fs::create_symlink(inside, outside.parent_path() / "back");
  EXPECT_EQ(del("delete?path=" + (outside.parent_path() / "back").string())["error"], "非法路径");

  fs::create_symlink(inside, dir / "link");
  fs::create_symlink("folder", dir / "folder-link");
  EXPECT_EQ(rename("link", "renamed")["new_path"], "renamed");
  EXPECT_EQ(del("delete?path=renamed")["ok"], true);
  EXPECT_EQ(del("delete-dir?path=folder-link/")["ok"], true);
  EXPECT_EQ(os::read_file(inside), "kept");
}

TEST_F(FileRoutes, TextPreviewsEscapeWhatTheyShow) {
  write_file(dir / "docs/a b.md", "</script>&{}\xff");
  write_file(dir / ".delvare/assistant/attachments/x.yml", "<b>\r\n");
  const std::string page = preview("generated/a%2520b.md").body;
  EXPECT_THAT(page, HasSubstr("\"\\u003c/script\\u003e\\u0026{}\uFFFD\""));
  EXPECT_EQ(preview("generated/a%20b.md?raw=1", "markdown/").body, page);
  EXPECT_EQ(preview("generated/a%20b.md?raw=1").body, "</script>&{}\xff");

  const std::string code = preview("attachment/x.yml").body;
  EXPECT_THAT(code, HasSubstr(R"(<span class="badge">YAML</span>)"));
  EXPECT_THAT(code, HasSubstr(R"(>1</td><td class="line-content">&lt;b&gt;</td>)"));
  EXPECT_THAT(code, HasSubstr(R"(>2</td><td class="line-content"> </td>)"));
  EXPECT_EQ(preview("generated/x.yml").json(), R"({"detail": "文件不存在"})"_j);
}

TEST_F(FileRoutes, OtherPreviewsLeadToTheFileItself) {
  for (const char* name : {"d/#%41?.xlsx", "d/#.html", "d/a.pdf"}) write_file(dir / name, name);
  const std::string raw = "/preview/raw/" + project.id + "/project/d/";
  EXPECT_THAT(preview("project/d/%23%252541%3F.xlsx").body, HasSubstr(raw + "%23%2541%3F.xlsx"));
  EXPECT_EQ(server.get(raw + "%23%2541%3F.xlsx").body, "d/#%41?.xlsx");
  EXPECT_EQ(preview("project/d/%23.html").headers.get("location"), raw + "%23.html");
  EXPECT_EQ(preview("project/d/a.pdf").headers.get("content-disposition"), R"(attachment; filename="a.pdf")");
}

TEST_F(FileRoutes, DocumentationComesFromBesideTheServer) {
  write_file(sandbox().installation() / "frontend/public/docs/guide/intro.md", "# Hi");
  EXPECT_THAT(server.get("/preview/docs/guide/intro.md").body, HasSubstr(R"(markdown = "# Hi")"));
  EXPECT_EQ(server.get("/preview/docs/guide/intro.md?raw=1").body, "# Hi");
  EXPECT_EQ(server.get("/preview/docs/%252E%252E/server").json(), R"({"detail": "文档不存在"})"_j);
}

TEST_F(FileRoutes, AuditReportsAreListedWithTheirFirstProseLine) {
  const std::string prose = text::replace_all(std::string(150, 'x'), "x", "长");
  const Path dated =
      write_file(dir / ".delvare/audit/1700000000.md", "# A long heading\n正好只有十个字的一行\n " + prose);
  const Path draft = write_file(dir / ".delvare/audit/draft.md", "\xff");
  write_file(dir / ".delvare/audit/notes.txt", "");

  const Json reports = server.get("/api/projects/" + project.id + "/audit/reports").json()["reports"];
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[0]["summary"], "审计报告");
  EXPECT_EQ(reports[0]["created_at"], std::chrono::system_clock::to_time_t(*time::modified(draft)));
  EXPECT_EQ(
      reports[1],
      Json({{"id", "1700000000"}, {"created_at", 1700000000}, {"summary", text::first(prose, 100)}, {"path", dated}}));
  EXPECT_EQ(server.get("/api/projects/none/audit/reports").status, 404);
}

}  // namespace
}  // namespace quorvin
