// The GTK/WebKitGTK window shell itself, on a real display (run inside the sandbox with Xvfb).
// The application runs once per process, so every case runs it in a child process of its own
// and hands back what went wrong as text.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "platform/shell/channel.h"
#include "platform/shell/gtk/application.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/gtk/main_thread.h"

namespace vorel::shell {
namespace {

using namespace std::chrono_literals;

// ---- running one application in a child ------------------------------------------------------

// Runs `body` in a child process; returns its complaint, empty when it had none.
std::string isolated(const std::function<std::string()>& body, int seconds = 60) {
  // Carries the complaint from the child to the parent. The parent reads up to end of file, which
  // comes once the last write end is closed.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // The test process never starts GTK itself, so each child begins from a state in which no
  // application has run yet.
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    // SIGALRM ends a child whose body hangs, and the parent reports the signal. The limit covers
    // the whole body, waits and sleeps included.
    alarm(seconds);
    std::string complaint = body();
    (void)!write(fds[1], complaint.data(), complaint.size());
    // Leaves without static destructors, exit handlers or a flush of buffered output, all of which
    // are copies that belong to the parent.
    _exit(0);
  }
  // While the parent kept its own write end open, the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Only after the pipe is drained: a child blocked on writing a long complaint into a full pipe
  // would never exit.
  waitpid(pid, &status, 0);
  // A child that crashes or runs out of time may have written nothing. The added text keeps such a
  // case from passing with an empty complaint.
  if (WIFSIGNALED(status))
    return out + " [child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
  return out;
}

// Collects complaints from any thread.
class Complaints {
 public:
  // Every complaint ends with a line feed, so even an empty text would leave the result non-empty
  // and fail the case.
  void add(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ += text + "\n";
  }
  // Notes the failure and goes on. A gtest assertion would record its failure in the child's
  // memory, where the parent never sees it, so the text is the way back.
  void expect(bool ok, const std::string& what) {
    if (!ok) add(what);
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  // Mutable so that the const text() can lock it too.
  mutable std::mutex mutex_;
  std::string text_;
};

// The placeholder front end of the program plus the pages of a test.
class TestAssets : public AssetProvider {
 public:
  TestAssets(std::unique_ptr<AssetProvider> real, std::map<std::string, std::string> pages)
      : real_(std::move(real)), pages_(std::move(pages)) {}
  // Only counts: the wrapped provider's own set-up is not passed on.
  void setup() override { ++setups; }
  // A test's page wins over the program's asset of the same path. Keys are full paths with the
  // leading slash, such as "/b.html".
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override {
    if (auto it = pages_.find(std::string(path)); it != pages_.end())
      return std::vector<uint8_t>(it->second.begin(), it->second.end());
    return real_->get(path);
  }
  std::vector<std::string> list() const override { return real_->list(); }
  std::vector<std::string> csp_hashes(std::string_view page) const override {
    return real_->csp_hashes(page);
  }
  int setups = 0;

 private:
  std::unique_ptr<AssetProvider> real_;
  std::map<std::string, std::string> pages_;
};

// The program's context, with test pages and one more command, "test.report", that every
// local page of every window may call.
AppContext test_context(std::map<std::string, std::string> pages = {}) {
  AppContext context = config::generate_app_context(config::embedded_asset_table());
  // The program's provider moves into the wrapper, which then takes its place, so paths without a
  // test page still reach the real assets.
  context.assets = std::make_unique<TestAssets>(std::move(context.assets), std::move(pages));
  GrantEntry entry;
  entry.origin.local = true;
  entry.window_patterns.push_back({"*", *url::Glob::compile("*")});
  context.authority.allowed["test.report"].push_back(std::move(entry));
  return context;
}

const Json& args_of(const Invocation& inv) {
  // Throws std::bad_variant_access when the body is raw bytes, so it is for commands called with
  // JSON. The reference points into the invocation and must not outlive it.
  return std::get<Json>(inv.body);
}

WindowSpec local_window(std::string label, std::string page = "index.html",
                        std::vector<std::string> scripts = {}) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(page);
  spec.app_page = true;
  // The title is derived from the label, so a test can foresee it: "main" becomes "T main".
  spec.title = "T " + spec.label;
  spec.init_scripts = std::move(scripts);
  return spec;
}

// A page script that runs `body` (an async function body) once the document is parsed.
std::string on_ready(const std::string& body) {
  // settle turns a promise into plain data, {ok: true, v} or {ok: false, e}. A refused call then
  // travels in the report like any other value instead of ending the probe with an exception.
  return "addEventListener('DOMContentLoaded', async () => {\n"
         "const S = window.__VOREL_SHELL__;\n"
         "const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e: "
         "e.message}));\n" +
         body + "\n});";
}

// Runs the application with one local main window whose page runs `probe`: its exit code.
std::expected<int, std::string> run_probe(const std::string& probe, InvokeHandler handler,
                                          AppContext context = test_context()) {
  // A window that cannot be built fails the set-up, and its text comes back as the error of
  // run_application.
  return gtk::run_application(std::move(context), std::move(handler), [&](App& app) -> Status {
    auto w = app.build_window(local_window("main", "index.html", {probe}));
    return w ? ok() : fail(w.error());
  });
}

// Runs `fn` once on the main loop after `delay`.
void after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // On the heap because the timer fires after this function has returned. The destroy callback
  // passed last deletes it when the source goes away.
  auto* f = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes it a single shot: removing the source also runs the destroy callback.
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- cases ---------------------------------------------------------------------------------

TEST(ShellGtk, LocalPlaceholderCallsAsLocalAndLabelsStillCount) {
  // Both windows load the same local page with the same script. Only main gets an answer from
  // app.name, so being local does not replace the grant for the window's label.
  EXPECT_EQ(
      isolated([] {
        Complaints c;
        // Counts one report from each window; the second one ends the loop.
        std::atomic<int> reports = 0;
        const std::string probe = on_ready(R"(
const r = {href: location.href, name: await settle(S.invoke('app.name'))};
const own = await fetch(location.href);
r.csp = own.headers.get('content-security-policy');
r.type = own.headers.get('content-type');
r.length = (await own.arrayBuffer()).byteLength;
r.fallback = (await (await fetch('/no/such/page')).arrayBuffer()).byteLength;
r.opened = window.open('/index.html') === null;
S.invoke('test.report', r);)");
        auto handler = [&](Invocation inv) {
          // False tells the shell that this handler does not take the command.
          if (inv.command != "test.report") return false;
          const Json& r = args_of(inv);
          if (inv.caller.window_label == "main") {
            c.expect(inv.caller.local, "main: the local page is not the local origin");
            c.expect(r["href"] == local_page_url("index.html"), "main href " + r.dump());
            c.expect(r["name"] == Json{{"ok", true}, {"v", "Vorel-quorvantis"}},
                     "main name " + r.dump());
            c.expect(r["csp"].is_null(), "a CSP header was sent: " + r.dump());
            c.expect(r["type"] == "text/html", "content type " + r.dump());
            // An unknown path is answered with the index page, so both lengths are those of the
            // 472-byte placeholder.
            c.expect(r["length"] == 472 && r["fallback"] == 472, "placeholder bytes " + r.dump());
            c.expect(r["opened"] == true, "window.open made a view " + r.dump());
          } else {
            // The refusal must be the standard text for this command, not just some error.
            c.expect(r["name"] == Json{{"ok", false}, {"e", acl_refusal("app.name")}},
                     "vorel-game was not refused: " + r.dump());
          }
          inv.reply.resolve(nullptr);
          if (++reports == 2) inv.app->exit(0);
          return true;
        };
        auto setup = [&](App& app) -> Status {
          for (const char* label : {"main", "vorel-game"})
            if (auto w = app.build_window(local_window(label, "index.html", {probe})); !w)
              return fail(w.error());
          return ok();
        };
        auto context = test_context();
        // Fetched before the context is moved away. Moving the owning pointer leaves the object at
        // its address, so this one stays the right one.
        auto* assets = static_cast<TestAssets*>(context.assets.get());
        auto code = gtk::run_application(std::move(context), handler, setup);
        c.expect(code == 0, "run_application: " + (code ? std::to_string(*code) : code.error()));
        c.expect(assets->setups == 1,
                 "asset set-up ran " + std::to_string(assets->setups) + " times");
        return c.text();
      }),
      "");
}

// Work asked for from another thread runs on the main thread only, even while no loop runs
// there; the caller's wait is bounded; on the main thread it runs inline; after the loop has
// ended a request fails at once.
TEST(ShellGtk, MainThreadWorkIsPostedAndWaitedForWithABound) {
  EXPECT_EQ(isolated([] {
              Complaints c;
              // No application runs in this case. The test's own thread plays the main loop by
              // calling g_main_context_iteration itself.
              gtk::mark_main_thread();
              const auto main_id = std::this_thread::get_id();
              using Id = std::expected<std::thread::id, std::string>;
              std::atomic<bool> late_ran = false, late_on_main = false;
              // This work runs long after the call that asked for it has timed out, so what it
              // captures by reference must outlive that call. Here the flags live to the end of
              // the case.
              auto late = [&]() -> Id {
                late_on_main = std::this_thread::get_id() == main_id;
                late_ran = true;
                return std::this_thread::get_id();
              };
              Id waited;
              // Joining at once blocks the main thread, so nobody can serve the request and the
              // 300 ms must run out.
              std::thread([&] { waited = gtk::call_on_main(late, 300ms); }).join();
              c.expect(!waited && waited.error() == gtk::main_thread_timeout_text(),
                       "a call nobody answered did not time out");
              c.expect(!late_ran, "the work ran on the waiting thread");
              // FALSE means an iteration does not wait for events. At most 100 of them run, so a
              // lost request ends in a complaint and not in a hang.
              for (int i = 0; i < 100 && !late_ran; ++i) g_main_context_iteration(nullptr, FALSE);
              c.expect(late_ran && late_on_main, "the late work did not run on the main thread");

              std::atomic<bool> answered = false;
              Id served;
              std::thread worker([&] {
                // Uses the default wait. The loop after the thread's start keeps serving the main
                // context until the answer is in.
                served = gtk::call_on_main([] { return Id(std::this_thread::get_id()); });
                answered = true;
              });
              while (!answered) g_main_context_iteration(nullptr, FALSE);
              // After the join, served can be read here without a lock.
              worker.join();
              c.expect(served && *served == main_id,
                       "a served call did not run on the main thread");
              // Nobody iterates the context during this call. Had the work been posted, it could
              // not be served, so a result shows that it ran inline.
              auto inline_id = gtk::call_on_main([] { return Id(std::this_thread::get_id()); });
              c.expect(inline_id && *inline_id == main_id,
                       "a call on the main thread did not run inline");

              // From here on a request must be turned down at once instead of being queued for a
              // loop that will not run again.
              gtk::mark_loop_ended();
              Id after;
              // The wait allowed is 60 s, as long as the child's own alarm. A call that really
              // waited would end the child by signal, so only an immediate refusal passes.
              std::thread([&] { after = gtk::call_on_main(late, 60s); }).join();
              c.expect(!after && after.error() == gtk::loop_ended_text(),
                       "a call after the loop ended did not fail as such");
              return c.text();
            }),
            "");
}

TEST(ShellGtk, RequestsFromOtherThreadsAndGoneWindows) {
  EXPECT_EQ(isolated([] {
              Complaints c;
              std::thread worker;
              auto setup = [&](App& app) -> Status {
                auto main = app.build_window(local_window("main"));
                // Stays open so that closing main is not the end of the last window, which would
                // end the loop.
                auto keep = app.build_window(local_window("keep"));
                if (!main || !keep) return fail("no windows");
                // Takes its own copy of the shared handle. The Window object therefore outlives
                // its closing and can still be asked questions, which must fail by name.
                worker = std::thread([&app, &c, main = *main] {
                  // Refused while the first main is open; near the end the same label is free
                  // again.
                  auto dup = app.build_window(local_window("main"));
                  c.expect(!dup && dup.error() == "a window with label `main` already exists",
                           "duplicate label: " + (dup ? std::string("built") : dup.error()));
                  auto info = main->info();
                  c.expect(info && info->title == "T main", "info from a thread");
                  auto display = app.display_info();
                  c.expect(display && !display->monitors.empty(), "display info");
                  c.expect(main->set_inner_size(640, 480).has_value(), "set_inner_size");
                  // The call just before shows that a normal size is taken, so the refusal is
                  // about the zero.
                  c.expect(!main->set_inner_size(0, 480), "a zero size was taken");
                  c.expect(main->is_maximized().has_value(), "is_maximized from a thread");
                  c.expect(main->close().has_value(), "close");
                  // The window may leave the list some time after close() has returned, so this
                  // polls for up to 200 times 10 ms, or 2 s.
                  for (int i = 0; i < 200 && app.get_window("main"); ++i)
                    std::this_thread::sleep_for(10ms);
                  c.expect(!app.get_window("main"), "a closed window is still listed");
                  auto url = main->current_url();
                  c.expect(!url && url.error() == "window main is gone",
                           "gone window answered current_url");
                  c.expect(!main->show() && !main->with_native_webview([](NativeWebView&) {}),
                           "gone window took requests");
                  auto again = app.build_window(local_window("main"));
                  c.expect(again.has_value(), "the label of a closed window is free again");
                  // Not 0, which the loop also returns by itself when its last window closes, so 7
                  // proves that this exit was the one that counted.
                  app.exit(7);
                });
                return ok();
              };
              auto code = gtk::run_application(test_context(), nullptr, setup);
              // The worker writes its complaints through a reference, so it has to finish before
              // they are read.
              worker.join();
              c.expect(code == 7, "exit code " + (code ? std::to_string(*code) : code.error()));
              return c.text();
            }),
            "");
}

TEST(ShellGtk, LoopEndsWithTheLastWindowAndSetupFailuresAreReturned) {
  EXPECT_EQ(isolated([] {
              std::thread closer;
              auto code = gtk::run_application(test_context(), nullptr, [&](App& app) -> Status {
                auto w = app.build_window(local_window("only"));
                if (!w) return fail(w.error());
                closer = std::thread([w = *w] {
                  // Gives the set-up time to return, so the close reaches a running loop.
                  std::this_thread::sleep_for(300ms);
                  (void)w->close();
                });
                return ok();
              });
              closer.join();
              // An expected that holds an error compares unequal to 0, so one test covers a wrong
              // code and a failed run. The text then tells them apart.
              return code == 0
                         ? ""
                         : "last window closed: " + (code ? std::to_string(*code) : code.error());
            }),
            "");
  // A set-up that fails must hand its own text to the caller, unchanged, with no loop result in
  // its place.
  EXPECT_EQ(isolated([] {
              auto code = gtk::run_application(test_context(), nullptr,
                                               [](App&) -> Status { return fail("setup broke"); });
              return !code && code.error() == "setup broke" ? ""
                                                            : "a failed setup was not returned";
            }),
            "");
}

TEST(ShellGtk, NavigationOutcomesAndTheBlankPageHasNoRights) {
  EXPECT_EQ(
      isolated([] {
        Complaints c;
        std::vector<NavigationResult> results;
        // Counted apart by the caller's address, so a call from the blank page would show even if
        // the local page's calls are right.
        std::atomic<int> blank_reports = 0, local_reports = 0;
        std::shared_ptr<Window> main;
        const std::string report = on_ready("S.invoke('test.report', {href: location.href});");
        auto handler = [&](Invocation inv) {
          if (inv.command != "test.report") return false;
          if (inv.caller.url == "about:blank")
            ++blank_reports;
          else
            ++local_reports;
          inv.reply.resolve(nullptr);
          return true;
        };
        auto setup = [&](App& app) -> Status {
          auto w = app.build_window(local_window("main", "index.html", {report}));
          if (!w) return fail(w.error());
          // Kept outside the set-up because the navigation callback uses it long after the set-up
          // has returned.
          main = *w;
          return main->with_native_webview([&](NativeWebView& view) {
            view.set_builtin_error_page_enabled(false);
            view.add_navigation_completed([&](NativeWebView& v, const NavigationResult& r) {
              results.push_back(r);
              // Each completion starts the next load, so the number of results so far is also the
              // step. One missing completion would stall the chain until the child's alarm, and
              // one too many would shift every later step.
              switch (results.size()) {
                case 1:  // the local page: go where nothing listens
                  (void)main->navigate("https://127.0.0.1:39217/");
                  break;
                case 2:  // refused: an address the engine will not show
                  (void)main->navigate("mailto:someone@example.com");
                  break;
                case 3:  // show a page from a string
                  (void)v.navigate_to_string("<!doctype html><p>down</p>");
                  break;
                case 4:  // back to the local page once more
                  (void)main->navigate(local_page_url("index.html"));
                  break;
                default:
                  app.exit(0);
              }
            });
          });
        };
        auto code = gtk::run_application(test_context(), handler, setup);
        c.expect(code == 0, "run_application");
        c.expect(results.size() == 5, "navigations: " + std::to_string(results.size()));
        // Guards the fixed indexes below; a wrong count has already been reported by the line
        // above.
        if (results.size() == 5) {
          c.expect(results[0].is_success && results[0].uri == local_page_url("index.html"),
                   "first");
          // Nothing listens on that port, so this is a network failure: unreachable, with an error
          // code, and not cancelled.
          c.expect(!results[1].is_success && !results[1].is_cancelled &&
                       results[1].is_unreachable && results[1].web_error_status != 0 &&
                       results[1].uri == "https://127.0.0.1:39217/",
                   "refused load: " + results[1].uri + " " +
                       std::to_string(results[1].web_error_status));
          // The engine declines the scheme without touching the network, so neither flag is set.
          // That is how a caller can tell it from a server that is down.
          c.expect(!results[2].is_success && !results[2].is_cancelled &&
                       !results[2].is_unreachable && results[2].uri == "mailto:someone@example.com",
                   "mailto: " + results[2].uri + " " + std::to_string(results[2].web_error_status));
          // A page shown from a string has no address of its own and completes as about:blank.
          c.expect(results[3].is_success && results[3].uri == "about:blank",
                   "blank page: " + results[3].uri);
          c.expect(results[4].is_success, "back");
        }
        // The blank page ran the same script, and its call was refused.
        c.expect(blank_reports == 0, "the blank page reached the handler");
        // One report from the first load and one from the return to the local page in step four.
        c.expect(local_reports == 2, "local reports " + std::to_string(local_reports));
        return c.text();
      }),
      "");
}

TEST(ShellGtk, RepliesAnswerOnceFromAnyThread) {
  EXPECT_EQ(
      isolated([] {
        Complaints c;
        // Collected so they can be joined after the loop has ended; destroying a running
        // std::thread would terminate the child.
        std::vector<std::thread> threads;
        const std::string probe = on_ready(R"(
const r = {};
r.later = await settle(S.invoke('tts_stop', {}));
r.twice = await settle(S.invoke('tts_available', {}));
r.dropped = await settle(S.invoke('tts_speak', {text: 'x'}));
r.notFound = await settle(S.invoke('pelu_devtools', {}));
r.big = await settle(S.invoke('vorel_app_ready', {text: 'x'.repeat(1 << 20)}));
S.invoke('test.report', r);)");
        auto handler = [&](Invocation inv) {
          if (inv.command == "tts_stop") {
            // The whole invocation moves into the thread, and with it the reply, which is answered
            // after the handler has returned and from another thread.
            threads.emplace_back([inv = std::move(inv)] {
              std::this_thread::sleep_for(50ms);
              inv.reply.resolve("from a thread");
            });
            return true;
          }
          if (inv.command == "tts_available") {
            // The first answer counts. The second resolve and the reject have no effect, so the
            // page must see true.
            inv.reply.resolve(true);
            inv.reply.resolve(false);
            inv.reply.reject("late");
            return true;
          }
          // The reply is dropped with the invocation, and the page's promise is then rejected with
          // "gave no answer" instead of staying open.
          if (inv.command == "tts_speak") return true;  // taken, never answered
          if (inv.command == "vorel_app_ready") {
            // Answers with the length only: 1 << 20 is 1,048,576 characters, enough to show that
            // nothing was cut off.
            inv.reply.resolve(args_of(inv)["text"].get_ref<const std::string&>().size());
            return true;
          }
          if (inv.command == "test.report") {
            const Json& r = args_of(inv);
            c.expect(r["later"] == Json{{"ok", true}, {"v", "from a thread"}}, "later " + r.dump());
            c.expect(r["twice"] == Json{{"ok", true}, {"v", true}}, "twice " + r.dump());
            c.expect(r["dropped"] == Json{{"ok", false}, {"e", "command tts_speak gave no answer"}},
                     "dropped " + r.dump());
            c.expect(r["notFound"] == Json{{"ok", false}, {"e", not_found_text("pelu_devtools")}},
                     "not found " + r.dump());
            c.expect(r["big"] == Json{{"ok", true}, {"v", 1 << 20}}, "1 MiB argument " + r.dump());
            inv.reply.resolve(nullptr);
            inv.app->exit(0);
            return true;
          }
          // pelu_devtools ends up here, and the page gets the not-found text for it.
          return false;
        };
        auto code = run_probe(probe, handler);
        for (auto& t : threads) t.join();
        c.expect(code == 0, "run_application");
        return c.text();
      }),
      "");
}

// Raw bytes cross as base64 and come out whole, large ones (decoded by the engine) and small
// ones alike, with each padding. A forged large body that the engine's decoder will not take
// is read the strict way: refused with its reason, or taken where only its spare bits differ.
TEST(ShellGtk, RawBytesArriveWhole) {
  EXPECT_EQ(isolated([] {
              Complaints c;
              // Of the sizes, 4097, 4098 and 4099 bytes leave 2, 0 and 1 over a multiple of three,
              // so their base64 ends in one, no and two padding signs. In the forged bodies the
              // 8192 letters A decode to 6144 zero bytes. QUJD adds 41 42 43, giving 6147 bytes.
              // QUJ= adds 41 42 with spare bits 01, where the canonical form is QUI=, and is still
              // taken as 6146 bytes. The one with trailing spaces must be refused.
              const std::string probe = on_ready(R"(
const fnv = (bytes) => { let h = 2166136261; for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0; return h; };
const pattern = (n) => Uint8Array.from({length: n}, (_, i) => (i * 7 + 3) & 255);
const r = {sent: [], got: []};
for (const n of [10, 4097, 4098, 4099, 1 << 20]) {
  const bytes = pattern(n);
  r.sent.push([n, fnv(bytes)]);
  r.got.push((await settle(S.invoke('vorel_app_ready', bytes))).v);
}
// Forged calls in the large form, answered to the bridge's reply event: plain base64, white
// space that the engine's decoder would skip, and spare bits that are not zero.
const answers = new Map();
document.addEventListener('vorel:shell-reply', (e) => {
  for (const [id, ok, v] of JSON.parse(e.detail)) answers.set(id, [ok, v]);
});
const A = 'A'.repeat(8192);
const forged = [[90001, A + 'QUJD'], [90002, A + 'QUJD    '], [90003, A + 'QUJ=']];
for (const [id, data] of forged)
  document.dispatchEvent(new MessageEvent('vorel:shell-call', {data, lastEventId: JSON.stringify([[id, 'vorel_app_ready', 1]])}));
while (answers.size < forged.length) await new Promise((res) => setTimeout(res, 10));
r.forged = forged.map(([id]) => answers.get(id));
const zeros = (tail) => { const b = new Uint8Array(6144 + tail.length); b.set(tail, 6144); return [b.length, fnv(b)]; };
r.want = [[1, zeros([0x41, 0x42, 0x43])], [0, 'invalid args for command `vorel_app_ready`: bad base64 character'], [1, zeros([0x41, 0x42])]];
S.invoke('test.report', r);)");
              auto handler = [&](Invocation inv) {
                if (inv.command == "vorel_app_ready") {
                  // get_if gives null for a JSON body, so a wrongly decoded call is reported to
                  // the page instead of throwing here.
                  const auto* bytes = std::get_if<RawBytes>(&inv.body);
                  if (!bytes) {
                    inv.reply.reject("not raw bytes");
                    return true;
                  }
                  // The same hash as the page's fnv: xor first, then multiply. uint32_t wraps
                  // modulo 2^32, as Math.imul followed by >>> 0 does, so equal bytes give equal
                  // numbers on both sides.
                  uint32_t h = 2166136261u;
                  for (uint8_t b : *bytes) h = (h ^ b) * 16777619u;
                  inv.reply.resolve(Json::array({bytes->size(), h}));
                  return true;
                }
                if (inv.command != "test.report") return false;
                const Json& r = args_of(inv);
                // Each entry pairs a length with a hash, so lost, added and changed bytes all
                // show.
                c.expect(r["got"] == r["sent"], "raw bytes " + r.dump());
                c.expect(r["forged"] == r["want"], "forged bodies " + r.dump().substr(0, 400));
                inv.reply.resolve(nullptr);
                inv.app->exit(0);
                return true;
              };
              auto code = run_probe(probe, handler);
              c.expect(code == 0, "run_application");
              return c.text();
            }),
            "");
}

// Large JSON text comes out as it was written, whether the engine read its one base64 member or
// it was read as text: canonical base64 of every padding, and near misses that only the text
// way reads right (spare bits, white space, an escaped name, more members, a space after).
TEST(ShellGtk, LargeTextBodiesArriveAsWritten) {
  EXPECT_EQ(isolated([] {
              Complaints c;
              const std::string probe = on_ready(R"(
const b64 = (n) => {
  const bytes = Uint8Array.from({length: n}, (_, i) => (i * 7 + 3) & 255);
  let bin = '';
  for (let i = 0; i < n; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
};
const big = 'A'.repeat(8192);
const texts = [6144, 6145, 6146].map((n) => JSON.stringify({data: b64(n)}));
texts.push('{"data":"' + big + 'QUJ="}', '{"data":"' + big + 'QUJD    "}', '{"da\\u0074a":"' + big + '"}',
           '{"data":"' + big + '","x":1}', '{"a":"x","data":"' + big + '"}', '{"data":"' + big + '"} ');
const answers = new Map();
document.addEventListener('vorel:shell-reply', (e) => {
  for (const [id, ok, v] of JSON.parse(e.detail)) answers.set(id, ok ? JSON.stringify(v) : 'refused: ' + v);
});
texts.forEach((data, i) => document.dispatchEvent(new MessageEvent('vorel:shell-call',
    {data, lastEventId: JSON.stringify([[80001 + i, 'vorel_app_ready', 0]])})));
while (answers.size < texts.length) await new Promise((res) => setTimeout(res, 10));
const r = {got: texts.map((_, i) => answers.get(80001 + i)), want: texts.map((t) => JSON.stringify(JSON.parse(t)))};
// And through the page API, a piece of an update's size.
const piece = {data: b64(1 << 20)};
r.piece = JSON.stringify((await settle(S.invoke('vorel_app_ready', piece))).v) === JSON.stringify(piece);
S.invoke('test.report', r);)");
              auto handler = [&](Invocation inv) {
                if (inv.command == "vorel_app_ready") {
                  // Echoes the whole body, so the page compares all of it, names and extra members
                  // included.
                  inv.reply.resolve(args_of(inv));
                  return true;
                }
                if (inv.command != "test.report") return false;
                const Json& r = args_of(inv);
                // The texts are over 8000 characters each, so the complaint shows only the first
                // 400 of the report.
                c.expect(r["got"] == r["want"], "large bodies " + r.dump().substr(0, 400));
                // 1 MiB of bytes is 1,398,104 characters of base64, sent here through S.invoke and
                // not as a forged event.
                c.expect(r["piece"] == true, "a large piece through the page API");
                inv.reply.resolve(nullptr);
                inv.app->exit(0);
                return true;
              };
              auto code = run_probe(probe, handler);
              c.expect(code == 0, "run_application");
              return c.text();
            }),
            "");
}

TEST(ShellGtk, EventsReachTheirListenersFromAnyThread) {
  EXPECT_EQ(isolated([] {
              Complaints c;
              std::thread emitter;
              // The probe reports that it is listening only after S.listen has settled. The events
              // are sent on that report, so none can come before the listener is there.
              const std::string probe = on_ready(R"(
const seen = [];
await S.listen('vorel://t', (e) => {
  seen.push(e.payload);
  if (seen.length === 2) S.invoke('test.report', {seen});
});
S.invoke('test.report', {listening: true});)");
              auto handler = [&](Invocation inv) {
                if (inv.command != "test.report") return false;
                const Json& r = args_of(inv);
                App* app = inv.app;
                inv.reply.resolve(nullptr);
                if (r.contains("listening")) {
                  // Sent from a thread of its own while the loop goes on running, which is what
                  // the case is about.
                  emitter = std::thread([app, &c] {
                    c.expect(app->emit("vorel://t", Json{{"n", 1}}).has_value(), "emit");
                    c.expect(app->emit_to("quiet", "vorel://t", 2).has_value(), "emit_to quiet");
                    // An unknown label is an error for the sender, while a known window without a
                    // listener, like quiet above, is not.
                    c.expect(!app->emit_to("nobody", "vorel://t", 2), "emit_to an unknown label");
                    c.expect(!app->emit("not valid", 2), "an invalid event name was emitted");
                    c.expect(app->emit_to("main", "vorel://t", 3).has_value(), "emit_to main");
                  });
                } else {
                  // The 2 went to quiet alone. Had it leaked to main, it would be the second
                  // payload seen and stand where the 3 is expected.
                  c.expect(r["seen"] == Json::array({Json{{"n", 1}}, 3}), "seen " + r.dump());
                  app->exit(0);
                }
                return true;
              };
              auto code = gtk::run_application(test_context(), handler, [&](App& app) -> Status {
                auto w = app.build_window(local_window("main", "index.html", {probe}));
                auto quiet = app.build_window(local_window("quiet"));
                return w && quiet ? ok() : fail("no windows");
              });
              // If the page never reported, no thread was started, and joining an empty
              // std::thread throws.
              if (emitter.joinable()) emitter.join();
              c.expect(code == 0, "run_application");
              return c.text();
            }),
            "");
}

TEST(ShellGtk, ALeftDocumentComesBackFreshWithItsOwnListeners) {
  EXPECT_EQ(isolated([] {
              Complaints c;
              std::vector<Json> reports;
              // The script runs in both pages. The first visit listens and reports, the handler
              // sends the window to /b.html, and that page goes straight back. sessionStorage
              // outlives the trip, so the new document counts itself as visit 2, gets the event
              // with payload 2 and reports it. A document revived from a cache would not fire
              // DOMContentLoaded again, and the second report would never come.
              const std::string probe = on_ready(R"(
if (location.pathname === '/b.html') { history.back(); return; }
const visit = Number(sessionStorage.getItem('visit') || 0) + 1;
sessionStorage.setItem('visit', visit);
await S.listen('vorel://t', (e) => S.invoke('test.report', {visit, got: e.payload}));
S.invoke('test.report', {visit, listening: true});)");
              auto handler = [&](Invocation inv) {
                if (inv.command != "test.report") return false;
                // A copy, since the reports are compared after the invocations are gone.
                Json r = args_of(inv);
                reports.push_back(r);
                inv.reply.resolve(nullptr);
                if (r.contains("listening") && r["visit"] == 1)
                  (void)inv.window->navigate(local_page_url("b.html"));
                else if (r.contains("listening"))
                  (void)inv.app->emit("vorel://t", r["visit"]);
                else
                  inv.app->exit(0);
                return true;
              };
              auto code =
                  run_probe(probe, handler, test_context({{"/b.html", "<!doctype html><p>b</p>"}}));
              c.expect(code == 0, "run_application");
              // The second visit is a new document; only its own listener hears the event.
              const Json want = Json::array({{{"visit", 1}, {"listening", true}},
                                             {{"visit", 2}, {"listening", true}},
                                             {{"visit", 2}, {"got", 2}}});
              // A listener left over from the first document would show up here as a report with
              // visit 1 and a payload.
              c.expect(Json(reports) == want, "reports " + Json(reports).dump());
              return c.text();
            }),
            "");
}

TEST(ShellGtk, WindowSpecAndBrowsingData) {
  EXPECT_EQ(
      isolated([] {
        Complaints c;
        std::thread checker;
        auto setup = [&](App& app) -> Status {
          // Three windows, one for each group of settings: maximised with a minimum size, plain
          // with a fixed size, and hidden. They are all read back later from the checker thread.
          WindowSpec spec = local_window("main");
          spec.maximized = true;
          spec.min_size = std::make_pair(480.0, 360.0);
          auto main = app.build_window(spec);
          WindowSpec plain = local_window("plain");
          plain.decorations = false;
          plain.resizable = false;
          plain.width = 500;
          plain.height = 400;
          auto other = app.build_window(plain);
          WindowSpec hidden = local_window("hidden");
          hidden.visible = false;
          auto third = app.build_window(hidden);
          if (!main || !other || !third) return fail("no windows");
          checker = std::thread([&app, &c, main = *main, other = *other, third = *third] {
            std::this_thread::sleep_for(1500ms);  // the window manager settles the states
            auto m = main->info();
            auto o = other->info();
            auto h = third->info();
            c.expect(m && m->maximized && m->decorated && m->resizable && m->visible,
                     "main window state");
            // The spec says nothing about maximising. A window that cannot be resized has to
            // report that it cannot be maximised either.
            c.expect(o && !o->decorated && !o->resizable && !o->maximizable, "plain window state");
            c.expect(o && o->inner_size.width == 500 && o->inner_size.height == 400,
                     "plain window size");
            c.expect(h && !h->visible, "hidden window was shown");
            c.expect(third->show().has_value(), "show");
            std::this_thread::sleep_for(500ms);
            // Centring right after a resize places the new size, not the old one.
            c.expect(third->set_inner_size(600, 300) && third->center(), "resize and centre");
            std::this_thread::sleep_for(1000ms);
            auto moved = third->info();
            // The text is built before expect looks at its condition, so this runs on success too
            // and must cope with a failed info().
            auto where = [&] {
              if (!moved) return moved.error();
              return std::to_string(moved->outer_position.x) + "," +
                     std::to_string(moved->outer_position.y) + " " +
                     std::to_string(moved->outer_size.width) + "x" +
                     std::to_string(moved->outer_size.height);
            };
            // The frame's middle must lie near (640, 400), the centre of a 1280 by 800 display. A
            // frame 600 wide at x = 340 gives 340 + 300 = 640. The margins are 20 across and 30
            // down.
            c.expect(
                moved && moved->inner_size.width == 600 && moved->inner_size.height == 300 &&
                    std::abs(moved->outer_position.x + moved->outer_size.width / 2 - 640) <= 20 &&
                    std::abs(moved->outer_position.y + moved->outer_size.height / 2 - 400) <= 30,
                "not centred: " + where());
            // Set by the completion callback and polled from this thread, hence atomic. It stays
            // false when the clear completes with an error.
            std::atomic<bool> cleared = false;
            c.expect(
                main->clear_browsing_data([&](Status s) { cleared = s.has_value(); }).has_value(),
                "clear_browsing_data");
            // Waits up to 500 times 10 ms, or 5 s. The request being accepted says nothing yet
            // about its completion.
            for (int i = 0; i < 500 && !cleared; ++i) std::this_thread::sleep_for(10ms);
            c.expect(cleared, "the clear did not complete");
            app.exit(0);
          });
          return ok();
        };
        auto code = gtk::run_application(test_context(), nullptr, setup);
        // The checker uses locals of this case by reference, so it must end before they are read
        // or go away.
        checker.join();
        c.expect(code == 0, "run_application");
        return c.text();
      }),
      "");
}

// A load that the server takes and never answers is stopped after the bound and completes
// as unreachable with the time-out code; loads the bound does not cover are left alone.
TEST(ShellGtk, ALoadWithoutResponseTimesOut) {
  EXPECT_EQ(
      isolated([] {
        Complaints c;
        // Listens but never accepts: the connection is made, and nothing answers.
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one. getsockname below writes the
        // real port back into the same variable.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listener, 8) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
          return std::string("no listener");
        const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        // Both addresses lead to the same silent listener, so the only difference between the two
        // loads is whether the bound covers them.
        const std::string timed = base + "/timed", untimed = base + "/untimed";
        std::vector<NavigationResult> results;
        std::chrono::steady_clock::time_point sent;
        std::vector<std::chrono::milliseconds> waited;
        std::shared_ptr<Window> main;
        auto setup = [&](App& app) -> Status {
          auto w = app.build_window(local_window("main"));
          if (!w) return fail(w.error());
          main = *w;
          return main->with_native_webview([&](NativeWebView& view) {
            view.set_builtin_error_page_enabled(false);
            // The filter compares whole addresses: only the timed one gets the 1 s limit.
            view.set_response_timeout(1s, [&](std::string_view uri) { return uri == timed; });
            view.add_navigation_completed([&](NativeWebView&, const NavigationResult& r) {
              results.push_back(r);
              // Measured from the completion before this one, so entry 2 is the time from the end
              // of the untimed load to the end of the timed one.
              waited.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - sent));
              sent = std::chrono::steady_clock::now();
              // The first completion is the local page, and the untimed load starts. After 2.5 s
              // the timed load replaces it, which completes it as cancelled. About 1 s later the
              // bound ends the timed load as the third completion.
              if (results.size() == 1) {
                (void)main->navigate(untimed);
                // Nothing ends this one but the next load, well after the bound.
                after(2500ms, [&] { (void)main->navigate(timed); });
              } else if (results.size() == 3) {
                app.exit(0);
              }
            });
          });
        };
        auto code = gtk::run_application(test_context(), nullptr, setup);
        // Kept open until the loop has ended. Closing it earlier would reset the waiting
        // connections and end the loads for another reason.
        close(listener);
        c.expect(code == 0, "run_application");
        c.expect(results.size() == 3, "navigations: " + std::to_string(results.size()));
        if (results.size() == 3) {
          // Had the bound covered this load, it would have ended after 1 s as unreachable, well
          // before the replacement came at 2.5 s.
          c.expect(
              results[1].is_cancelled && !results[1].is_unreachable && results[1].uri == untimed,
              "the untimed load was not just superseded: " + results[1].uri);
          c.expect(
              !results[2].is_success && !results[2].is_cancelled && results[2].is_unreachable &&
                  results[2].web_error_status == 24 && results[2].uri == timed,
              "timed load: " + results[2].uri + " " + std::to_string(results[2].web_error_status));
          // The bound is 1000 ms. The lower limit is a little less because the load was requested
          // before the clock was restarted. The upper one only rules out some other, longer
          // time-out.
          c.expect(waited[2] >= 900ms && waited[2] < 10s,
                   "timed out after " + std::to_string(waited[2].count()) + " ms");
        }
        return c.text();
      }),
      "");
}

// Calls `tick` on the main loop every 20 ms until it returns false.
void every_tick(std::function<bool()> tick) {
  // Owned by the timer source, as in after(). Here the function's own result goes back to GLib:
  // false removes the source, and the destroy callback then deletes the function.
  auto* fn = new std::function<bool()>(std::move(tick));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))(); }, fn,
      [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// A closed window lets go of its web view and content manager, also after its page made
// calls, listened for events and left a call unanswered.
TEST(ShellGtk, AClosedWindowsWebViewIsFinalised) {
  EXPECT_EQ(
      isolated([] {
        Complaints c;
        struct Watched {
          std::string what;
          bool finalised = false;
        };
        // The weak-reference callbacks keep raw pointers to the entries. Each entry has its own
        // allocation, so the pointers stay good when the vector grows.
        std::vector<std::unique_ptr<Watched>> watched;
        auto watch = [&](gpointer object, std::string what) {
          watched.push_back(std::make_unique<Watched>(Watched{std::move(what)}));
          // A weak reference does not keep the object alive; GLib calls back when the object is
          // being disposed of.
          g_object_weak_ref(
              G_OBJECT(object),
              [](gpointer data, GObject*) { static_cast<Watched*>(data)->finalised = true; },
              watched.back().get());
        };
        const std::string probe = on_ready(R"(
await S.listen('vorel://t', () => {});
S.invoke('test.hold', {});
S.invoke('test.report', {});)");
        // Keeps the calls open for the whole case. A dropped reply would be answered with an
        // error, and a page with an open call is what is to be tested. It also shows that a held
        // reply does not keep the window alive.
        std::vector<Reply> held;
        std::vector<std::weak_ptr<Window>> closed;
        auto handler = [&](Invocation inv) {
          if (inv.command == "test.hold") {
            held.push_back(std::move(inv.reply));
            return true;
          }
          if (inv.command != "test.report") return false;
          inv.reply.resolve(nullptr);
          // The shell's general Window type does not give access to the WebKit view, so the
          // handler goes down to the GTK class.
          auto window = std::static_pointer_cast<gtk::ShellWindow>(inv.window);
          // Both watches are set before close(), while the view is sure to exist. Two windows with
          // two objects each make the four entries counted later.
          watch(window->view(), window->label() + " web view");
          watch(webkit_web_view_get_user_content_manager(window->view()),
                window->label() + " content manager");
          // Weak, because a strong handle would itself hold the window open to the end.
          closed.push_back(window);
          (void)window->close();
          return true;
        };
        AppContext context = test_context();
        // The page may call only what is granted, so the new command gets the same grant as
        // test.report.
        context.authority.allowed["test.hold"] = context.authority.allowed["test.report"];
        auto code = gtk::run_application(std::move(context), handler, [&](App& app) -> Status {
          for (const char* label : {"private-one", "private-two"})
            if (auto w = app.build_window(local_window(label, "index.html", {probe})); !w)
              return fail(w.error());
          // Keeps the loop running once the others are closed.
          if (auto w = app.build_window(local_window("keep")); !w) return fail(w.error());
          // Well inside the child's 60 s, so a leak ends with complaints that name the objects and
          // not with a signal.
          const auto deadline = std::chrono::steady_clock::now() + 20s;
          every_tick([&app, &watched, &closed, deadline] {
            // The count comes first: all_of is true for an empty list, so without it the first
            // tick would end the case before either page had reported.
            const bool all = watched.size() == 4 &&
                             std::ranges::all_of(watched, [](auto& w) { return w->finalised; }) &&
                             std::ranges::all_of(closed, [](auto& w) { return w.expired(); });
            if (all || std::chrono::steady_clock::now() > deadline) {
              // Code 1 means that the deadline passed. The checks after the loop then tell which
              // objects are still alive.
              app.exit(all ? 0 : 1);
              return false;
            }
            return true;
          });
          return ok();
        });
        c.expect(code == 0, "not every closed window was finalised");
        for (const auto& w : watched) c.expect(w->finalised, w->what + " is still alive");
        for (const auto& w : closed) c.expect(w.expired(), "a closed window is still held");
        c.expect(watched.size() == 4, "watched " + std::to_string(watched.size()));
        return c.text();
      }),
      "");
}

}  // namespace
}  // namespace vorel::shell
