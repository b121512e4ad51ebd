// Interruptions in a child process (death tests): the staging file goes, the
// output stays, and the process ends by the signal that interrupted it.

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace tiwo::platform {
namespace {

namespace fs = std::filesystem;

class interrupt_posix : public testing::Test {
 protected:
  void SetUp() override {
    // The child runs the test again from its start in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto& c : name)
      if (c == '/') c = '-';
    dir_ = fs::temp_directory_path() / ("tiwo-interrupt-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    part_ = (dir_ / "out.bin.part").string();
    out_ = (dir_ / "out.bin").string();
    std::ofstream(out_) << "old";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // In the child: a staging file mid-body.
  staging_file staging() const {
    auto file = staging_file::create(part_);
    if (!file || file->write("body", 4)) std::_Exit(99);
    return std::move(file).value();
  }

  fs::path dir_;
  std::string part_, out_;
};

class interrupted_by : public interrupt_posix, public testing::WithParamInterface<int> {};

TEST_P(interrupted_by, a_signal_removes_the_staging_file_and_ends_the_process_by_it) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        install_interrupt_handling();
        auto file = staging();
        raise(sig);
        std::_Exit(0);
      },
      testing::KilledBySignal(sig), "");
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(content(out_), "old");
}

INSTANTIATE_TEST_SUITE_P(interrupt_posix, interrupted_by, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& sig) { return std::string(sigabbrev_np(sig.param)); });

// A name lookup runs on a thread of its own; a signal it receives is handled
// like any other.
TEST_F(interrupt_posix, a_signal_to_another_thread_is_handled_alike) {
  EXPECT_EXIT(
      {
        install_interrupt_handling();
        auto file = staging();
        std::thread([] { pthread_kill(pthread_self(), SIGTERM); }).join();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(fs::exists(part_));
}

// A signal that arrives during the move waits for it: the new output stays,
// and the process still ends by the signal.
TEST_F(interrupt_posix, a_signal_during_the_move_takes_effect_after_it) {
  EXPECT_EXIT(
      {
        install_interrupt_handling();
        auto file = staging();
        if (file.finish()) std::_Exit(98);
        const interrupt_hold hold;
        raise(SIGINT);
        if (file.commit(out_)) std::_Exit(97);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(content(out_), "body");
  EXPECT_FALSE(fs::exists(part_));
}

// nohup, or a background job: the parent's choice stands.
TEST_F(interrupt_posix, a_signal_the_parent_ignores_stays_ignored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        install_interrupt_handling();
        auto file = staging();
        raise(SIGHUP);
        if (file.finish() || file.commit(out_)) std::_Exit(98);
        std::_Exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(content(out_), "body");
}

}  // namespace
}  // namespace tiwo::platform
