#include "support/fake_docker.h"

#include "base/files.h"
#include "base/text.h"
#include "support/sandbox.h"

namespace quorvin::test {
namespace {

constexpr const char* DISPATCHER = R"sh(
await() { while [ -d "$folder" ] && [ ! -e "$folder/gates/$1" ]; do sleep 0.02; done; }
[ "$1" = compose ] && shift
[ "$1" = -f ] && shift 2
script="$folder/scripts/$1"
shift
[ ! -e "$script" ] || . "$script"
)sh";

}  // namespace

FakeDocker::FakeDocker() : folder_(sandbox().root() / "docker") {
  print_lines("--version", {VERSION});
  sandbox().stand_in("docker", fmt::format("folder='{}'{}", folder_, DISPATCHER));
}

void FakeDocker::on(std::string_view sub_command, std::string_view script) const {
  os::replace_file(folder_ / "scripts" / sub_command, script);
}

void FakeDocker::open(std::string_view gate) const {
  os::replace_file(folder_ / "gates" / gate, "");
}

void FakeDocker::list_containers(const Json& containers) const {
  std::vector<std::string> lines;
  for (const Json& container : containers) lines.push_back(json::compact(container));
  print_lines("ps", lines);
}

void FakeDocker::list_images(const std::vector<std::string>& images) const {
  print_lines("images", images);
}

std::vector<std::string> FakeDocker::commands() const {
  std::vector<std::string> lines;
  for (auto args : sandbox().calls("docker")) {
    if (args.size() > 2 && args[0] == "compose" && args[1] == "-f") args.erase(args.begin() + 1, args.begin() + 3);
    lines.push_back(text::join(args, " "));
  }
  return lines;
}

void FakeDocker::print_lines(std::string_view sub_command, const std::vector<std::string>& lines) const {
  on(sub_command, lines.empty() ? "" : fmt::format("cat <<'END'\n{}\nEND\n", text::join(lines, "\n")));
}

}  // namespace quorvin::test
