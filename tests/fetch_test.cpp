// One attempt under time limits shortened through the profile, which the
// tests of the built program cannot wait for: a head that never comes, and a
// body slower than the head limit.

#include "fetch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scripted_resolver.hpp"
#include "support/scripted_server.hpp"

namespace tiwo::test {
namespace {

namespace fs = std::filesystem;

class FetchTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique per run: the release and sanitizer builds may run side by side.
    std::string pattern = (fs::temp_directory_path() / "tiwo-fetch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    p_.response_head_timeout = 300ms;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  profile p_;
  scripted_resolver names_;
};

TEST_F(FetchTiming, HeadThatNeverComesFailsAndTouchesNothing) {
  scripted_server server(script{read_request(), hold()});
  const fs::path out = dir_ / "out.bin";
  std::ofstream(out) << "old";
  const auto failed = fetch(server.url("/f"), out.string(), p_, net::proxy_settings{}, names_);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text.rfind("Get \"" + server.url("/f") + "\": ", 0), 0u) << failed->text;
  EXPECT_EQ(contents(out), "old");
  EXPECT_FALSE(fs::exists(dir_ / "out.bin.part"));
}

TEST_F(FetchTiming, BodySlowerThanTheHeadLimitIsStoredWhole) {
  scripted_server server(script{read_request(), send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst"),
                                pause(700ms), send("-last")});
  const fs::path out = dir_ / "out.bin";
  EXPECT_FALSE(fetch(server.url("/f"), out.string(), p_, net::proxy_settings{}, names_));
  EXPECT_EQ(contents(out), "first-last");
}

}  // namespace
}  // namespace tiwo::test
