/*
 * Tests the page shown when the server cannot be reached, from its text helpers up to the hook
 * that displays it. The escaped title, the status line and the start address are put together by
 * gate_page, whose script is then run in node to see where it really sends the window.
 * install_gate_hook comes last: a fake web view is fed load results through complete() and
 * collects in shown the pages it was told to display. Throughout, the start address has to survive
 * every escaping step unchanged, because Retry leads back to it.
 */
#include "src/main/error_page.h"

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/shell/json.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

using shell::Json;
using namespace std::string_literals;

TEST(GatePage, HtmlEscapeReplacesFourCharactersOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Quorvantis Deck", "Quorvantis Deck"},
      {"a & b", "a &amp; b"},
      {"<h1>", "&lt;h1&gt;"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; 'there'"},
      {"&lt;", "&amp;lt;"},
      {"کوروان تیسکا", "کوروان تیسکا"},
  };
  // Replacement is a single pass: "&lt;" becomes "&amp;lt;", and the ampersand of a new entity is
  // not escaped again. The single quote stays as it is, so the result suits element text and
  // double-quoted attributes.
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out);
}

TEST(GatePage, StatusLineCarriesTheSignedCode) {
  EXPECT_EQ(gate_status_line(39), "کدِ خطا · error 39");
  EXPECT_EQ(gate_status_line(0), "کدِ خطا · error 0");
  EXPECT_EQ(gate_status_line(-7), "کدِ خطا · error -7");
}

TEST(GatePage, HolesAreFilledEscapedInOnePass) {
  // The title contains {{status}} and the address contains {{title}}. Both have to come out as
  // typed; filling the holes one after another would replace them with the other values.
  const std::string page =
      gate_page("A & <B> {{status}}", "کدِ خطا · error 39", "https://x/{{title}}");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">"));
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<title>A &amp; &lt;B&gt; {{status}}</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>A &amp; &lt;B&gt; {{status}}</h1>"), std::string::npos);
  EXPECT_NE(page.find("<small>کدِ خطا · error 39</small>"), std::string::npos);
  EXPECT_NE(page.find("var U = \"https://x/{{title}}\";"), std::string::npos);
  // The zero-width non-joiner is written as an escape here because it cannot be seen in an editor.
  EXPECT_NE(page.find("دوباره می\u200cکوشیم."), std::string::npos);
  EXPECT_NE(page.find("<button id=\"r\">دوباره بکوش · Retry</button>"), std::string::npos);
  EXPECT_NE(page.find("The Vorel server cannot be reached. Check the internet connection \u2014 we "
                      "retry every 10 "
                      "seconds."),
            std::string::npos);
}

TEST(GatePage, ScriptLiteralIsPlainAsciiAndEndsNothing) {
  // With the angle brackets escaped, "</script>" inside an address cannot end the element and
  // "<!--" cannot start a comment. U+2028 and U+2029 are escaped because older JavaScript treats
  // them as line ends inside a string. A character above U+FFFF becomes a surrogate pair: U+1F600
  // less 0x10000 is 0xF600, which splits into d83d and de00.
  const std::string lit =
      script_string_literal("a\"b\\c</script><!--&\u2028\u2029\n\t\x01\u00e9\U0001F600");
  EXPECT_EQ(lit,
            "\"a\\u0022b\\u005cc\\u003c/"
            "script\\u003e\\u003c!--\\u0026\\u2028\\u2029\\u000a\\u0009\\u0001\\u00e9"
            "\\ud83d\\ude00\"");
}

// Runs each page's own script in node with a stand-in document and reports where Retry
// and the timer send the window.
Json run_page_scripts(const std::vector<std::string>& pages) {
  Json scripts = Json::array();
  for (const auto& page : pages) {
    const auto open = page.find("<script>");
    const auto close = page.find("</script>");
    // A second closing tag would mean that text from the address has broken out of the script.
    // Failures are returned as a JSON string, which the caller tells apart from the expected
    // array.
    if (open == std::string::npos || close == std::string::npos ||
        page.find("</script>", close + 1) != std::string::npos)
      return "page has not exactly one script element";
    // 8 is the length of the opening tag.
    scripts.push_back(page.substr(open + 8, close - open - 8));
  }
  // All pages go through one node process, each in a fresh context, so their globals do not clash.
  // The context offers just three browser objects, and using another would throw and make node
  // fail. Retry is pressed once and every timer fires once.
  const std::string driver = R"JS(
    const vm = require('node:vm');
    const out = [];
    for (const code of JSON.parse(process.argv[1])) {
      const seen = { replaced: [], timers: [] };
      const button = {};
      const ctx = {
        location: { replace: (u) => seen.replaced.push(u) },
        document: { getElementById: (id) => (id === 'r' ? button : null) },
        setInterval: (fn, ms) => seen.timers.push({ fn, ms }),
      };
      vm.createContext(ctx);
      vm.runInContext(code, ctx);
      button.onclick();
      for (const t of seen.timers) t.fn();
      out.push({ replaced: seen.replaced, intervals: seen.timers.map((t) => t.ms) });
    }
    process.stdout.write(JSON.stringify(out));
  )JS";
  // With -e there is no script name, so the JSON is argv[1]. dump() escapes a NUL character, which
  // a command line argument could not carry as it is.
  auto run = process::run({"node",
                           {"-e", driver, scripts.dump()},
                           process::Stdio::Null,
                           process::Stdio::Capture,
                           process::Stdio::Capture});
  if (!run) return "node: " + run.error();
  if (!run->success()) return "node failed: " + run->err;
  // Parsing without exceptions: malformed output gives a discarded value, which fails the caller's
  // is_array check.
  return Json::parse(run->out, nullptr, false);
}

TEST(GatePage, RetryAndTimerGoToTheStartAddressExactly) {
  // Tests just whether node can be started; its exit status is not looked at.
  if (!process::run({"node",
                     {"--version"},
                     process::Stdio::Null,
                     process::Stdio::Null,
                     process::Stdio::Null}))
    GTEST_SKIP() << "node is not installed";
  const std::vector<std::string> starts = {
      "https://panel.vorel.ir/app/quorvantis?standalone=1&sv=1.0.0.14",
      "https://panel.vorel.ir/app/q?a=<b>&c=\"d\"&e='f'",
      "https://panel.vorel.ir/x</script><script>alert(1)</script>",
      "https://panel.vorel.ir/x\"-alert(1)-\"\\",
      "https://panel.vorel.ir/<!--<script>",
      "https://panel.vorel.ir/\u2028\u2029\n\r\t${x}`",
      "https://panel.vorel.ir/nul\0x"s,
      "https://panel.vorel.ir/پنل/\u200c\U0001F4E1",
      "",
  };
  std::vector<std::string> pages;
  for (const auto& s : starts) pages.push_back(gate_page("t", gate_status_line(12), s));
  const Json results = run_page_scripts(pages);
  ASSERT_TRUE(results.is_array()) << results;
  ASSERT_EQ(results.size(), starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    // One entry comes from the Retry button and one from the timer. 10000 milliseconds are the ten
    // seconds promised in the page text.
    EXPECT_EQ(results[i]["replaced"], Json::array({starts[i], starts[i]})) << i;
    EXPECT_EQ(results[i]["intervals"], Json::array({10000})) << i;
  }
}

TEST(GateHook, ShowsThePageOnlyWhenTheServerCannotBeReached) {
  testing::FakeNativeWebView view;
  install_gate_hook(view, "Quorvantis & Co", "https://panel.vorel.ir/app/quorvantis?a=1&b=2");
  EXPECT_FALSE(view.builtin_error_page);
  ASSERT_EQ(view.handlers.size(), 1u);

  view.complete({.is_success = true, .uri = "https://panel.vorel.ir/app/quorvantis"});
  view.complete(
      {.is_success = false, .is_cancelled = true, .web_error_status = 302, .uri = "https://x/"});
  // Loads the engine declines (mailto:, an unknown scheme, ftp:) are not the server's failure.
  for (const char* uri : {"mailto:a@b.c", "tel:+98", "ftp://panel.vorel.ir/f", "vorelx:y"})
    view.complete({.is_success = false, .web_error_status = 101, .uri = uri});
  // A success, a cancelled load and four addresses the engine declines have gone by. None is
  // marked unreachable, so no page may have been shown.
  EXPECT_TRUE(view.shown.empty());

  view.complete({.is_success = false,
                 .is_unreachable = true,
                 .web_error_status = 39,
                 .uri = "https://panel.vorel.ir/other?z=9"});
  view.complete({.is_success = false,
                 .is_unreachable = true,
                 .web_error_status = -3,
                 .uri = "https://panel.vorel.ir/other?z=9"});
  ASSERT_EQ(view.shown.size(), 2u);
  // The page is compared with one built from the start address, although the load that failed was
  // for another path.
  EXPECT_EQ(view.shown[0], gate_page("Quorvantis & Co", gate_status_line(39),
                                     "https://panel.vorel.ir/app/quorvantis?a=1&b=2"));
  EXPECT_NE(view.shown[1].find("error -3</small>"), std::string::npos);
  // Retry goes to the start address, never to the address that failed.
  EXPECT_EQ(view.shown[0].find("other?z=9"), std::string::npos);
}

TEST(GateHook, ResponseTimeoutCoversTheStartAndFirstAddressOnly) {
  testing::FakeNativeWebView view;
  // The last two arguments are optional, as the shorter call above shows: the response time limit,
  // and a first address to be timed along with the start address.
  install_gate_hook(view, "T", "https://panel.vorel.ir/app/quorvantis?a=<b>&c=1#x",
                    std::chrono::milliseconds(1500), "https://panel.vorel.ir/signin/handoff?t=1");
  EXPECT_EQ(view.response_timeout, std::chrono::milliseconds(1500));
  // Asserted first, because calling an empty function object would throw.
  ASSERT_TRUE(view.timeout_applies);
  struct Case {
    std::string uri;
    bool timed;
  } cases[] = {
      {"https://panel.vorel.ir/app/quorvantis?a=%3Cb%3E&c=1#x", true},  // as the engine writes it
      {"https://panel.vorel.ir/app/quorvantis?a=<b>&c=1#x", true},
      {"https://PANEL.vorel.ir:443/app/quorvantis?a=<b>&c=1#x", true},
      {"https://panel.vorel.ir/signin/handoff?t=1", true},
      {"https://panel.vorel.ir/app/quorvantis?a=<b>&c=2#x", false},
      {"https://panel.vorel.ir/app/other", false},
      {"about:blank", false},
      {"", false},
  };
  // Addresses are compared in normalised form, so percent-encoding, host case and an explicit port
  // 443 make no difference. The query does count: c=2 in place of c=1 is another address and is
  // not timed.
  for (const auto& c : cases) EXPECT_EQ(view.timeout_applies(c.uri), c.timed) << c.uri;

  // The time-out itself comes back as an unreachable server with the engine's code.
  view.complete({.is_success = false, .is_unreachable = true, .web_error_status = 24});
  ASSERT_EQ(view.shown.size(), 1u);
  EXPECT_NE(view.shown[0].find("error 24</small>"), std::string::npos);
}

}  // namespace
}  // namespace vorel::app
