#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/url/glob.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace vorel::url {
namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The data holds lone surrogates ("\uD800"), which a browser's string
// conversion turns into U+FFFD before parsing; do the same so the JSON reader,
// which refuses them, can read the file.
std::string replace_lone_surrogates(const std::string& text) {
  const auto hex4 = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = hex4(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

json load_wpt(const std::string& name) {
  const std::string text = read_file(std::string(VOREL_SOURCE_DIR) + "/tests/data/wpt-url/" + name);
  json data = json::parse(replace_lone_surrogates(text), nullptr, false);
  return data;
}

std::string describe(const json& entry) {
  std::string base = entry["base"].is_string() ? entry["base"].get<std::string>() : "(none)";
  return "input <" + entry["input"].get<std::string>() + "> base <" + base + ">";
}

TEST(WptUrl, EveryEntryOfTheConformanceData) {
  const json data = load_wpt("urltestdata.json");
  ASSERT_TRUE(data.is_array() && !data.empty()) << "urltestdata.json did not load";
  for (const json& entry : data) {
    if (!entry.is_object()) continue;  // comments
    const std::string input = entry["input"].get<std::string>();
    SCOPED_TRACE(describe(entry));

    std::optional<Url> base;
    bool base_failed = false;
    if (entry["base"].is_string()) {
      auto parsed = parse(entry["base"].get<std::string>());
      if (parsed)
        base = std::move(*parsed);
      else
        base_failed = true;
    }
    const auto result = base_failed ? std::expected<Url, std::string>(std::unexpected("base"))
                                    : parse(input, base ? &*base : nullptr);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
      continue;
    }
    if (!result) {
      ADD_FAILURE() << "failed: " << result.error();
      continue;
    }
    const Url& url = *result;
    EXPECT_EQ(url.href(), entry["href"].get<std::string>());
    EXPECT_EQ(url.protocol(), entry["protocol"].get<std::string>());
    EXPECT_EQ(url.username, entry["username"].get<std::string>());
    EXPECT_EQ(url.password, entry["password"].get<std::string>());
    EXPECT_EQ(url.host_port(), entry["host"].get<std::string>());
    EXPECT_EQ(url.host_serialised(), entry["hostname"].get<std::string>());
    EXPECT_EQ(url.port_text(), entry["port"].get<std::string>());
    EXPECT_EQ(url.pathname(), entry["pathname"].get<std::string>());
    EXPECT_EQ(url.search(), entry["search"].get<std::string>());
    EXPECT_EQ(url.hash(), entry["hash"].get<std::string>());
    if (entry.contains("origin")) {
      EXPECT_EQ(url.origin().serialize(), entry["origin"].get<std::string>());
    }
    if (entry.contains("searchParams")) {
      EXPECT_EQ(serialize_form(parse_form(url.query.value_or(""))),
                entry["searchParams"].get<std::string>());
    }

    // Serialising and parsing again gives the same address.
    auto again = parse(url.href());
    EXPECT_EQ(again ? again->href() : again.error(), url.href());
  }
}

// Expected results by the URL rules for what the conformance data above does
// not cover (it holds no file URLs and few host forms). href nullptr: failure.
struct ParseCase {
  const char* input;
  const char* base;
  const char* href;
};

void check_cases(const ParseCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ParseCase& c = cases[i];
    SCOPED_TRACE(std::string("input <") + c.input + "> base <" + (c.base ? c.base : "") + ">");
    std::optional<Url> base;
    if (c.base) {
      auto b = parse(c.base);
      ASSERT_TRUE(b.has_value()) << b.error();
      base = std::move(*b);
    }
    auto url = parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    } else if (!url) {
      ADD_FAILURE() << "failed: " << url.error();
    } else {
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(UrlParse, FileUrls) {
  static const ParseCase cases[] = {
      {"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
      {"  File:c|////foo\\bar.html", nullptr, "file:///c:////foo/bar.html"},
      {"C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
      {"/C|\\foo\\bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
      {"//C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
      {"//server/file", "file:///tmp/mock/path", "file://server/file"},
      {"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
      {"/\\server/file", "file:///tmp/mock/path", "file://server/file"},
      {"//", "file:///tmp/mock/path", "file:///"},
      {"///test", "file:///tmp/mock/path", "file:///test"},
      {"test", "file:///tmp/mock/path", "file:///tmp/mock/test"},
      {"file:test", "file:///tmp/mock/path", "file:///tmp/mock/test"},
      {"file://test", "file:///tmp/mock/path", "file://test/"},
      {"file://localhost", nullptr, "file:///"},
      {"file://localhost/test", nullptr, "file:///test"},
      {"file://LocalHost/test", nullptr, "file:///test"},
      {"file://localhost//a//../..//foo", nullptr, "file://///foo"},
      {"file:\\\\//", nullptr, "file:////"},
      {"file:///C:/../..", nullptr, "file:///C:/"},
      {"..", "file:///C:/", "file:///C:/"},
      {"/rooted", "file:///C:/a/b", "file:///C:/rooted"},
      {"/c|/foo/bar", "file:///c:/baz/qux", "file:///c:/foo/bar"},
      {"/c:/foo/bar", "file://host/path", "file://host/c:/foo/bar"},
      {"file:..", "http://www.example.com/test", "file:///"},
      {"file://example.net/C:/", nullptr, "file://example.net/C:/"},
      {"file://1.2.3.4/C:/", nullptr, "file://1.2.3.4/C:/"},
      {"file://[1::8]/C:/", nullptr, "file://[1::8]/C:/"},
      {"file://C|/x", nullptr, "file:///C:/x"},
      {"file:/C|/", nullptr, "file:///C:/"},
      {"file:?q=v", nullptr, "file:///?q=v"},
      {"file:#frag", nullptr, "file:///#frag"},
      {"?x", "file:///a/b?y", "file:///a/b?x"},
      {"file://a b/", nullptr, nullptr},
      {"file://[::1/", nullptr, nullptr},
  };
  check_cases(cases, std::size(cases));
}

TEST(UrlParse, HostForms) {
  static const ParseCase cases[] = {
      // IPv4 in its number forms, and the "ends in a number" rule.
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://127.1/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://%30%78%37%66.1/", nullptr, "http://127.0.0.1/"},
      {"http://\uff11\uff12\uff17.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://foo.1a/", nullptr, "http://foo.1a/"},
      {"http://4294967296/", nullptr, nullptr},
      {"http://256.0.0.1/", nullptr, nullptr},
      {"http://0x100.0/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://09/", nullptr, nullptr},
      {"http://foo.09/", nullptr, nullptr},
      {"http://foo.0x/", nullptr, nullptr},
      {"http://99999999999999999999999/", nullptr, nullptr},
      {"foo://1.2.3.4.5/", nullptr, "foo://1.2.3.4.5/"},
      // IPv6, serialised with the first longest zero run compressed.
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
      {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
      {"http://[1:0:0:0:1:0:0:0]/", nullptr, "http://[1::1:0:0:0]/"},
      {"http://[0::0]/", nullptr, "http://[::]/"},
      {"http://[1:2:3:4:5:6::7]/", nullptr, "http://[1:2:3:4:5:6:0:7]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[a:b:c:d:e:f:127.0.0.1]/", nullptr, "http://[a:b:c:d:e:f:7f00:1]/"},
      {"http://[ABCD::]:80/", nullptr, "http://[abcd::]/"},
      {"foo://[::1]/", nullptr, "foo://[::1]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[::1::]/", nullptr, nullptr},
      {"http://[1:]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7]/", nullptr, nullptr},
      {"http://[::1.2.3.]/", nullptr, nullptr},
      {"http://[::01.2.3.4]/", nullptr, nullptr},
      {"http://[::1.2.3.256]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
      {"http://[::g]/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      // Domains: UTS #46 mapping, its checks, and the forbidden code points.
      {"http://EXAMPLE.com/", nullptr, "http://example.com/"},
      {"http://a_b.com/", nullptr, "http://a_b.com/"},
      {"http://a..b/", nullptr, "http://a..b/"},
      {"http://-x.\u00df/", nullptr, "http://-x.xn--zca/"},
      {"http://ex\u00adample/", nullptr, "http://example/"},
      {"http://caf\u00e9.com/", nullptr, "http://xn--caf-dma.com/"},
      {"http://CAF%C3%89.com/", nullptr, "http://xn--caf-dma.com/"},
      {"http://\u2260/", nullptr, "http://xn--1ch/"},
      {"http://\u0dc1\u0dca\u200d\u0dbb\u0dd3/", nullptr, "http://xn--10cl1a0b660p/"},
      {"http://x01234567890123456789012345678901234567890123456789012345678901\u2020/", nullptr,
       "http://xn--x01234567890123456789012345678901234567890123456789012345678901-6963b/"},
      {"http://\u00ad/", nullptr, nullptr},
      {"http://xn--a/", nullptr, nullptr},
      {"http://xn--a.\u00df/", nullptr, nullptr},
      {"http://xn--te\u0161la/", nullptr, nullptr},
      {"http://xn--zn7c.com/", nullptr, nullptr},
      {"http://xn--a-yoc/", nullptr, nullptr},
      {"http://\u200d.example/", nullptr, nullptr},
      {"http://xn--1ug.example/", nullptr, nullptr},
      {"http://\u064aa/", nullptr, nullptr},
      {"http://\u064a.1/", nullptr, nullptr},
      {"http://\ufffd.com/", nullptr, nullptr},
      {"http://%ef%bf%bd.com/", nullptr, nullptr},
      {"http://%ff/", nullptr, nullptr},
      {"http://\xff/", nullptr, nullptr},
      {"http://ex ample/", nullptr, nullptr},
      {"http://ex%20ample/", nullptr, nullptr},
      {"http://a%25b/", nullptr, nullptr},
      {"http://exa%00mple/", nullptr, nullptr},
      {"http://a|b/", nullptr, nullptr},
      {"http://a^b/", nullptr, nullptr},
      {"http://a%7Fb/", nullptr, nullptr},
      // Opaque hosts of other schemes: percent-encoded, only host code points forbidden.
      {"foo://ex%20ample/", nullptr, "foo://ex%20ample/"},
      {"foo://a%b/", nullptr, "foo://a%b/"},
      {"foo://EX\u00e9/", nullptr, "foo://EX%C3%A9/"},
      {"foo://a b/", nullptr, nullptr},
      {"foo://a|b/", nullptr, nullptr},
  };
  check_cases(cases, std::size(cases));
}

TEST(UrlParse, PortsCredentialsAndSchemes) {
  static const ParseCase cases[] = {
      {"http://h:80/", nullptr, "http://h/"},
      {"https://h:443/", nullptr, "https://h/"},
      {"ws://h:80/", nullptr, "ws://h/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"http://h:443/", nullptr, "http://h:443/"},
      {"foo://h:80/", nullptr, "foo://h:80/"},
      {"http://h:00000000000080/", nullptr, "http://h/"},
      {"http://h:65535/", nullptr, "http://h:65535/"},
      {"http://h:/", nullptr, "http://h/"},
      {"http://h:8\t1/", nullptr, "http://h:81/"},
      {"http://h:65536/", nullptr, nullptr},
      {"http://h:8a/", nullptr, nullptr},
      {"http://h: 80/", nullptr, nullptr},
      {"http://:80/", nullptr, nullptr},
      {"http://us er:p@ss@h/", nullptr, "http://us%20er:p%40ss@h/"},
      {"http://a@b@c/", nullptr, "http://a%40b@c/"},
      {"http://@h/", nullptr, "http://h/"},
      {"http://:@h/", nullptr, "http://h/"},
      {"http://:p@h/", nullptr, "http://:p@h/"},
      {"http://u:p@h:8080/", nullptr, "http://u:p@h:8080/"},
      {"http://a:b@/", nullptr, nullptr},
      {"HTTP://H/", nullptr, "http://h/"},
      {"http:h", nullptr, "http://h/"},
      {"http:/h/", nullptr, "http://h/"},
      {"http:\\\\h\\p", nullptr, "http://h/p"},
      {"a+b-c.d:x", nullptr, "a+b-c.d:x"},
      {"http:", nullptr, nullptr},
      {"https://", nullptr, nullptr},
      {"1http://h/", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  check_cases(cases, std::size(cases));
}

TEST(UrlParse, RelativeResolution) {
  static const ParseCase cases[] = {
      {"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
      {"./g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
      {"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
      {"/g", "http://a/b/c/d;p?q", "http://a/g"},
      {"//g", "http://a/b/c/d;p?q", "http://g/"},
      {"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/d;p?q", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/d;p?q", "http://a/b/c/"},
      {"..", "http://a/b/c/d;p?q", "http://a/b/"},
      {"../../../g", "http://a/b/c/d;p?q", "http://a/g"},
      {"/./g", "http://a/b/c/d;p?q", "http://a/g"},
      {"g.", "http://a/b/c/d;p?q", "http://a/b/c/g."},
      {".%2E/g", "http://a/b/c/d;p?q", "http://a/b/g"},
      {"%2e%2E/g", "http://a/b/c/d;p?q", "http://a/b/g"},
      {"\\g", "http://a/b/c/d;p?q", "http://a/g"},
      {"http:g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
      {"https:g", "http://a/b/c/d;p?q", "https://g/"},
      {"//u@h:81", "https://a/", "https://u@h:81/"},
      {"x", "https://u:p@a:8080/d/e", "https://u:p@a:8080/d/x"},
      {"../c", "foo://h/a/b", "foo://h/c"},
      {"\\c", "foo://h/a/b", "foo://h/a/\\c"},
      {"//x/y", "foo://h/a/b", "foo://x/y"},
      {"#f", "mailto:x@y", "mailto:x@y#f"},
      {"z", "mailto:x@y", nullptr},
      {"g", nullptr, nullptr},
      {"foo:/a/../b", nullptr, "foo:/b"},
      {"foo:/.//p", nullptr, "foo:/.//p"},
      {"foo://", nullptr, "foo://"},
      {"foo:", nullptr, "foo:"},
      {"sc:\\../", nullptr, "sc:\\../"},
      {"a:\t foo.com", nullptr, "a: foo.com"},
  };
  check_cases(cases, std::size(cases));
}

TEST(UrlParse, PercentEncodingAndPreprocessing) {
  static const ParseCase cases[] = {
      {"http://h/?a b'c\"d#e f`g", nullptr, "http://h/?a%20b%27c%22d#e%20f%60g"},
      {"foo://h/?a'b", nullptr, "foo://h/?a'b"},
      {"http://h/p a<b>{c}`d^", nullptr, "http://h/p%20a%3Cb%3E%7Bc%7D%60d^"},
      {"http://h/\u00e9?\u00e9#\u00e9", nullptr, "http://h/%C3%A9?%C3%A9#%C3%A9"},
      {"http://h/%zz%41", nullptr, "http://h/%zz%41"},
      {"http://h/\xff?\xc3", nullptr, "http://h/%EF%BF%BD?%EF%BF%BD"},
      {"data:text/html,<p>x y</p>\x01.", nullptr, "data:text/html,<p>x y</p>%01."},
      {"\x01 http://h/ \x1f", nullptr, "http://h/"},
      {"ht\ntp://h\r/a\tb", nullptr, "http://h/ab"},
  };
  check_cases(cases, std::size(cases));
}

// Addresses built to make a reader see another host than the one the engine
// connects to.
TEST(UrlParse, TheHostIsTheOneTheEngineWouldUse) {
  static const struct {
    const char* input;
    const char* host;
  } cases[] = {
      {"https://panel.vorel.ir\\@evil.com/", "panel.vorel.ir"},
      {"https://evil.com\\@panel.vorel.ir/", "evil.com"},
      {"https://evil.com%2F@panel.vorel.ir", "panel.vorel.ir"},
      {"https://panel.vorel.ir:443@evil.com", "evil.com"},
      {"https://panel.vorel.ir#@evil.com", "panel.vorel.ir"},
      {"https://panel.vorel.ir?@evil.com", "panel.vorel.ir"},
      {"https://panel.vorel.ir\u3002evil", "panel.vorel.ir.evil"},
      {"https:panel.vorel.ir", "panel.vorel.ir"},
      {"https:\\\\panel.vorel.ir", "panel.vorel.ir"},
      {"https://pAnEl.VOREL.ir./", "panel.vorel.ir."},
      {"https://panel%2Evorel%2Eir/", "panel.vorel.ir"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host_serialised(), c.host) << c.input;
  }
}

TEST(UrlParse, ErrorsNameTheReason) {
  static const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"panel.vorel.ir/app", "relative URL without a base"},
      {"https://", "missing host"},
      {"https://u@/x", "missing host"},
      {"https://h:99999/", "port out of range"},
      {"https://h:x/", "invalid port"},
      {"https://a b/", "invalid host"},
      {"https://xn--a/", "invalid host"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlParse, ComponentsOfThePanelAddress) {
  auto url = parse("HTTPS://User:Pw@Panel.Vorel.IR:443/app/quorvantis?standalone=1&sv=1.0.0.14#x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_EQ(url->host_serialised(), "panel.vorel.ir");
  EXPECT_FALSE(url->port.has_value());
  EXPECT_EQ(url->pathname(), "/app/quorvantis");
  EXPECT_EQ(url->query, "standalone=1&sv=1.0.0.14");
  EXPECT_EQ(url->fragment, "x");
  EXPECT_EQ(url->href(true),
            "https://User:Pw@panel.vorel.ir/app/quorvantis?standalone=1&sv=1.0.0.14");
  EXPECT_EQ(url->origin().serialize(), "https://panel.vorel.ir");
}

TEST(UrlOrigin, TupleAndOpaqueOrigins) {
  static const struct {
    const char* input;
    const char* origin;
  } cases[] = {
      {"https://h:443/x", "https://h"},
      {"http://h:8080/", "http://h:8080"},
      {"ws://h/", "ws://h"},
      {"ftp://h:21/", "ftp://h"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"blob:https://h:8443/uuid", "https://h:8443"},
      {"blob:ftp://h/x", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/plain,x", "null"},
      {"foo://h/", "null"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->origin().serialize(), c.origin) << c.input;
  }

  const auto origin = [](const char* s) { return parse(s)->origin(); };
  EXPECT_TRUE(origin("https://a/x").same_origin(origin("HTTPS://A:443/y?z")));
  EXPECT_FALSE(origin("https://a/").same_origin(origin("http://a/")));
  EXPECT_FALSE(origin("https://a/").same_origin(origin("https://a:444/")));
  EXPECT_FALSE(origin("https://a/").same_origin(origin("https://b.a/")));
  EXPECT_FALSE(origin("data:x").same_origin(origin("data:x")));
}

TEST(UrlEncoding, PercentEncodeSets) {
  const std::string ascii = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  static const struct {
    EncodeSet set;
    const char* expected;
  } cases[] = {
      {EncodeSet::C0Control, " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {EncodeSet::Fragment, "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
      {EncodeSet::Query, "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {EncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {EncodeSet::Path, "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]^_%60%7B|%7D~"},
      {EncodeSet::Userinfo,
       "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {EncodeSet::Component,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {EncodeSet::FormUrlencoded,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%"
       "7E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(ascii, c.set), c.expected) << static_cast<int>(c.set);
    // Controls, DEL and non-ASCII bytes are in every set; letters and digits in none.
    EXPECT_EQ(percent_encode("\x01\x7f\u00e9aZ09", c.set), "%01%7F%C3%A9aZ09");
  }
  EXPECT_EQ(percent_encode("a b+", EncodeSet::FormUrlencoded, true), "a+b%2B");
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode("%e2%98%83%00"), std::string("\u2603\0", 4));
}

TEST(UrlEncoding, FormParseAndSerialise) {
  static const struct {
    const char* input;
    FormPairs pairs;
  } cases[] = {
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"&&a&", {{"a", ""}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%41%zz=%", {{"A%zz", "%"}}},
      {"=x&=", {{"", "x"}, {"", ""}}},
      {"%FF=%C3%A9", {{"\ufffd", "\u00e9"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form(c.input), c.pairs) << c.input;

  const FormPairs pairs = {{"a b", "c&d=e"}, {"\u00e9", "*-._~!"}, {"", ""}};
  EXPECT_EQ(serialize_form(pairs), "a+b=c%26d%3De&%C3%A9=*-._%7E%21&=");
  EXPECT_EQ(parse_form(serialize_form(pairs)), pairs);
}

// The grammar of the subset, as text: "https://" (any case), "*." or not, a
// plain host, an optional "/".
bool in_pattern_subset(std::string_view text) {
  constexpr std::string_view kPrefix = "https://";
  if (text.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return false;
  text.remove_prefix(kPrefix.size());
  if (text.ends_with('/')) text.remove_suffix(1);
  if (text.starts_with("*.")) text.remove_prefix(2);
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80)) return false;
  return true;
}

TEST(WptUrlPattern, ConstructorStringsOfTheSubset) {
  const json data = load_wpt("urlpatterntestdata.json");
  ASSERT_TRUE(data.is_array() && !data.empty()) << "urlpatterntestdata.json did not load";
  bool any_in_subset = false;
  for (const json& entry : data) {
    const json& args = entry["pattern"];
    if (args.size() != 1 || !args[0].is_string()) continue;
    const std::string text = args[0].get<std::string>();
    SCOPED_TRACE("pattern <" + text + ">");
    auto pattern = UrlPattern::compile(text);
    if (!in_pattern_subset(text)) {
      // Every other constructor string, valid URL Pattern or not, is refused.
      EXPECT_FALSE(pattern.has_value());
      continue;
    }
    any_in_subset = true;
    ASSERT_NE(entry["expected_obj"], "error");
    ASSERT_TRUE(pattern.has_value()) << pattern.error();

    // Components the data leaves out are "*", or "" when listed as exactly empty;
    // an empty or "/" path and an empty query or fragment then widen to "*".
    const auto expected = [&](const char* name) -> std::string {
      const json& obj = entry["expected_obj"];
      std::string value = "*";
      if (obj.is_object() && obj.contains(name)) {
        value = obj[name].get<std::string>();
      } else if (entry.contains("exactly_empty_components")) {
        for (const auto& e : entry["exactly_empty_components"])
          if (e == name) value = "";
      }
      const std::string_view n = name;
      if ((n == "pathname" && (value.empty() || value == "/")) ||
          ((n == "search" || n == "hash") && value.empty()))
        value = "*";
      return value;
    };
    EXPECT_EQ(pattern->protocol(), expected("protocol"));
    EXPECT_EQ(pattern->username(), expected("username"));
    EXPECT_EQ(pattern->password(), expected("password"));
    EXPECT_EQ(pattern->hostname(), expected("hostname"));
    EXPECT_EQ(pattern->port(), expected("port"));
    EXPECT_EQ(pattern->pathname(), expected("pathname"));
    EXPECT_EQ(pattern->search(), expected("search"));
    EXPECT_EQ(pattern->hash(), expected("hash"));
    if (!entry.contains("inputs")) continue;
    for (const json& input : entry["inputs"]) {
      if (!input.is_string()) continue;
      EXPECT_EQ(pattern->matches(input.get<std::string>()), !entry["expected_match"].is_null())
          << input;
    }
  }
  EXPECT_TRUE(any_in_subset);
}

TEST(UrlPattern, CompilesOnlyTheTwoGrantForms) {
  static const struct {
    const char* text;
    const char* hostname;  // nullptr: refused
  } cases[] = {
      {"https://panel.vorel.ir", "panel.vorel.ir"},
      {"https://*.vorel.ir", "*.vorel.ir"},
      {"https://panel.vorel.ir/", "panel.vorel.ir"},
      {"HTTPS://Panel.Vorel.IR", "panel.vorel.ir"},
      {"https://caf\u00e9.com", "xn--caf-dma.com"},
      {"https://*.CAF\u00c9.com", "*.xn--caf-dma.com"},
      {"https://127.1", "127.0.0.1"},
      {"http://panel.vorel.ir", nullptr},
      {"wss://panel.vorel.ir", nullptr},
      {"https://", nullptr},
      {"https:///", nullptr},
      {"https://*", nullptr},
      {"https://*.", nullptr},
      {"https://*vorel.ir", nullptr},
      {"https://a*.vorel.ir", nullptr},
      {"https://*.*.vorel.ir", nullptr},
      {"https://*.0.0.1", nullptr},
      {"https://panel.vorel.ir:443", nullptr},
      {"https://panel.vorel.ir:*", nullptr},
      {"https://panel.vorel.ir/app", nullptr},
      {"https://panel.vorel.ir//", nullptr},
      {"https://panel.vorel.ir?x", nullptr},
      {"https://panel.vorel.ir#x", nullptr},
      {"https://u@panel.vorel.ir", nullptr},
      {"https://(sub.)?vorel.ir", nullptr},
      {"https://{sub.}?vorel.ir", nullptr},
      {"https://:name.vorel.ir", nullptr},
      {"https://[::1]", nullptr},
      {"https://pa nel.vorel.ir", nullptr},
      {"https://pa%6Eel.vorel.ir", nullptr},
      {"https://xn--a.vorel.ir", nullptr},
      {" https://panel.vorel.ir", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.text);
    if (!c.hostname) {
      EXPECT_FALSE(pattern.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(pattern.has_value()) << c.text << ": " << pattern.error();
    EXPECT_EQ(pattern->hostname(), c.hostname);
    EXPECT_EQ(pattern->text(), c.text);
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "*");
  }
}

TEST(UrlPattern, MatchesTheHostOnHttpsAndTheDefaultPort) {
  static const struct {
    const char* pattern;
    const char* address;
    bool matches;
  } cases[] = {
      {"https://*.vorel.ir", "https://a.vorel.ir/", true},
      {"https://*.vorel.ir", "https://a.b.c.vorel.ir/x/y?z=1#f", true},
      {"https://*.vorel.ir", "https://A.VOREL.IR/", true},
      {"https://*.vorel.ir", "https://a.vorel.ir:443/", true},
      {"https://*.vorel.ir", "https://u:p@a.vorel.ir/", true},
      {"https://*.vorel.ir", "https://vorel.ir/", false},
      {"https://*.vorel.ir", "http://a.vorel.ir/", false},
      {"https://*.vorel.ir", "wss://a.vorel.ir/", false},
      {"https://*.vorel.ir", "https://a.vorel.ir:8443/", false},
      {"https://*.vorel.ir", "https://evilvorel.ir/", false},
      {"https://*.vorel.ir", "https://a.vorel.ir.evil.com/", false},
      {"https://*.vorel.ir", "https://a.vorel.ir./", false},
      {"https://*.vorel.ir", "https://a.vorel.irx/", false},
      {"https://*.vorel.ir", "https://a.vorel.ir%2F@evil.com/", false},
      {"https://*.vorel.ir", "https://evil.com\\@a.vorel.ir/", false},
      {"https://*.vorel.ir", "https://evil.com#.vorel.ir", false},
      {"https://*.vorel.ir", "https://evil.com?.vorel.ir", false},
      {"https://*.vorel.ir", "not an address", false},
      {"https://panel.vorel.ir", "https://panel.vorel.ir/app/quorvantis?standalone=1", true},
      {"https://panel.vorel.ir", "https://PANEL.vorel.ir", true},
      {"https://panel.vorel.ir", "https://panel.vorel.ir:443/", true},
      {"https://panel.vorel.ir", "https://x.panel.vorel.ir/", false},
      {"https://panel.vorel.ir", "https://panel.vorel.ir:444/", false},
      {"https://panel.vorel.ir", "https://panel.vorel.ir.evil/", false},
      {"https://panel.vorel.ir", "https://panel.vorel.irx/", false},
      {"https://panel.vorel.ir", "https://xpanel.vorel.ir/", false},
      {"https://panel.vorel.ir", "http://panel.vorel.ir/", false},
      {"https://panel.vorel.ir", "https://play.vorel.ir/", false},
      {"https://caf\u00e9.com", "https://CAF%C3%89.com/", true},
      {"https://127.1", "https://0x7f.0.0.1/", true},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(std::string_view(c.address)), c.matches)
        << c.pattern << " " << c.address;
    if (auto url = parse(c.address)) {
      EXPECT_EQ(pattern->matches(*url), c.matches) << c.address;
    }
  }
}

TEST(Glob, StarMatchesAnyRunEverythingElseIsLiteral) {
  static const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"vorel-battle-*", "vorel-battle-", true},
      {"vorel-battle-*", "vorel-battle-7", true},
      {"vorel-battle-*", "vorel-battle", false},
      {"vorel-battle-*", "xvorel-battle-1", false},
      {"vorel-battle-*", "VOREL-battle-1", false},
      {"private-*", "private-a-b", true},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abbc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcb", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"*b*b", "bb", true},
      {"*b*b", "b", false},
      {"*a*", "bab", true},
      {"x?y", "x?y", true},
      {"x?y", "xay", false},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"a\\*", "a\\bc", true},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob.has_value());
    EXPECT_EQ(glob->text(), c.pattern);
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

}  // namespace
}  // namespace vorel::url
