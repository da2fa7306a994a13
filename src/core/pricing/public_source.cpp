#include "core/pricing/public_source.h"

#include <fmt/format.h>

#include "base/text.h"
#include "http/client.h"
#include "os/environment.h"

namespace quorvin::core {

Json PublicSource::fetch(const std::stop_token& stop) const {
  const std::string host = text::trim_end(os::get_env(host_setting).value_or(""), "/");
  const auto response = http::fetch({.url = (host.empty() ? default_host : host) + path,
                                     .headers = {{"User-Agent", "Quorvin/1.0"}},
                                     .timeout = timeout,
                                     .follow_redirects = true},
                                    stop);
  if (!response.ok()) throw std::runtime_error(fmt::format("HTTP Error {}", response.status));
  return response.json();
}

}  // namespace quorvin::core
