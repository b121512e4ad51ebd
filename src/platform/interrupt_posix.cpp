#include "platform/interrupt.hpp"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace tiwo::platform {

namespace {

// SIGHUP is the terminal going away, as closing the console window is on Windows.
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Written only on the handling thread while interruptions are held off there,
// read only by the handler on that thread: it never sees half a path.
char staging_path[PATH_MAX];

pthread_t handling_thread;

int hold_depth = 0;
sigset_t mask_before_hold;

sigset_t interruption_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : interruptions) sigaddset(&set, sig);
  return set;
}

// Async-signal-safe: system calls and the preallocated path only.
void on_interruption(int sig) {
  // Every interruption is handled on one thread, so that holding them off
  // there holds them off for the whole process (a name lookup runs on a
  // thread of its own and may receive one).
  if (!pthread_equal(pthread_self(), handling_thread)) {
    pthread_kill(handling_thread, sig);
    return;
  }
  if (staging_path[0] != '\0') ::unlink(staging_path);

  // The parent sees the process end by this very signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void install_interrupt_handling() {
  handling_thread = pthread_self();
  struct sigaction handling {};
  handling.sa_handler = on_interruption;
  // A second interruption waits for the first one's handler, which ends the process.
  handling.sa_mask = interruption_set();
  handling.sa_flags = SA_RESTART;
  for (const int sig : interruptions) {
    struct sigaction before {};
    sigaction(sig, nullptr, &before);
    // Ignored by the parent (nohup, a background job): the user asked for that.
    if (before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &handling, nullptr);
  }
}

interrupt_hold::interrupt_hold() {
  if (hold_depth++ > 0) return;
  const sigset_t set = interruption_set();
  pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
}

interrupt_hold::~interrupt_hold() {
  if (--hold_depth > 0) return;
  pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void remove_on_interrupt(const std::string& path) {
  const interrupt_hold hold;
  // Longer paths fail to open before they are registered.
  if (path.size() >= sizeof staging_path) {
    staging_path[0] = '\0';
    return;
  }
  std::memcpy(staging_path, path.c_str(), path.size() + 1);
}

void keep_on_interrupt() {
  const interrupt_hold hold;
  staging_path[0] = '\0';
}

}  // namespace tiwo::platform
