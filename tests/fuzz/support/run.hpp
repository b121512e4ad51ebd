#pragma once
// Runs one coroutine of a fuzz target to its end. The memory stream never
// waits, so the context returns as soon as the coroutine does; an exception
// out of it ends the process, which libFuzzer reports as a crash.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>

namespace tiwo::fuzz {

// body is a callable returning asio::awaitable<void>; it must outlive the run,
// so callers pass a named lambda.
template <class Body>
void run(Body& body) {
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    finished = true;
  });
  io.run();
  if (!finished) std::abort();  // the coroutine waited on something that never came
}

}  // namespace tiwo::fuzz
