// What a secret shows as wherever the program prints or logs text that held
// one: the run log, the request dump and the transfer trace.
#pragma once

#include <string_view>

// In place of a whole secret: the same text whatever its length, so that the
// length does not show either.
inline constexpr std::string_view SECRET_MASK = "********";
// In place of each byte of a secret, where every byte must keep its place
// (the hex dump of the trace counts them).
inline constexpr char SECRET_MASK_CHAR = SECRET_MASK[0];
