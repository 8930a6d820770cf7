// Base64 of the standard alphabet ("+" and "/"), under two sets of rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::text {

// Strict: the length a multiple of four, "=" only as the last one or two characters of the
// last group, nothing outside the alphabet. Errors: "bad base64 length", "bad base64 character".
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text);

// Lenient: white space skipped, everything from the first "=" ignored, leftover bits
// dropped. Writes to `out` (which must have room for size/4*3+3 bytes) and returns the
// number of bytes written, or nullopt for a byte outside the alphabet. Uses AVX2 where the
// processor has it.
std::optional<std::size_t> decode_base64_lenient_into(std::string_view data, uint8_t* out);
std::optional<std::vector<uint8_t>> decode_base64_lenient(std::string_view data);

// The standard encoding, padded with "=".
std::string encode_base64(std::span<const uint8_t> bytes);

}  // namespace vorel::text
