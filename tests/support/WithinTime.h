#pragma once
// Runs a call that must not block on its own thread and waits for it a limited time: the
// result, or nullopt when the call did not come back (its thread is then left behind, so a
// hang fails the test instead of stopping the suite). The call gets copies of what it uses.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace tmtest {

template <class F>
auto WithinTime(std::chrono::milliseconds limit, F call) -> std::optional<decltype(call())> {
  using Result = decltype(call());
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> answer = promise->get_future();
  std::thread([promise, call = std::move(call)]() mutable { promise->set_value(call()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace tmtest
