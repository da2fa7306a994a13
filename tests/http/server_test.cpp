#include <atomic>
#include <list>

#include "base/crypto.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace quorvin::http {
namespace {

using test::ScriptedServer;

/// Answers with its name and its path parameters.
Handler named(std::string name) {
  return [name](const Request& request) {
    std::string answer = name;
    for (const auto& [key, value] : request.path_parameters) answer += " " + key + "=" + value;
    return Response::text(answer);
  };
}

Json echo_form(const Request& request) {
  const Form form = request.form();
  Json files = Json::array();
  for (const Upload& file : form.files("file")) files.push_back(Json::array({file.filename, file.content.size()}));
  return {{"tags", form.values("tag")}, {"count", form.optional<int>("count")}, {"files", files}};
}

void echo_frames(const Request&, const SocketPtr& socket) {
  while (const auto frame = socket->receive()) {
    if (*frame == "throw") throw std::runtime_error("asked to");
    socket->send_text(*frame);
    if (*frame == "bye") socket->close(4004);
  }
}

TEST(Router, PrefersLiteralsThenTheTablesOrder) {
  const ScriptedServer server([](RouteGroup router) {
    router.get("/{rest:path}", named("any"));
    router.get("/a/{id}/x", named("first"));
    router.get("/a/{other}/x", named("second"));
    router.get("/a/b/{leaf}", named("literal"));
    router.post("/a/{id}/x", named("post"));
  });
  EXPECT_EQ(server.get("/a/%E4%BD%A0/x?q=1").body, "first id=你");
  EXPECT_EQ(server.get("/a/b/x").body, "literal leaf=x");
  EXPECT_EQ(server.post("/a/b/x").body, "post id=b");
  EXPECT_EQ(server.get("/a//x").body, "any rest=a//x");
  EXPECT_EQ(server.get("/").body, "any rest=");
}

TEST(Router, AnswersWhatNoHandlerDoes) {
  const ScriptedServer server([](RouteGroup router) {
    router.get("/refuse", [](const Request&) -> Response { throw Error(409, "忙"); });
    router.get("/crash", [](const Request&) -> Response { throw std::logic_error("secret"); });
  });
  EXPECT_EQ(server.get("/refuse").body, R"({"detail":"忙"})");
  EXPECT_EQ(server.get("/crash").status, 500);
  EXPECT_EQ(server.get("/crash").body, "Internal Server Error");
  EXPECT_EQ(server.get("/refuse/").status, 404);
  EXPECT_EQ(server.del("/refuse").status, 405);
  EXPECT_EQ(server.request("HEAD", "/refuse").headers.get("Allow"), "GET");
}

TEST(Request, ValidatesTypedFields) {
  const ScriptedServer server([](RouteGroup router) {
    router.post("/{id}", [](const Request& request) {
      const Fields body = request.json();
      return Json{request.param<int>("id"), request.query<int>("limit", {1, 100}), body.required<std::string>("name"),
                  body.optional<bool>("flag"), body.optional<std::vector<std::int64_t>>("ids")};
    });
  });
  EXPECT_EQ(server.post("/7?limit=5", R"({"name": "n", "flag": "no", "ids": ["1", 2.0]})"_j).json(),
            R"([7, 5, "n", false, [1, 2]])"_j);

  struct Case {
    std::string path, body, location, type;
  };
  for (const auto& [path, body, location, type] : std::vector<Case>{
           {"/x", R"({"name": ""})", R"(["path","id"])", "int_parsing"},
           {"/1?limit=0", R"({"name": ""})", R"(["query","limit"])", "greater_than_equal"},
           {"/1", "{}", R"(["body","name"])", "missing"},
           {"/1", R"({"name": 1})", R"(["body","name"])", "string_type"},
           {"/1", R"({"name": "", "ids": [1, 1.5]})", R"(["body","ids",1])", "int_from_float"},
           {"/1", "", R"(["body"])", "missing"},
           {"/1", "[]", R"(["body"])", "dict_type"},
           {"/1", "{\"name\": \"\xFF\"}", R"(["body"])", "json_invalid"},
           {"/1", std::string(100'000, '['), R"(["body"])", "json_invalid"},
       }) {
    const auto reply = server.send({.method = "POST", .url = path, .body = body});
    ASSERT_EQ(reply.status, 422) << location;
    const Json problem = reply.json()["detail"][0];
    EXPECT_EQ(json::compact(problem["loc"]), location);
    EXPECT_EQ(problem["type"], type);
  }
}

TEST(Form, ReadsBothEncodingsAndLargeUploads) {
  const ScriptedServer server([](RouteGroup router) { router.post("/", echo_form); });
  EXPECT_EQ(server.send_form("POST", "/", {{"tag", "a b+你"}, {"tag", ""}, {"count", ""}}).json(),
            R"({"tags": ["a b+你", ""], "count": null, "files": []})"_j);
  EXPECT_EQ(server
                .send_multipart("POST", "/",
                                {{"count", "3"},
                                 {"file", "\r\n--\r\n", "目录/a;b.txt"},
                                 {"file", "", R"(say \"hi\")"},
                                 {"file", std::string(101 << 20, 'x'), "big"}})
                .json(),
            R"({"tags": [], "count": 3, "files": [["目录/a;b.txt", 6], ["say \"hi\"", 0], ["big", 105906176]]})"_j);

  for (const char* body :
       {"", "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nunfinished", "--b\r\n\r\n\r\n--b--",
        "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n\xFF\r\n--b--"}) {
    const Headers headers = {{"content-type", "multipart/form-data; boundary=b"}};
    EXPECT_EQ(server.send({.method = "POST", .url = "/", .headers = headers, .body = body}).status, 400) << body;
  }
}

TEST(Server, SendsFilesAsDownloads) {
  const std::string content = random_bytes(700'000);
  const Path file = test::write_file(test::sandbox().root() / "a.PNG", content);
  const ScriptedServer server([&](RouteGroup router) {
    router.get("/", [&](const Request&) { return Response::file(file).as_download("图\r\n.png"); });
  });
  const auto reply = server.get("/");
  EXPECT_TRUE(reply.body == content);
  EXPECT_EQ(reply.headers.get("content-type"), "image/png");
  EXPECT_EQ(reply.headers.get("content-disposition"), "attachment; filename*=utf-8''%E5%9B%BE%0D%0A.png");
}

TEST(Server, RefusesMalformedHttpAndGoesOn) {
  const ScriptedServer server(
      [](RouteGroup router) { router.post("/", [](const Request& request) { return Response::text(request.body); }); });
  for (const auto& [request, status] : std::vector<std::pair<std::string, std::string>>{
           {"\x16\x03\x01 nonsense\r\n\r\n", "400"},
           {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
           {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
           {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "413"},
           {"POST / HTTP/1.1\r\nX: " + std::string(100'000, 'x') + "\r\n\r\n", "431"},
       }) {
    test::TcpConnection connection(server.port());
    connection.send(request);
    EXPECT_THAT(connection.receive(), StartsWith("HTTP/1.1 " + status));
  }

  test::TcpConnection connection(server.port());
  connection.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_THAT(connection.receive_through("\r\n\r\n"), StartsWith("HTTP/1.1 100"));
  connection.send("3\r\none\r\n0\r\n\r\nPOST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\ntwo");
  EXPECT_THAT(connection.receive(), testing::ContainsRegex("\r\noneHTTP/1.1 200.*\r\ntwo$"));
}

TEST(Server, BlockedHandlersDelayNobodyAndAreAnsweredAtTheStop) {
  std::atomic<int> blocked = 0;
  ScriptedServer server([&](RouteGroup router) {
    router.get("/quick", named("quick"));
    router.get("/slow", [&](const Request& request) {
      ++blocked;
      sleep_for(1h, request.stop);
      return Response::text("released");
    });
  });
  std::list<test::TcpConnection> clients;
  for (int i = 0; i < 200; ++i) clients.emplace_back(server.port()).send("GET /slow HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(test::eventually([&] { return blocked == 200; }));

  EXPECT_EQ(server.get("/quick").body, "quick");

  server.stop();
  EXPECT_THAT(clients.front().receive(), EndsWith("released"));
}

TEST(WebSocket, KeepsOrderAndSaysWhyItCloses) {
  ScriptedServer server([](RouteGroup router) { router.websocket("/ws/{id}", echo_frames); });
  EXPECT_THAT([&] { server.connect("/elsewhere"); }, testing::ThrowsMessage<std::runtime_error>(HasSubstr("403")));

  auto client = server.connect("/ws/1");
  const std::string large(3 << 20, 'x');
  client.send_text(large);
  for (int i = 0; i < 500; ++i) client.send(i);
  client.send_text("bye");
  EXPECT_TRUE(client.receive_text() == large);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(client.receive(), i);
  EXPECT_EQ(client.receive_text(), "bye");
  EXPECT_EQ(client.wait_for_close(), 4004);

  for (const auto& [frame, code] : {std::pair{"throw", 1011}, {"\xFF", 1007}}) {
    auto failing = server.connect("/ws/2");
    failing.send_text(frame);
    EXPECT_EQ(failing.wait_for_close(), code);
  }

  auto idle = server.connect("/ws/3");
  idle.send(1);
  idle.receive();
  server.stop();
  EXPECT_EQ(idle.wait_for_close(), 1001);
}

TEST(WebSocket, AClientThatStopsReadingIsDroppedAndTheHandleStaysSafe) {
  SocketPtr kept;
  std::atomic<bool> dropped = false;
  ScriptedServer server([&](RouteGroup router) {
    router.websocket("/", [&](const Request&, const SocketPtr& socket) {
      kept = socket;
      while (socket->send_text(std::string(8 << 20, 'x'))) {
      }
      dropped = true;
    });
  });
  const auto client = server.connect("/");
  ASSERT_TRUE(test::eventually([&] { return dropped.load(); }));
  server.stop();
  EXPECT_FALSE(kept->send("too late"));
}

}  // namespace
}  // namespace quorvin::http
