// The URL parser: "INPUT" alone, or "BASE\nINPUT" (the base parsed first, a newline being
// dropped by the parser anyway). What it gives must be stable: its href parses again to the
// same href, with or without a base, and to the same origin.
#include "platform/url/url.h"
#include "fuzz/check.h"

using namespace vorel;

namespace {

void check_stable(const url::Url& u, const url::Url* other_base) {
  const std::string href = u.href();
  FUZZ_CHECK(href.starts_with(u.protocol()));
  const std::string fragment = u.fragment ? "#" + *u.fragment : "";
  FUZZ_CHECK(href.ends_with(u.pathname() + (u.query ? "?" + *u.query : "") + fragment));
  FUZZ_CHECK(u.href(true) + fragment == href);

  auto again = url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  const url::Origin origin = u.origin(), origin_again = again->origin();
  FUZZ_CHECK(origin.serialize() == origin_again.serialize());
  FUZZ_CHECK(origin.opaque == origin_again.opaque);
  FUZZ_CHECK(origin.opaque || origin.same_origin(origin_again));
  FUZZ_CHECK(!origin.same_origin(url::Origin{}));

  if (other_base) {
    auto against_base = url::parse(href, other_base);
    FUZZ_CHECK(against_base.has_value());
    FUZZ_CHECK(against_base->href() == href);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [head, tail, has_tail] = fuzz::split_at(fuzz::as_text(data, size), '\n');
  auto first = url::parse(head);
  if (first) check_stable(*first, nullptr);
  if (!has_tail) return 0;

  auto second = url::parse(tail, first ? &*first : nullptr);
  if (second) check_stable(*second, first ? &*first : nullptr);
  return 0;
}
