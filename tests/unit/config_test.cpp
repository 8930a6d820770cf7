/*
 * Checks the values built into the program: the embedded page, the application context, the
 * permission table and the semantic version parser. The permission table is tested in two steps.
 * TableShape pins what every allowed command's grant holds, and Check then sends callers through
 * check_permission, where command, window label and page origin must all match. Each test builds
 * the table or context it needs, so no test relies on another having run. The counts are exact, so
 * a change to the embedded data or the command list has to be matched here.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/app_config.h"
#include "platform/shell/acl.h"
#include "platform/shell/builtin_commands.h"

namespace vorel::config {
namespace {

TEST(EmbeddedAssets, PlaceholderPageDecompressesOnEveryLookup) {
  auto table = embedded_asset_table();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  // The size is that of the decompressed page. The checks on both ends and on the newline count
  // can still catch a page that changed at equal length.
  EXPECT_EQ(page->size(), 472u);
  std::string text(page->begin(), page->end());
  EXPECT_TRUE(text.starts_with("<!doctype html>\n<!--\n"));
  EXPECT_TRUE(text.ends_with("-->\n<html><body></body></html>\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_EQ(table.get("/index.html"), page);  // a fresh, equal copy
  // A key has to match whole, leading slash included. Neither a missing slash nor an empty path
  // falls back to the index page.
  EXPECT_FALSE(table.get("/other.html").has_value());
  EXPECT_FALSE(table.get("index.html").has_value());
  EXPECT_FALSE(table.get("").has_value());
}

TEST(AppContext, CarriesTheCompiledInValues) {
  auto ctx = context_thread_body(embedded_asset_table());
  EXPECT_EQ(ctx.config.product_name, "Vorel-quorvantis");
  EXPECT_EQ(ctx.config.identifier, "io.vorel.desktop.quorvantis");
  EXPECT_TRUE(ctx.config.global_page_api);
  EXPECT_FALSE(ctx.config.csp.has_value());
  EXPECT_FALSE(ctx.config.bundle_publisher.has_value());
  EXPECT_TRUE(ctx.config.windows.empty());
  EXPECT_EQ(ctx.package_info.name, "Vorel-quorvantis");
  EXPECT_EQ(ctx.package_info.version.to_string(), "1.0.0");
  EXPECT_EQ(ctx.package_info.description, "Vorel desktop standalone \u2014 quorvantis");
  // The size counts bytes, not characters: the text has 37 characters and its dash takes three
  // bytes in UTF-8, which gives 39.
  EXPECT_EQ(ctx.package_info.description.size(), 39u);
  EXPECT_EQ(ctx.default_window_icon.width, 16u);
  // 16 by 16 pixels at four bytes each make 1024 bytes, so index 3 is the alpha byte of the first
  // pixel.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(ctx.default_window_icon.rgba[3], 0);  // transparent corner
  EXPECT_FALSE(ctx.app_icon.has_value());
  ASSERT_EQ(ctx.global_api_script.size(), 1u);
  EXPECT_NE(ctx.global_api_script[0].find("__VOREL_SHELL__"), std::string_view::npos);
  ASSERT_TRUE(ctx.assets);
  EXPECT_EQ(ctx.assets->get("/index.html")->size(), 472u);
  EXPECT_EQ(ctx.assets->list(), std::vector<std::string>{"/index.html"});
}

TEST(Grants, TableShape) {
  auto authority = permission_authority();
  ASSERT_TRUE(authority.has_value()) << authority.error();
  EXPECT_EQ(authority->allowed.size(), 112u);
  EXPECT_TRUE(authority->denied.empty());
  EXPECT_TRUE(authority->has_app_manifest);
  EXPECT_EQ(authority->manifests.size(), 11u);
  // Summed over all manifests, so a permission that moves from one manifest to another leaves this
  // total unchanged, while a lost or added one does not.
  size_t permissions = 0;
  for (const auto& [key, m] : authority->manifests) permissions += m.permissions.size();
  EXPECT_EQ(permissions, 366u);
  // Every command carries the same four origins in the same order: local pages, two fixed hosts,
  // then the subdomain wildcard. The asserted size protects the indexing that follows.
  for (const auto& [command, grant] : authority->allowed) {
    ASSERT_EQ(grant.size(), 4u) << command;
    EXPECT_TRUE(grant[0].origin.local);
    EXPECT_EQ(grant[1].origin.pattern_text, "https://" VOREL_PANEL_HOST);
    EXPECT_EQ(grant[2].origin.pattern_text, "https://" VOREL_GRANT_SECOND_HOST);
    EXPECT_EQ(grant[3].origin.pattern_text, "https://*." VOREL_PANEL_DOMAIN);
    for (const auto& e : grant) {
      ASSERT_EQ(e.window_patterns.size(), 3u);
      EXPECT_EQ(e.window_patterns[0].text, "main");
      EXPECT_EQ(e.window_patterns[1].text, "vorel-battle-*");
      EXPECT_EQ(e.window_patterns[2].text, "private-*");
      EXPECT_TRUE(e.webview_patterns.empty());
    }
  }
  auto& app = authority->manifests.at(std::string(shell::kAppManifestKey));
  EXPECT_EQ(app.permissions.size(), 40u);
  // The key spells the command with hyphens, while the list inside holds the underscore name that
  // a caller sends.
  EXPECT_EQ(app.permissions.at("allow-vorel-signin-forget-here").allow,
            std::vector<std::string>{"vorel_signin_forget_here"});
  EXPECT_EQ(app.permissions.at("deny-tts-speak").deny, std::vector<std::string>{"tts_speak"});
}

TEST(PackageVersion, SemanticVersionRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string> written;  // nullopt: refused
  } cases[] = {
      {"1.0.0", "1.0.0"},
      {"10.20.30", "10.20.30"},
      {"1.0.0-alpha.1+build.007", "1.0.0-alpha.1+build.007"},
      {"1.0.0-x-y.0", "1.0.0-x-y.0"},
      {"1.0.0+b-1", "1.0.0+b-1"},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},  // numeric pre-release identifier with a leading zero
      {"1.0.0-", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0+a+b", std::nullopt},
      {" 1.0.0", std::nullopt},
      {"1.+0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  // Numeric pre-release identifiers may not start with a zero, but build identifiers may, so -01
  // is refused and +build.007 is kept. After the first hyphen, further hyphens belong to the
  // identifier, as in x-y.0. The 20-digit major number exceeds 64 bits and is refused instead of
  // wrapping round.
  for (const auto& c : cases) {
    auto v = shell::SemVer::parse(c.text);
    // Asserted, not just expected: once both sides agree, a parsed version guarantees that
    // c.written can be dereferenced below.
    ASSERT_EQ(v.has_value(), c.written.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(v->to_string(), *c.written) << c.text;
    }
  }
  auto v = shell::SemVer::parse("1.2.3-rc.1+sha");
  ASSERT_TRUE(v);
  EXPECT_EQ((std::tuple{v->major, v->minor, v->patch, v->pre, v->build}),
            (std::tuple{1u, 2u, 3u, std::string("rc.1"), std::string("sha")}));
}

// Takes the full name from the registered command set, so the rows in Check need not spell its
// prefix. Without a set of that name the result is an empty string.
std::string window_command(std::string_view command) {
  for (const auto& set : shell::builtin_command_sets())
    if (set.name == "window") return shell::qualified_name(set, command);
  return {};
}

TEST(Grants, Check) {
  auto authority = permission_authority();
  ASSERT_TRUE(authority.has_value());
  const std::string panel = "https://" VOREL_PANEL_HOST "/app/quorvantis?standalone=1";
  const std::string domain = VOREL_PANEL_DOMAIN;
  struct Case {
    std::string command, label, url;
    bool local;
    bool allowed;
  } cases[] = {
      {"tts_available", "main", panel, false, true},
      {"tts_available", "vorel-game", panel, false, false},
      {"tts_available", "vorel-battle-", panel, false, true},
      {"tts_available", "vorel-battle-7", panel, false, true},
      {"tts_available", "private-", panel, false, true},
      {"tts_available", "Main", panel, false, false},
      {"tts_available", "main2", panel, false, false},
      {"tts_available", "main", "https://a.b.c." + domain + "/x?y#z", false, true},
      {"tts_available", "main", "https://" VOREL_GRANT_SECOND_HOST "/", false, true},
      {"tts_available", "main", "https://" + domain + "/", false, false},
      {"tts_available", "main", "http://" VOREL_PANEL_HOST "/app/quorvantis", false, false},
      {"tts_available", "main", "https://x" + domain + "/", false, false},
      {"tts_available", "main", "https://" + domain + ".evil.test/", false, false},
      {"tts_available", "main", "https://" VOREL_PANEL_HOST ":8443/", false, false},
      {"tts_available", "main", "https://" VOREL_PANEL_HOST ":443/", false, true},
      {"tts_available", "main", "https://PANEL." + domain + "/", false, true},
      {"tts_available", "main", "vorel-app://localhost/index.html", true, true},
      {"tts_available", "vorel-game", "vorel-app://localhost/index.html", true, false},
      {"tts_availabl", "main", panel, false, false},
      {"TTS_AVAILABLE", "main", panel, false, false},
      {"tts_available ", "main", panel, false, false},
      {"pelu_set_options", "main", panel, false, true},
      {window_command("is_maximized"), "main", panel, false, true},
      {window_command("internal_toggle_maximize"), "main", panel, false, true},
      {window_command("set_size"), "main", panel, false, false},
      {window_command("close"), "main", panel, false, false},
  };
  // "main" matches exactly and by case, while the patterns ending in a star also accept an empty
  // rest, as in "private-". The wildcard origin needs a dot before the domain: a.b.c plus the
  // domain passes, the bare domain and x glued to it do not. Port 443 equals no port for https,
  // and 8443 is another origin. Host case, path, query and fragment do not count.
  for (const auto& c : cases) {
    shell::Caller caller{c.label, c.label, c.local, c.url};
    auto r = shell::check_permission(*authority, c.command, caller);
    EXPECT_EQ(r.has_value(), c.allowed) << c.command << " " << c.label << " " << c.url;
    // The error is read only when the call really was refused. A wrongly allowed call has no error
    // to read and is already reported above.
    if (!c.allowed && !r) {
      EXPECT_EQ(r.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace vorel::config
