#pragma once
// Runs that lose the relay's answer to a request the relay carried out: the
// cutting proxy spoils the answer, or the run is killed before it arrives.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "e2e/support/cutting_proxy.h"
#include "e2e/support/users.h"

namespace lumafen::test {

// How a run loses the relay's answer to a request the relay carried out.
struct Loss {
  const char* name;
  Cut cut;
  bool kill;  // the run is killed before the answer could reach it
};
inline constexpr Loss LOSSES[] = {
    {"connection reset after the relay stored it", Cut::Reset, false},
    {"500 after the relay stored it", Cut::Fail500, false},
    {"killed after the relay stored it", Cut::Reset, true},
};

// The run whose pid `victim` holds, once it is known, killed while its
// request is at the proxy: it never sees the relay's answer.
std::function<void()> killer(std::shared_ptr<std::atomic<pid_t>> victim);

// Runs `args` as `user` through `proxy` with the first request that begins
// with `prefix` spoilt as `loss` says; checks how the run ended.
void run_with_loss(CuttingProxy& proxy, const User& user, const std::vector<std::string>& args,
                   const std::string& prefix, const Loss& loss, const std::string& error_start);

// How many requests beginning with `prefix` the relay answered with `status`.
std::size_t relayed_with(const CuttingProxy& proxy, const std::string& prefix, const std::string& status);

}  // namespace lumafen::test
