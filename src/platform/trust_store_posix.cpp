#include "platform/trust_store.hpp"

namespace tiwo::platform {

bool has_chain_engine() { return false; }

outcome start_chain_engine() { return std::nullopt; }

// Never called: OpenSSL's verifier judges every chain here.
chain_verdict check_with_system(const std::vector<std::string>& /*der*/, std::string_view /*server_name*/,
                                std::chrono::milliseconds /*time_left*/) {
  return chain_verdict::rejected;
}

}  // namespace tiwo::platform
