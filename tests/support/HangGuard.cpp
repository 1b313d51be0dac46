/*
 * Runs a call on a worker thread and ends the whole process if it outlasts the limit.
 */
#include "support/HangGuard.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace tmtest {

void MustReturn(const std::string& what, const std::function<void()>& call, std::chrono::seconds limit) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread worker([&call, returned] {
    call();
    returned->set_value();
  });
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s has not returned after %lld s: it hangs\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // A normal return would destroy the still joinable worker, which calls std::terminate; _Exit
    // also runs no destructors.
    std::_Exit(1);
  }
  worker.join();
}

}  // namespace tmtest
