#include "http/client.h"

#include "os/process.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace quorvin::http {
namespace {

std::optional<ClientError::Kind> failure_of(const ClientRequest& request, const std::stop_token& stop = {}) {
  try {
    fetch(request, stop);
    return std::nullopt;
  } catch (const ClientError& error) {
    EXPECT_THAT(error.what(), Not(HasSubstr("secret")));
    return error.kind();
  }
}

TEST(Client, TellsItsFailuresApart) {
  std::stop_source stop;
  const test::ScriptedServer silent([&](RouteGroup router) {
    router.get("/{what}", [&](const Request& request) {
      if (request.param("what") == "stop") stop.request_stop();
      sleep_for(1h, request.stop);
      return Json();
    });
  });
  const test::ReservedPort closed;

  EXPECT_EQ(failure_of({.url = closed.url() + "/?token=secret"}), ClientError::Kind::unreachable);
  EXPECT_EQ(failure_of({.url = silent.url("/secret"), .timeout = 50ms}), ClientError::Kind::timed_out);
  EXPECT_EQ(failure_of({.url = silent.url("/stop")}, stop.get_token()), ClientError::Kind::stopped);
  EXPECT_EQ(failure_of({.url = "file:///etc/passwd"}), ClientError::Kind::other);
}

TEST(Client, TrustsWhatSslCertFileNames) {
  ASSERT_TRUE(os::run({.args = {"openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", "key.pem", "-out",
                                "cert.pem", "-subj", "/CN=test", "-addext", "subjectAltName=IP:127.0.0.1"}})
                  .ok());
  const test::ReservedPort port;
  const std::string address = fmt::format("127.0.0.1:{}", port.number());
  os::Process peer(
      {.args = {"openssl", "s_server", "-www", "-accept", address, "-key", "key.pem", "-cert", "cert.pem"}});
  while (peer.read_line().value() != "ACCEPT") {
  }

  EXPECT_EQ(failure_of({.url = "https://" + address}), ClientError::Kind::unreachable);
  os::set_env("SSL_CERT_FILE", "cert.pem");
  EXPECT_EQ(fetch({.url = "https://" + address}).status, 200);
}

}  // namespace
}  // namespace quorvin::http
