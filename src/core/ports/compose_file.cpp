#include "core/ports/compose_file.h"

#include "base/text.h"
#include "base/yaml.h"
#include "core/ports/allocation.h"
#include "core/ports/port_logger.h"

namespace quorvin::core {
namespace {

/// "8080", "8080:80" or "127.0.0.1:8080:80".
std::optional<int> host_port_of_short_form(const std::string& entry) {
  const auto fields = text::split(entry, ":");
  return parse_port(fields.size() <= 2 ? fields.front() : fields[fields.size() - 2]);
}

std::optional<int> host_port_of(const Json& entry) {
  if (const auto short_form = json::as_text(entry)) return host_port_of_short_form(*short_form);
  if (!json::is_set(entry, "published")) return std::nullopt;
  const std::string published = json::display(entry, "published");
  const auto number = text::parse_integer(published);
  if (!number) throw std::runtime_error("the published port is no number: " + published);
  return as_port(number);
}

}  // namespace

Json read_compose_services(const Path& compose_file) {
  const Json document = yaml::parse(files::read_text(compose_file));
  return json::object(document, "services");
}

std::vector<int> get_compose_host_ports(const Path& compose_file) {
  std::vector<int> ports;
  try {
    for (const Json& service : read_compose_services(compose_file)) {
      for (const Json& entry : json::array(service, "ports")) {
        if (const auto port = host_port_of(entry)) ports.push_back(*port);
      }
    }
  } catch (const std::runtime_error& error) {
    port_logger.debug("compose host ports parse failed: {}", error.what());
  }
  return ports;
}

}  // namespace quorvin::core
