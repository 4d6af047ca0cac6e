/*
 * Supplies the compiled-in options. The application context is built on a separate thread with an
 * 8 MiB stack, and the caller blocks until that thread ends. The pack settings are the compiled
 * ones; the environment and the known folders are left unset for the host.
 */
#include "main/options.h"

#include <pthread.h>

#include <string>
#include <utility>

#include "main/app_context.h"
#include "sys/error.h"

namespace ordra {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Builds the application context on a thread with an 8 MiB stack and waits for it.
fw::AppContext build_context_on_thread() {
  struct Job {
    fw::AppContext context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // A rejected stack size skips the create, and its code reaches the same fatal message.
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          static_cast<Job*>(p)->context = build_app_context();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string text = sys::os_error_text(rc);
    sys::fail_fast("unable to create thread with 8MiB stack: " + text);
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

Options compiled_options() {
  return {build_context_on_thread(), aiget::compiled_pack_settings(), nullptr, std::nullopt};
}

}  // namespace ordra
