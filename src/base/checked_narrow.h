// Lengths handed to C interfaces that count in int (libxml2, OpenSSL): a
// length such an interface cannot take is a failure its caller reports, never
// a length cut down to its low half.
#pragma once

#include <optional>
#include <utility>

// `value` as a `To`, or nothing when `To` cannot hold it.
template <typename To, typename From>
constexpr std::optional<To> narrowed(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}
