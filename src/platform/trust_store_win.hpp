#pragma once
// The Windows chain engine's verdict on a server's certificates. Kept apart
// from the OpenSSL side: the system's certificate header defines macros that
// clash with OpenSSL's names.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tiwo::platform {

enum class chain_verdict { trusted, untrusted_root, partial_chain, expired, wrong_host, wrong_usage, bad_signature, rejected };

// der: the leaf first, then the certificates the server sent with it.
// server_name: the host name or the IP address the connection was made to
// (UTF-8, ASCII form). time_left: what remains of the handshake's limit,
// which bounds the engine's fetches of missing issuers over the network.
chain_verdict check_with_system(const std::vector<std::string>& der, std::string_view server_name,
                                std::chrono::milliseconds time_left);

// The engine's time limit for fetching missing issuers: what is left, in
// milliseconds, at least one (none would mean the engine's own default).
unsigned long url_retrieval_timeout(std::chrono::milliseconds time_left);

}  // namespace tiwo::platform
