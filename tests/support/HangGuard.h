#pragma once
// A guard for calls that must not hang (reads of FIFOs and devices): the call runs on a thread
// of its own and the test waits for it. The limit is no measure of speed, only of a hang: a
// call that has not returned by then cannot be stopped, so the test program ends there with a
// message naming it, instead of hanging the whole run.
#include <chrono>
#include <functional>
#include <string>

namespace tmtest {

void MustReturn(const std::string& what, const std::function<void()>& call,
                std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace tmtest
