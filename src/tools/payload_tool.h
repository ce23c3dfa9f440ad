// The pieces of the payload tool: protected stylesheets made and opened, and
// the reply hidden in an internal-error report shown in the clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/payload_cipher.h"

// The Base64 part of an internal-error report as it was printed or pasted:
// the longest run of consecutive lines made only of Base64 characters (blanks
// and carriage returns around a line are ignored), one line feed after each
// line. Empty when the report has none.
std::string payload_report_base64(std::string_view report);

// The reply of an internal-error report in the clear, without the terminator
// that was encrypted with it. Ends the run with status 1 when the report holds
// no Base64 text or does not decrypt with the cipher's key material.
std::string payload_reveal_report(PayloadCipher& cipher, std::string_view report);

// Writes `output` as the protected form of the stylesheet file `stylesheet`:
// its bytes and one 0 byte, encrypted.
void payload_protect_file(PayloadCipher& cipher, const char* stylesheet, const char* output);
// Writes the plain stylesheet of the protected file `input` to `output`.
void payload_unprotect_file(PayloadCipher& cipher, const char* input, const char* output);
