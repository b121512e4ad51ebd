#pragma once
// The Windows chain engine's own time limit, apart from trust_store.hpp for
// its test.

#include <chrono>

namespace tiwo::platform {

// The engine's time limit for fetching missing issuers: what is left, in
// milliseconds, at least one (none would mean the engine's own default).
unsigned long url_retrieval_timeout(std::chrono::milliseconds time_left);

}  // namespace tiwo::platform
