#pragma once
// Certificates made with the openssl command line at test time, and
// `openssl s_server` on a loopback port. Nothing is kept after the test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tiwo::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Key kinds as `openssl genpkey` options.
namespace key_kind {
inline const std::string p256 = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
inline const std::string ed25519 = "-algorithm ED25519";
inline const std::string ed448 = "-algorithm ED448";
inline std::string rsa(int bits) {
  // Large moduli from five primes: the same public key for the client, a
  // fraction of the time to make.
  std::string opts = "-algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits);
  if (bits > 4096) opts += " -pkeyopt rsa_keygen_primes:5";
  return opts;
}
}  // namespace key_kind

// A test certificate authority in a temporary directory, signing with
// `openssl ca` so that validity dates can lie in the past or the future.
class test_pki {
 public:
  struct identity {
    fs::path cert;   // the leaf, followed by whatever chain the server should send
    fs::path key;
  };

  explicit test_pki(const std::string& label) {
    dir_ = fs::temp_directory_path() / ("tiwo_" + label + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    write_text(dir_ / "db" / "index", "");
    write_text(dir_ / "db" / "serial", "1000\n");
    write_text(dir_ / "ca.cnf",
               "[ca]\ndefault_ca = tca\n[tca]\ndatabase = db/index\nnew_certs_dir = db\nserial = db/serial\n"
               "default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n");
    write_text(dir_ / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    ok_ = make_root("ca", "tiwo test CA");
  }
  test_pki(const test_pki&) = delete;
  test_pki& operator=(const test_pki&) = delete;
  ~test_pki() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool ok() const { return ok_; }
  const fs::path& dir() const { return dir_; }
  fs::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }

  // A self-signed authority; dates as `openssl ca` takes them (YYYYMMDDHHMMSSZ),
  // empty for "valid now".
  bool make_root(const std::string& name, const std::string& cn, const std::string& start = {},
                 const std::string& end = {}) {
    return make_key_and_request(name, key_kind::p256, cn) &&
           sign(name, name, "-selfsign", start, end, dir_ / "ca.ext");
  }

  // An authority's certificate for the same key and name, issued by another.
  bool cross_sign(const std::string& name, const std::string& issuer, const std::string& out) {
    return sign(name, issuer, "", {}, {}, dir_ / "ca.ext", out);
  }

  // A server certificate issued by issuer, with chain appended in this order.
  identity issue(const std::string& name, const std::string& key, const std::string& san,
                 const std::string& issuer = "ca", const std::string& start = {}, const std::string& end = {},
                 std::initializer_list<std::string> chain = {}) {
    const fs::path ext = dir_ / (name + ".ext");
    write_text(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const bool made = make_key_and_request(name, key, "tiwo test server") && sign(name, issuer, "", start, end, ext);
    EXPECT_TRUE(made) << "could not issue " << name << "; see " << (dir_ / "openssl.log");
    std::string full = read_text(cert(name));
    for (const auto& c : chain) full += read_text(cert(c));
    const fs::path served = dir_ / (name + ".chain.pem");
    write_text(served, full);
    return {served, dir_ / (name + ".key")};
  }

  // A trust file holding the named authorities.
  fs::path trust(std::initializer_list<std::string> names) const {
    std::string all;
    std::string file;
    for (const auto& n : names) {
      all += read_text(cert(n));
      file += n + "+";
    }
    const fs::path p = dir_ / (file + "trust.pem");
    write_text(p, all);
    return p;
  }

 private:
  bool run(const std::string& args) const {
    const std::string cmd = "cd '" + dir_.string() + "' && openssl " + args + " >>openssl.log 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  bool make_key_and_request(const std::string& name, const std::string& key, const std::string& cn) const {
    return run("genpkey " + key + " -out " + name + ".key") &&
           run("req -new -key " + name + ".key -subj '/CN=" + cn + "' -out " + name + ".csr");
  }

  bool sign(const std::string& name, const std::string& issuer, const std::string& extra, const std::string& start,
            const std::string& end, const fs::path& ext, std::string out = {}) const {
    if (out.empty()) out = name;
    std::string args = "ca -batch -notext -config ca.cnf -keyfile " + issuer + ".key -in " + name + ".csr -out " +
                       out + ".pem -extfile '" + ext.string() + "' " + extra;
    if (extra.empty()) args += " -cert " + issuer + ".pem";
    args += start.empty() ? std::string(" -days 2") : " -startdate " + start + " -enddate " + end;
    return run(args);
  }

  fs::path dir_;
  bool ok_ = false;
};

// `openssl s_server` on 127.0.0.1, its output (with -msg, every message it
// sends and receives) kept in a log file.
class s_server {
 public:
  s_server(const fs::path& dir, const std::vector<std::string>& args) : log_(dir / "s_server.log") {
    // s_server takes no port 0: ask the kernel for a free one, and try again
    // when another process takes it first.
    for (int tries = 0; tries < 5 && !ready_; ++tries) {
      stop();
      port_ = free_port();
      log_ = dir / ("s_server." + std::to_string(port_) + ".log");
      start(args);
      ready_ = pid_ > 0 && wait_for_accept();
    }
  }
  s_server(const s_server&) = delete;
  s_server& operator=(const s_server&) = delete;
  ~s_server() { stop(); }

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string log() const { return read_text(log_); }

 private:
  void start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  static uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }

  // s_server prints ACCEPT once it listens; it exits when the port is taken.
  bool wait_for_accept() {
    for (int i = 0; i < 300; ++i) {
      if (log().find("ACCEPT") != std::string::npos) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path log_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Accepts one client on listener, its reads limited to 30 s; -1 when none
// came within 30 s. The limits guard against a client that never comes or
// never speaks; they measure nothing.
inline int accept_one(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 30000) != 1) return -1;
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return -1;
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Points the client's trust store at a test file for as long as it lives.
class trust_file {
 public:
  explicit trust_file(const fs::path& p) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", p.c_str(), 1);
  }
  trust_file(const trust_file&) = delete;
  trust_file& operator=(const trust_file&) = delete;
  ~trust_file() {
    if (old_) ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace tiwo::test
