#include "fetch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>

#include "http/client.hpp"
#include "platform/files.hpp"

namespace tiwo {

namespace {

namespace asio = boost::asio;

// Streams the body into the staging file, finishes it, judges it, and moves
// it onto the output path. The staging file removes itself on every path that
// does not end in the move; only a failed move leaves it, with the whole body.
asio::awaitable<outcome> store(http::response& r, const std::string& out, const profile& p) {
  const std::string staging = out + std::string(p.staging_suffix);
  auto file = platform::staging_file::create(staging);
  if (!file) co_return error("open " + staging + ": " + file.err().text);

  // Not zeroed: a small body touches a page or two, not the whole buffer.
  const auto buffer = std::make_unique_for_overwrite<char[]>(p.body_buffer_size);
  std::int64_t written = 0;
  for (;;) {
    auto got = co_await r.body->read(asio::buffer(buffer.get(), p.body_buffer_size));
    // A file that will not be kept is closed and removed unsynced.
    if (got.failure) co_return std::move(got.failure);
    if (got.end) break;
    if (auto failed = file->write(buffer.get(), got.size)) co_return error("write " + staging + ": " + *failed);
    written += static_cast<std::int64_t>(got.size);
  }
  // On the disk before it is judged.
  if (auto failed = file->finish()) co_return error("close " + staging + ": " + *failed);
  if (r.content_length > 0 && written != r.content_length)
    co_return error("size " + std::to_string(written) + " != " + std::to_string(r.content_length));
  if (auto failed = file->commit(out)) co_return error("rename " + staging + " " + out + ": " + *failed);
  co_return std::nullopt;
}

asio::awaitable<outcome> attempt(const std::string& url, const std::string& out, const profile& p,
                                 const net::proxy_settings& proxies, net::resolver& names) {
  http::client client(p, names, proxies);
  auto answer = co_await client.get(url);
  if (!answer) co_return std::move(answer).err();
  http::response& r = answer.value();
  // Anything but 200 fails; the body is not read and no file is touched.
  if (r.head.status != 200) co_return error("HTTP " + std::to_string(r.head.status));
  co_return co_await store(r, out, p);
}

}  // namespace

outcome fetch(const std::string& url, const std::string& out, const profile& p,
              const net::proxy_settings& proxies, net::resolver& names) {
  try {
    asio::io_context io(1);
    outcome result = error("attempt did not finish");
    asio::co_spawn(io, attempt(url, out, p, proxies, names), [&](std::exception_ptr e, outcome o) {
      result = e ? outcome(error("internal error")) : std::move(o);
      // Lookups and connection tries left behind are abandoned with the attempt.
      io.stop();
    });
    io.run();
    return result;
  } catch (const std::exception& e) {
    return error(std::string("internal error: ") + e.what());
  }
}

outcome fetch(const std::string& url, const std::string& out, const profile& p) {
  net::system_resolver names;
  return fetch(url, out, p, net::environment_proxy_settings(), names);
}

}  // namespace tiwo
