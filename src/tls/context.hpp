#pragma once
// The TLS client context: the one place where the program's TLS settings
// are made. Every https connection and https proxy uses it.

#include <memory>

#include "error.hpp"
#include "profile.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace tiwo::tls {

struct context_deleter {
  void operator()(SSL_CTX* ctx) const;
};
using context = std::unique_ptr<SSL_CTX, context_deleter>;

// Builds the client context: versions, groups, suites, verification against
// the system's trust store.
result<context> make_client_context(const profile& p = profile{});

// The text of the newest OpenSSL error, or fallback when there is none.
std::string last_openssl_error(const char* fallback);

}  // namespace tiwo::tls
