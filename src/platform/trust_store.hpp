#pragma once
// Who judges the server's certificate chain. Linux has no chain engine of its
// own: OpenSSL's verifier judges the chain against the system's trust anchors
// in OpenSSL's default locations. Windows has one: it takes the certificates
// and the server's name, reads the system's store itself and gives a verdict.
// Nothing here knows OpenSSL: tls/system_verdict.* turns the verdict into its terms.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tiwo::platform {

// Whether the system judges chains with its own chain engine
// (check_with_system) rather than leaving them to OpenSSL's verifier.
bool has_chain_engine();

// Readies the chain engine for check_with_system: on Windows the system's
// certificate library is loaded, from the system folder, the first time.
// Why it cannot be had, naming the library; nothing once it is ready, and
// nothing where there is no chain engine.
outcome start_chain_engine();

enum class chain_verdict { trusted, untrusted_root, partial_chain, expired, wrong_host, wrong_usage, bad_signature, rejected };

// The chain engine's verdict on a server's certificates for TLS server
// authentication at the current time, without revocation. der: the leaf
// first, then the certificates the server sent with it. server_name: the host
// name (UTF-8, ASCII form) the leaf must carry, or empty when the connection
// was made to an IP address (the caller matches those). time_left: what
// remains of the handshake's limit, which bounds the engine's fetches of
// missing issuers over the network. Called only where has_chain_engine(),
// once start_chain_engine() has succeeded.
chain_verdict check_with_system(const std::vector<std::string>& der, std::string_view server_name,
                                std::chrono::milliseconds time_left);

}  // namespace tiwo::platform
