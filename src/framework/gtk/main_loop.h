// Getting work onto the GLib main loop from any thread, and waiting for its result.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "framework/gtk/state.h"

namespace fw::gtk {

// Runs `job` on the main loop later, never inline.
void post_to_main(std::function<void()> job);

// Runs `f` on the main loop and answers its result: inline on the main-loop thread, else
// posted there while the calling thread waits.
template <typename F>
auto call_on_main(const State& state, F f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (state.on_main_thread()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace fw::gtk
