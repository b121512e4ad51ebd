#pragma once
// Judging the server's certificate chain: the trust store, the host name,
// and the kinds of server key the program accepts. Whatever the reason, a
// failed check ends the handshake with a bad_certificate alert; the reason
// itself is kept for the error text.

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tiwo::net {
class timekeeper;
}

namespace tiwo::tls {

// Installs the chain check on a client context.
void use_chain_check(SSL_CTX* ctx);

// The keeper of the handshake's limit on ssl, which the chain check asks what
// is left: the system's verifier may fetch missing issuers over the network
// within that. None: no limit. The keeper must outlive the handshake.
void set_chain_check_time(SSL* ssl, const net::timekeeper* keeper);

// Why the chain check failed on ssl, or an empty text when it did not fail.
std::string chain_check_failure(const SSL* ssl);

// Whether the chain check failed because no time was left for it.
bool chain_check_ran_out_of_time(const SSL* ssl);

}  // namespace tiwo::tls
