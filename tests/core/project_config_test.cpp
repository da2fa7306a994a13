#include "core/projects/project_config.h"

#include "core/locations.h"
#include "core/projects/feature_file.h"
#include "core/projects/validation.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

const Path SETTINGS = "p/.delvare/project-config.json";

TEST(FeatureFile, ReadsEveryForm) {
  for (const auto& [content, features] : std::vector<std::pair<std::string, Json>>{
           {R"([1, {"id": 2}])", R"([{"id": 2}])"_j},
           {R"({"id": 0, "features": [{"id": 1}]})", R"([{"id": 1}])"_j},
           {R"({"id": 5})", R"([{"id": 5}])"_j},
           {R"({"foo": 1})", Json::array()},
           {"[{", Json::array()},
       }) {
    EXPECT_EQ(load_features(test::write_file("list.json", content)), features) << content;
  }
}

TEST(ProjectConfig, OwnValuesBeatGlobalOnesAndNoChangeIsLost) {
  Config global;
  global.update([](Settings& settings) { settings.selected_custom_id = "global"; });
  test::write_file(SETTINGS, "broken");
  ProjectConfig config("p");
  EXPECT_EQ(config.get_effective_max_sessions(30), 30);
  EXPECT_EQ(config.get_effective_max_retries_per_feature(-1), 999'999);
  EXPECT_EQ(config.get_effective_provider_instance_id(global), "global");

  ProjectConfig("p").update({{"parallel_mode", true}, {"max_retries_per_feature", 2}});
  config.set_max_sessions(-1);
  config.set_max_retries_per_feature(std::nullopt);
  config.set_execution_mode(parse_execution_mode("milestone_review"));

  EXPECT_EQ(config.get_effective_max_sessions(30), 999'999);
  EXPECT_EQ(test::read_json(SETTINGS),
            R"({"parallel_mode": true, "max_sessions": -1, "execution_mode": "milestone_review"})"_j);
  EXPECT_THROW(parse_execution_mode("fast"), std::invalid_argument);
}

TEST(ProjectConfig, ValidationIsDefaultedPassedThroughSwitchedOffOrDetected) {
  ProjectConfig config("p");
  test::write_json("p/.delvare/allocated-ports.json", {{"frontend", 3100}});
  EXPECT_EQ(config.get_validation_config()["playwright"]["url"], "http://localhost:3100");
  EXPECT_FALSE(fs::exists(SETTINGS));

  config.set_validation({{"test_command", "make check"}});
  EXPECT_EQ(config.get_validation_config(), R"({"test_command": "make check"})"_j);

  config.set_validation(R"({"enabled": false, "lint": {}})"_j);
  EXPECT_EQ(config.get_validation_config(), R"({"enabled": false})"_j);

  config.set_validation(Json::object());
  const Json detected = R"({"enabled": true, "lint": {"enabled": false}, "build": {"enabled": false},
                            "playwright": {"enabled": false, "tests": []}})"_j;
  EXPECT_EQ(config.get_validation_config(), detected);
  EXPECT_EQ(test::read_json(SETTINGS)["validation"], detected);
}

TEST(Validation, IsDetectedFromScriptsAndTheViteConfiguration) {
  test::write_file("p/frontend/package.json", R"({"scripts": {"tsc": "", "eslint": "", "compile": "vite build"}})");
  test::write_file("p/vite.config.js", "server: { 'port' : 5173 }");
  EXPECT_EQ(detect_validation_commands("p"), R"({
      "lint": {"enabled": true, "command": ["npm", "run", "eslint"]},
      "build": {"enabled": true, "command": ["npm", "run", "build"]},
      "playwright": {"enabled": false, "url": "http://localhost:5173", "tests": []}})"_j);

  test::write_file("p/package.json", R"({"scripts": {"dev": "vite --port 4000"}})");
  EXPECT_EQ(detect_validation_commands("p")["playwright"]["url"], "http://localhost:4000");
}

TEST(Config, GivesTheProxyVariablesOnlyWhenEnabled) {
  Config config;
  config.update_proxy_config(false, "http://a", "http://b");
  EXPECT_THAT(config.get_proxy_env(), IsEmpty());
  config.update_proxy_config(true, "", "http://b");
  EXPECT_EQ(config.get_proxy_env(), (os::Environment{{"HTTPS_PROXY", "http://b"}, {"https_proxy", "http://b"}}));
}

TEST(Locations, ResourcesAreLookedUpUnderTheRootThenInternal) {
  os::set_env("DELVARE_RESOURCES_PATH", "");
  os::set_env("DELVARE_ROOT", "root");
  EXPECT_EQ(resolve_resource_dir("skills"), "root/skills");
  fs::create_directories("root/_internal/skills");
  EXPECT_EQ(resolve_resource_dir("skills"), "root/_internal/skills");
  fs::create_directories("root/skills");
  EXPECT_EQ(resolve_resource_dir("skills"), "root/skills");
}

}  // namespace
}  // namespace quorvin::core
