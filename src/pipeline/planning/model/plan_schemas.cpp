#include "pipeline/planning/model/plan_schemas.h"

namespace quorvin::pipeline {
namespace {

constexpr std::string_view PROJECT_META = R"({
  "type": "object",
  "properties": {
    "architecture": {
      "type": "string",
      "enum": ["frontend-backend-separated", "monorepo", "backend-only", "frontend-only"]
    },
    "runtime_services": {
      "type": "object",
      "description": "项目真实依赖的运行时服务，以此为准，例如 frontend、backend、database、redis；不运行任何服务的项目（命令行程序、库）写 {}",
      "additionalProperties": {
        "type": "object",
        "properties": {
          "kind": {"type": "string"},
          "role": {"anyOf": [{"type": "string"}, {"type": "array", "items": {"type": "string"}}]}
        }
      }
    },
    "tech_stack": {
      "type": "object",
      "properties": {
        "frontend": {
          "type": "object",
          "properties": {
            "framework": {"type": "string"},
            "build_tool": {"type": "string"},
            "ui_library": {"type": "string"},
            "state_management": {"type": "string"}
          }
        },
        "backend": {
          "type": "object",
          "properties": {
            "framework": {"type": "string"},
            "language": {"type": "string"},
            "orm": {"type": "string"},
            "auth": {"type": "string"}
          }
        },
        "database": {"type": "object", "properties": {"type": {"type": "string"}, "version": {"type": "string"}}}
      }
    },
    "structure": {
      "type": "object",
      "properties": {
        "frontend_root": {"type": "string"},
        "backend_root": {"type": "string"},
        "shared_modules": {"type": "array", "items": {"type": "string"}}
      }
    },
    "verification": {
      "type": "object",
      "properties": {
        "frontend": {
          "type": "object",
          "properties": {
            "workdir": {"type": "string"},
            "command": {"type": "string"},
            "dependencies": {"type": "array", "items": {"type": "string"}},
            "test_command": {"type": "string"},
            "build_command": {"type": "string"},
            "dev_command": {"type": "string"}
          }
        },
        "backend": {
          "type": "object",
          "properties": {
            "workdir": {"type": "string"},
            "command": {"type": "string"},
            "test_command": {"type": "string"},
            "lint_command": {"type": "string"}
          }
        }
      }
    },
    "milestones": {
      "type": "array",
      "description": "3-6 个里程碑，按功能域划分",
      "items": {
        "type": "object",
        "properties": {
          "id": {"type": "integer"},
          "name": {"type": "string"},
          "domain": {"type": "string", "description": "唯一的域标识，snake_case"},
          "description": {"type": "string"},
          "feature_count": {"type": "integer"},
          "required_features": {"type": "array", "items": {"type": "string"}},
          "depends_on": {"type": "array", "items": {"type": "string"}},
          "smoke_tests": {
            "type": "array",
            "items": {
              "type": "object",
              "properties": {
                "name": {"type": "string"},
                "description": {"type": "string"},
                "endpoint": {"type": "string"},
                "url": {"type": "string"},
                "expected_status": {"type": "integer"},
                "expected_element": {"type": "string"},
                "e2e_flow": {"type": "string"},
                "payload": {"type": "object"}
              },
              "required": ["name", "description"]
            }
          }
        },
        "required": ["id", "name", "domain", "description", "feature_count", "required_features", "smoke_tests"]
      }
    },
    "reusable_components": {"type": "array", "items": {"type": "object"}}
  },
  "required": ["architecture", "tech_stack", "structure", "verification", "milestones"]
})";

constexpr std::string_view SUMMARY = R"({
  "type": "object",
  "properties": {
    "target_users": {"type": "string"},
    "core_features": {"type": "array", "items": {"type": "string"}},
    "tech_requirements": {
      "type": "object",
      "properties": {
        "frontend": {"type": "array", "items": {"type": "string"}},
        "backend": {"type": "array", "items": {"type": "string"}},
        "database": {"type": "array", "items": {"type": "string"}}
      }
    },
    "generated_requirement": {"type": "string"}
  },
  "required": ["target_users", "core_features", "tech_requirements", "generated_requirement"]
})";

constexpr std::string_view FEATURES = R"({
  "type": "object",
  "properties": {
    "features": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "id": {"type": "integer"},
          "category": {"type": "string", "enum": ["frontend", "backend", "fullstack", "test", "e2e"]},
          "skill_type": {"type": ["string", "null"]},
          "description": {"type": "string"},
          "priority": {"type": "integer"},
          "depends_on": {"type": "array", "items": {"type": "integer"}},
          "passes": {"type": "boolean"},
          "milestone_domain": {"type": "string"}
        },
        "required": ["id", "category", "description", "depends_on", "milestone_domain"]
      }
    }
  },
  "required": ["features"]
})";

Json tool(std::string_view name, std::string_view description, std::string_view input_schema) {
  return {{"name", name}, {"description", description}, {"input_schema", json::parse(input_schema)}};
}

Json append_features_tool() {
  return tool(APPEND_FEATURES, "追加一批 feature（每批 5-10 个），归入 write_project_meta 定义的里程碑域", FEATURES);
}

}  // namespace

Json plan_tools() {
  return Json::array(
      {tool(WRITE_PROJECT_META, "将项目架构写入 project-meta.json，定义技术栈和里程碑，必须第一个调用", PROJECT_META),
       tool(WRITE_SUMMARY, "写入产品摘要，在 write_project_meta 之后调用", SUMMARY), append_features_tool()});
}

Json append_tools() {
  return Json::array({append_features_tool()});
}

Json meta_and_summary_schema() {
  return {{"type", "object"},
          {"properties", {{"project_meta", json::parse(PROJECT_META)}, {"summary", json::parse(SUMMARY)}}},
          {"required", Json::array({"project_meta", "summary"})}};
}

Json features_schema() {
  return json::parse(FEATURES);
}

}  // namespace quorvin::pipeline
