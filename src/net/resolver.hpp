#pragma once
// Name resolution. The dialer takes a resolver so that tests can script the
// answers; the system resolver asks the operating system for both families.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>
#include <vector>

#include "error.hpp"
#include "net/timekeeper.hpp"

namespace tiwo::net {

using address_list = std::vector<asio::ip::address>;

// The cause of a lookup that ran out of time.
error lookup_timed_out(const std::string& host);

class resolver {
 public:
  virtual ~resolver() = default;
  // The host's addresses in the resolver's order, or an error cause. A
  // resolution still running when the clock's limit passes is abandoned and
  // fails as lookup_timed_out(host) says.
  virtual asio::awaitable<result<address_list>> resolve(std::string host, timekeeper& keeper) = 0;
};

// The operating system's resolver. Each lookup runs on a thread of its own,
// which is left behind, not waited for, when the limit passes first or the
// attempt ends.
class system_resolver final : public resolver {
 public:
  // The blocking lookup run on that thread: the system's, or a test's.
  using blocking_lookup = std::function<result<address_list>(const std::string& host)>;
  system_resolver();
  explicit system_resolver(blocking_lookup lookup) : lookup_(std::move(lookup)) {}

  asio::awaitable<result<address_list>> resolve(std::string host, timekeeper& keeper) override;

 private:
  blocking_lookup lookup_;
};

}  // namespace tiwo::net
