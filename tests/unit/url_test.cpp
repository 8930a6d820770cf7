#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorel::url
