// Only the top frame of an app page reaches the dispatcher; navigation elsewhere, new windows
// and remote loads are refused; the app's responses carry a strict content security policy.
#include "base/log.h"
#include "log_capture.h"
#include "platform/page_bridge.h"
#include "shell_world.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

namespace parlivo::test {
namespace {

// A local HTTP port that counts the requests it gets and answers each with a page that tries the
// bridge. A connection that sends nothing is no request: WebKit may open one ahead of a load it
// then refuses.
class LocalWebServer {
 public:
  LocalWebServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LocalWebServer() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() {
    while (true) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return count_;
      // A request is sent as soon as the connection stands; one still silent after a while
      // was opened ahead of a load that never came.
      pollfd readable{client, POLLIN, 0};
      char first = 0;
      if (poll(&readable, 1, 2000) == 1 && recv(client, &first, 1, MSG_DONTWAIT) == 1) {
        ++count_;
        const std::string page =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<script>window.webkit.messageHandlers.parlivo.postMessage("
            "JSON.stringify({token: 'x', id: 1, command: 'quit_app'}));</script>";
        (void)!write(client, page.data(), page.size());
      }
      close(client);
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int count_ = 0;
};

bool logged(const LogCapture& log, const std::string& part) {
  for (const auto& line : log.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST(PageOrigin, MessagesWithoutThePagesTokenAreRefused) {
  struct Case {
    std::string message;
    bool accepted;
  };
  const std::string token = platform::make_bridge_token();
  const Case cases[] = {
      {R"({"token":")" + token + R"(","id":1,"command":"get_config","args":{}})", true},
      {R"({"token":")" + token + R"(","id":2,"command":"get_config"})", true},
      {R"({"token":"guess","id":1,"command":"get_config","args":{}})", false},
      {R"({"id":1,"command":"get_config","args":{}})", false},
      {R"({"token":")" + token + R"(","id":-1,"command":"get_config"})", false},
      {R"({"token":")" + token + R"(","id":1,"command":7})", false},
      {R"({"token":")" + token + R"(","id":1,"id":2,"command":"get_config"})", false},
      {R"({"token":")" + token + R"(","id":1,"command":"get_config","args":{},"args":{}})", false},
      {"\"get_config\"", false},
      {"{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::read_page_message(c.message, token).has_value(), c.accepted) << c.message;
  EXPECT_NE(platform::make_bridge_token(), token);

  EXPECT_TRUE(platform::is_app_uri("parlivo://localhost/settings.html"));
  for (const char* other : {"http://127.0.0.1/settings.html", "parlivo://elsewhere/settings.html", "parlivo:settings.html",
                            "about:blank", "file:///work/ui/settings.html", "parlivo://localhost.evil/x"})
    EXPECT_FALSE(platform::is_app_uri(other)) << other;
}

constexpr const char* FRAME_PAGE = R"(<!doctype html><meta charset="utf-8"><title>frames</title>
<iframe id="same" src="frame.html"></iframe>
<iframe id="sandboxed" sandbox="allow-scripts" src="frame.html"></iframe>)";

// Each frame posts to the channel itself: with no token, a guessed one, and as an object; each
// a well-formed request that would end the process if it were accepted.
constexpr const char* FRAME_INSIDE = R"(<!doctype html><meta charset="utf-8"><script>
window.apiType = typeof window.parlivo;
const channel = window.webkit.messageHandlers.parlivo;
channel.postMessage(JSON.stringify({id: 1, command: 'quit_app'}));
channel.postMessage(JSON.stringify({token: 'guess', id: 2, command: 'quit_app'}));
channel.postMessage({token: 'guess', id: 3, command: 'quit_app'});
</script>)";

TEST(PageOrigin, FramesGetNoApiAndTheirDirectMessagesAreRefused) {
  LogCapture log(log::core());
  ShellWorld::Options options;
  // Frames and inline scripts allowed here, so the bridge's own refusal is what the test sees.
  options.content_security_policy = "default-src 'self'; frame-src 'self'; script-src 'self' 'unsafe-inline'";
  options.pages = {{"/frames.html", FRAME_PAGE}, {"/frame.html", FRAME_INSIDE}};
  ShellWorld world(options);
  world.open_page("frames", "frames.html");
  ASSERT_TRUE(world.wait_page_ready("frames"));
  auto refusals = [&] {
    size_t refused = 0;
    for (const auto& line : log.lines())
      if (line.find("pedido de comando recusado") != std::string::npos) ++refused;
    return refused;
  };
  ASSERT_TRUE(world.pump_until([&] { return refusals() >= 6; }))
      << refusals() << " refused; the frames: "
      << world.run_js("frames",
                      "return [...document.querySelectorAll('iframe')].map(f => f.id + ' ' + (f.contentDocument ? "
                      "f.contentDocument.readyState + ' ' + f.contentDocument.documentElement.outerHTML.length + ' ' + "
                      "f.contentWindow.apiType : 'opaque'));")
             .json;
  EXPECT_EQ(world.run_js("frames", "return document.getElementById('same').contentWindow.apiType;").json, "\"undefined\"");
  // The top frame's own API still works after all that.
  EXPECT_TRUE(world.invoke("frames", "get_inference_backend").ok);
}

TEST(PageOrigin, TheTopFrameBypassingItsApiIsRefusedToo) {
  LogCapture log(log::core());
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  ASSERT_TRUE(world.run_js("overlay",
                           "window.webkit.messageHandlers.parlivo.postMessage(JSON.stringify({id: 1, command: 'quit_app'}));"
                           "return true;")
                  .ok);
  ASSERT_TRUE(world.pump_until([&] { return logged(log, "pedido de comando recusado"); }));
}

TEST(Navigation, OtherSchemesNewWindowsAndRemoteLoadsAreRefused) {
  LogCapture log(log::core());
  LocalWebServer server;
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  WebKitWebView* view = world.shell->web_view("overlay");

  // Page scripts asking for other schemes (WebKit itself stops some before the shell is asked),
  // then the shell itself asked for an http page.
  for (const std::string& target : std::vector<std::string>{"file:///etc/hostname", "data:text/html,<p>x</p>", "about:blank", server.url()})
    ASSERT_TRUE(world.run_js("overlay", "location.href = " + nlohmann::json(target).dump() + "; return true;").ok) << target;
  ASSERT_TRUE(world.pump_until([&] { return logged(log, "navegação recusada para " + server.url()); }));
  webkit_web_view_load_uri(view, server.url().c_str());
  ASSERT_TRUE(world.pump_until([&] { return !webkit_web_view_is_loading(view); }));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "parlivo://localhost/overlay.html");
  EXPECT_EQ(world.run_js("overlay", "return typeof window.parlivo;").json, "\"object\"");

  EXPECT_EQ(world.run_js("overlay", "return window.open(" + nlohmann::json(server.url()).dump() + ") === null;").json, "true");
  EXPECT_FALSE(world.shell->window_exists(""));

  // Remote images and fetches are refused by the policy; so are inline scripts.
  ASSERT_TRUE(world.run_js("overlay",
                           "const img = document.createElement('img'); img.src = " + nlohmann::json(server.url() + "x.png").dump() +
                               "; document.body.append(img); return true;")
                  .ok);
  auto fetched = world.run_js("overlay", "try { await fetch('overlay.css'); return 'fetched'; } catch (e) { return 'refused'; }");
  EXPECT_EQ(fetched.json, "\"refused\"");
  auto inline_script = world.run_js("overlay",
                                    "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
                                    "document.body.append(s); return window.inlineRan === true;");
  EXPECT_EQ(inline_script.json, "false");
  world.pump();
  EXPECT_EQ(server.requests(), 0);
  // Dropped files would navigate the view: it is no drop target.
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view)), nullptr);
}

}  // namespace
}  // namespace parlivo::test
