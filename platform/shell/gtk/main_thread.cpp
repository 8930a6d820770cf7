#include "platform/shell/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/base/free_with.h"
#include "platform/shell/status.h"

namespace vorel::shell::gtk {
namespace {

std::atomic<std::thread::id> main_id;
std::atomic<bool> ended{false};

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  if (!ended.load()) (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_id.store(std::this_thread::get_id());
}
bool on_main_thread() {
  return main_id.load() == std::this_thread::get_id();
}
void mark_loop_ended() {
  ended.store(true);
}
bool loop_ended() {
  return ended.load();
}

std::string main_thread_timeout_text() {
  return std::string(kMainLoopBusyText);
}
std::string loop_ended_text() {
  return "the application has ended";
}

bool post(std::function<void()> fn) {
  if (ended.load()) return false;
  // An idle source, not g_main_context_invoke: that would run the work on the calling
  // thread whenever no thread holds the main context (before the loop runs).
  Owned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_once, new std::function<void()>(std::move(fn)),
                        destroy_fn);
  g_source_attach(source.get(), g_main_context_default());
  return true;
}

}  // namespace vorel::shell::gtk
