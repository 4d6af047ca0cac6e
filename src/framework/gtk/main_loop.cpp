#include "framework/gtk/main_loop.h"

#include <glib.h>

namespace fw::gtk {

void post_to_main(std::function<void()> job) {
  auto* held = new std::function<void()>(std::move(job));
  // An idle source rather than g_main_context_invoke, which would run the job inline on the
  // main-loop thread: a posted job must never run inside its poster.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace fw::gtk
