#include "platform/x11/atspi_thread.h"

#include <glib.h>

#include <future>

#include "platform/guard.h"

namespace twk::platform::x11 {

namespace {

constexpr std::string_view kThreadName = "accessibility";

gboolean run_posted(gpointer data) {
  guarded_noexcept(kThreadName, [data] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

AtspiThread::~AtspiThread() { stop(); }

Status AtspiThread::start(std::function<Status()> init, std::function<void()> finish) {
  // The library attaches its bus connection to the default main context,
  // which this thread alone runs (nothing else in the program uses GLib's).
  loop_ = g_main_loop_new(nullptr, FALSE);
  std::promise<Status> started;
  auto started_future = started.get_future();
  try {
    thread_ = std::thread([this, &started, init = std::move(init), finish = std::move(finish)]() mutable {
      bool told = false;
      guarded_noexcept(kThreadName, [&] {
        GMainContext* context = g_main_context_default();
        g_main_context_push_thread_default(context);
        Status ready = init();
        const bool ok = ready.ok();
        told = true;
        started.set_value(std::move(ready));
        if (ok) g_main_loop_run(loop_);
        finish();
        g_main_context_pop_thread_default(context);
      });
      if (!told) started.set_value(fail("the accessibility thread failed to start"));
    });
  } catch (const std::system_error& e) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return fail(std::string("the accessibility thread cannot start: ") + e.what());
  }
  Status ready = started_future.get();
  if (!ready.ok()) {
    thread_.join();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return ready;
  }
  running_ = true;
  return {};
}

void AtspiThread::stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  // Quitting from a posted task lets work queued before it finish first.
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

void AtspiThread::post(std::function<void()> fn) {
  // Always queued, never run by the caller: a context that is momentarily
  // free could otherwise be taken by the calling thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace twk::platform::x11
