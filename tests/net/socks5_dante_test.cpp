// The SOCKS5 handshake against a real SOCKS server (danted) on loopback, with
// and without user/password authentication. danted runs in user, mount and
// PID namespaces of its own, where a throwaway account is bind-mounted over the
// password files, so nothing on the machine changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "net/scripted_peer.hpp"
#include "net/socks5.hpp"
#include "support/destination.hpp"

extern char** environ;

namespace {

using namespace tiwo::test;
namespace fs = std::filesystem;

constexpr const char* danted_path = "/usr/sbin/danted";
constexpr const char* user = "tiwo-socks";
constexpr const char* password = "s3cret:pass";

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

// One danted process on 127.0.0.1, requiring user/password or no authentication.
class dante {
 public:
  explicit dante(bool with_password) {
    char dir_template[] = "/tmp/tiwo-dante-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;

    // The account danted checks: a crypt(3) hash of the password, made by openssl.
    std::string hash_cmd = "openssl passwd -6 -salt tiwosalt '" + std::string(password) + "' > " +
                           (dir_ / "hash").string() + " 2>/dev/null";
    if (std::system(hash_cmd.c_str()) != 0) return;
    std::string hash = slurp(dir_ / "hash");
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    std::ofstream(dir_ / "passwd") << slurp("/etc/passwd") << user << ":x:0:0::/:/bin/false\n";
    std::ofstream(dir_ / "shadow") << user << ":" << hash << ":19000:0:99999:7:::\n";

    // A port picked just before is taken by someone else only rarely; try again then.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      std::uint16_t port = free_port();
      std::ofstream(dir_ / "danted.conf")
          << "logoutput: " << (dir_ / "danted.log").string() << "\n"
          << "internal: 127.0.0.1 port = " << port << "\n"
          << "external: 127.0.0.1\n"
          << "clientmethod: none\n"
          << "socksmethod: " << (with_password ? "username" : "none") << "\n"
          << "user.privileged: root\nuser.unprivileged: root\n"
          << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
          << "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: connect }\n";
      if (start(port)) port_ = port;
    }
  }

  ~dante() {
    stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  dante(const dante&) = delete;
  dante& operator=(const dante&) = delete;

  // 0 when danted could not be started here.
  std::uint16_t port() const { return port_; }
  std::string log() const { return slurp(dir_ / "danted.log") + slurp(dir_ / "danted.out"); }

 private:
  bool start(std::uint16_t port) {
    const std::string script = "mount --bind " + (dir_ / "passwd").string() + " /etc/passwd && mount --bind " +
                               (dir_ / "shadow").string() + " /etc/shadow && exec " + danted_path + " -f " +
                               (dir_ / "danted.conf").string() + " -N 1";
    const std::string out = (dir_ / "danted.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // In a PID namespace of its own, danted's helper processes end and are
    // reaped with it. A process group of its own lets stop() reach danted
    // itself: unshare ignores SIGTERM while it waits for its child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"unshare", "--map-root-user", "--mount", "--pid", "--fork", "--kill-child",
                          "sh", "-c", script.c_str(), nullptr};
    int rc = posix_spawnp(&pid_, "unshare", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // Up when it accepts; given up when it exits or after a generous wait.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (accepts(port)) return true;
      usleep(50 * 1000);
    }
    stop();
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    // The group made for this server at its start; SIGKILL if it lingers.
    kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Connects through the proxy to an echo peer on 127.0.0.1 (named as target),
// and checks that bytes make the round trip once the handshake succeeded.
tiwo::outcome through(const dante& proxy, const std::string& target, const std::optional<std::string>& name,
                      const std::optional<std::string>& secret) {
  asio::io_context io;
  scripted_peer echo(io, {{"ping", "pong"}});
  tiwo::outcome result;
  std::string answer;
  auto body = [&](tiwo::net::stream& s) -> asio::awaitable<void> {
    result = co_await tiwo::net::socks5_handshake(s, tiwo::test::raw_destination(target, echo.port()),
                                                  tiwo::test::login(name, secret));
    if (result) {
      echo.stop_listening();
      co_return;
    }
    auto [ec, n] = co_await s.write(asio::buffer(std::string_view("ping")));
    EXPECT_FALSE(ec);
    answer = co_await read_n(s, 4);
  };
  run_client(io, proxy.port(), body);
  if (!result) {
    EXPECT_EQ(answer, "pong");
  }
  return result;
}

#define REQUIRE_DANTE(d)                                     \
  do {                                                       \
    if (access(danted_path, X_OK) != 0) {                    \
      GTEST_SKIP() << "danted not installed";                \
    }                                                        \
    if ((d).port() == 0) {                                   \
      GTEST_SKIP() << "danted did not start: " << (d).log(); \
    }                                                        \
  } while (false)

TEST(socks5_dante, connects_without_authentication) {
  dante proxy(false);
  REQUIRE_DANTE(proxy);
  for (const char* target : {"127.0.0.1", "localhost"}) {
    auto e = through(proxy, target, std::nullopt, std::nullopt);
    EXPECT_FALSE(e) << target << ": " << e->text;
  }
  // A server that wants no authentication turns down user/password.
  auto e = through(proxy, "127.0.0.1", user, password);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "SOCKS5 proxy: user/password authentication not accepted");
}

TEST(socks5_dante, authenticates_with_user_and_password) {
  dante proxy(true);
  REQUIRE_DANTE(proxy);
  auto e = through(proxy, "127.0.0.1", user, password);
  EXPECT_FALSE(e) << e->text << "\n" << proxy.log();

  e = through(proxy, "127.0.0.1", user, "wrong");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "SOCKS5 proxy: authentication failed");

  e = through(proxy, "127.0.0.1", std::nullopt, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "SOCKS5 proxy: proxy requires authentication");
}

TEST(socks5_dante, reports_a_refused_target) {
  dante proxy(false);
  REQUIRE_DANTE(proxy);
  asio::io_context io;
  const std::uint16_t closed_port = free_port();  // nothing listens there any more
  tiwo::outcome result;
  auto body = [&](tiwo::net::stream& s) -> asio::awaitable<void> {
    result = co_await tiwo::net::socks5_handshake(s, tiwo::test::raw_destination("127.0.0.1", closed_port), std::nullopt);
  };
  run_client(io, proxy.port(), body);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "SOCKS5 proxy: connection refused");
}

}  // namespace
