#include "workspace/product/summary.h"

#include "base/store.h"
#include "base/time.h"
#include "workspace/product/product_dir.h"

namespace quorvin::workspace {
namespace {

JsonStore open_summary(const Path& project_dir) {
  init_product_dir(project_dir);
  return {product_summary_path(project_dir), nullptr, JsonStore::IfDamaged::fail};
}

}  // namespace

Path product_summary_path(const Path& project_dir) {
  return product_dir(project_dir) / "summary.json";
}

void save_product_summary(const Path& project_dir, Json summary) {
  summary.emplace("generated_at", time::local_iso());
  open_summary(project_dir).save(summary);
}

Json load_product_summary(const Path& project_dir) {
  return open_summary(project_dir).load();
}

}  // namespace quorvin::workspace
