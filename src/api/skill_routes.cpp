#include "api/skill_routes.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace quorvin::api {
namespace {

using agent::IfPresent;
using agent::SkillPackage;
using agent::SkillShelf;
using http::Request;

http::Error no_such_skill(const std::string& name) {
  return {404, fmt::format("Skill {} 不存在", name)};
}

http::Error invalid_name(const std::string& name) {
  return {400, "无效的 skill 名称: " + name};
}

Path require_skill(const std::vector<Path>& places, const std::string& name) {
  const auto folder = agent::find_skill(places, name);
  if (!folder) throw no_such_skill(name);
  return *folder;
}

/// The name in ISO-8859-1, where a quoted header value can carry it as it stands.
std::optional<std::string> as_quotable(std::string_view name) {
  const std::u32string characters = text::code_points(name);
  const auto fits = [](char32_t c) { return (c >= U' ' && c <= U'~' && c != U'"') || (c >= 0xA0 && c <= 0xFF); };
  if (!std::ranges::all_of(characters, fits)) return std::nullopt;
  std::string bytes;
  for (const char32_t character : characters) bytes += static_cast<char>(character);
  return bytes;
}

IfPresent read_force(const Request& request) {
  return request.query<bool>("force").value_or(false) ? IfPresent::replace : IfPresent::keep;
}

Json as_named(const std::vector<std::string>& names) {
  Json named = Json::array();
  for (const std::string& name : names) named.push_back({{"name", name}});
  return named;
}

Json conflict(const std::vector<std::string>& names) {
  return {{"conflict", true}, {"skills", as_named(names)}};
}

Json install(const SkillShelf& shelf, const std::vector<SkillPackage>& skills, IfPresent if_present,
             const std::string& commit_subject, const std::stop_token& stop) {
  const auto in_the_way = shelf.install(skills, if_present);
  if (!in_the_way.empty()) return conflict(in_the_way);

  std::vector<std::string> names;
  for (const SkillPackage& skill : skills) names.push_back(skill.name);
  shelf.commit(commit_subject + ": " + text::join(names, ", "), stop);
  return {{"success", true}, {"installed", as_named(names)}};
}

Json import_archive(const ShelfLookup& shelf_of, const Request& request) {
  const IfPresent if_present = read_force(request);
  const http::Upload archive = request.form().required_file("file");
  const SkillShelf shelf = shelf_of(request);
  try {
    const auto skills = agent::skills_in_archive(archive.content);
    if (skills.empty()) throw http::Error(400, "zip 中未找到有效的 skill。请确保 zip 内含 SKILL.md");
    return install(shelf, skills, if_present, "Import skills", request.stop);
  } catch (const zip::Error&) {
    throw http::Error(400, "无效的 .skill 文件");
  }
}

Json import_folder(const ShelfLookup& shelf_of, const Request& request) {
  const std::string name = request.required_query("skill_name");
  const IfPresent if_present = read_force(request);
  std::vector<zip::Entry> uploaded;
  for (const http::Upload& file : request.form().required_files("files")) {
    uploaded.push_back({file.filename, std::string(file.content)});
  }
  const SkillShelf shelf = shelf_of(request);
  if (!files::is_plain_name(name)) throw invalid_name(name);

  if (if_present == IfPresent::keep && shelf.holds(name)) return conflict({name});
  std::optional<agent::SkillPackage> skill;
  try {
    skill = agent::skill_in_upload(name, std::move(uploaded));
  } catch (const zip::Error& clash) {
    throw http::validation_error(Json::array({"body", "files"}), clash.what(), "value_error");
  }
  if (!skill) throw http::Error(400, "目录中未找到 SKILL.md 文件");
  return install(shelf, {*skill}, if_present, "Import skill dir", request.stop);
}

Json start_creation(const ShelfLookup& shelf_of, agent::SkillCreator& creator, const Request& request) {
  const http::Fields body = request.json();
  const auto name = body.required<std::string>("name");
  const auto prompt = body.required<std::string>("prompt");
  const SkillShelf shelf = shelf_of(request);
  if (!shelf.skill_file(name)) throw invalid_name(name);
  return {
      {"success", true},
      {"task_id", creator.start({shelf, name, prompt})},
      {"message", shelf.scope() == agent::SkillScope::project ? "项目 Skill 创建任务已启动" : "Skill 创建任务已启动"}};
}

}  // namespace

void mount_skill_additions(http::RouteGroup& router, agent::SkillScope scope, const ShelfLookup& shelf_of,
                           agent::SkillCreator& creator) {
  router.post("/import", std::bind_front(import_archive, shelf_of));
  router.post("/import-dir", std::bind_front(import_folder, shelf_of));
  router.post("/create", std::bind_front(start_creation, shelf_of, std::ref(creator)));

  router.get("/create/{task_id}", [&creator, scope](const Request& request) {
    const auto creation = creator.find(scope, request.param("task_id"));
    if (!creation) throw http::Error(404, "任务不存在");
    return *creation;
  });
}

Json read_skill(const std::vector<Path>& places, const std::string& name) {
  const std::string content = agent::read_skill_file(require_skill(places, name));
  return {{"name", name}, {"content", content}};
}

http::Response export_skill(const std::vector<Path>& places, const std::string& name) {
  const std::string file_name = name + ".zip";
  auto archive =
      http::Response::bytes(agent::to_archive(agent::pack_skill(name, require_skill(places, name))), "application/zip");
  const auto quotable = as_quotable(file_name);
  if (!quotable) return std::move(archive).as_download(file_name);
  return std::move(archive).with_header("content-disposition", "attachment; filename=\"" + *quotable + "\"");
}

Json write_skill(const SkillShelf& shelf, const std::string& name, std::string_view content,
                 const std::stop_token& stop) {
  if (!shelf.skill_file(name)) throw invalid_name(name);
  const bool created = shelf.write(name, content, stop);
  return {{"success", true}, {"message", fmt::format("Skill {} {}", name, created ? "created" : "updated")}};
}

Json delete_skill(const SkillShelf& shelf, const std::string& name, const std::stop_token& stop) {
  if (!shelf.remove(name, stop)) throw no_such_skill(name);
  return {{"success", true}, {"message", fmt::format("Skill {} 已删除", name)}};
}

}  // namespace quorvin::api
