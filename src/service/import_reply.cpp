#include "service/import_reply.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "base/text.h"
#include "convert/payload_cipher.h"
#include "service/retry_policy.h"

namespace {

// The value after the first "<marker>" up to the next "</", as text.
std::optional<std::string> element_text(const char* reply, const char* marker) {
  std::optional<std::string> extracted = text_between(reply, marker, "</");
  if (!extracted) return std::nullopt;
  return extracted->substr(std::strlen(marker));
}

// The reply is shown only encrypted, so that whatever a faulty or foreign
// server sent does not end up readable in job logs.
[[noreturn]] void fail_with_internal_error(ByteBuffer& reply, const std::string& hint) {
  const auto length = static_cast<int32_t>(std::strlen(reply.data));
  buffer_resize(reply, length + 1);
  reply.data[length] = '\0';
  payload_cipher_encrypt_buffer(payload_cipher_required(payload_cipher_instance().get()), reply);
  buffer_to_base64(reply);
  exit_with_error(EXIT_STATUS_TRANSFER, "Unable to import: Internal error\n\n%s%s", reply.data,
                  hint.c_str());
}

}  // namespace

void evaluate_import_reply(ByteBuffer& reply, const std::string& hint) {
  const std::optional<std::string> status = element_text(reply.data, "StatusCode>");
  const std::optional<std::string> message =
      status ? element_text(reply.data, "ResultMessage>") : std::nullopt;
  if (!status || !message) fail_with_internal_error(reply, hint);
  if (text_find(status->c_str(), "404") != nullptr) {
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to import (%s)", status->c_str());
  }
  if (text_find(status->c_str(), "200") == nullptr) {
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to import (%s: %s)", status->c_str(),
                    message->c_str());
  }
}

void send_import_request(HttpSession& session, PreparedImport& prepared) {
  CURLcode result = CURLE_OK;
  run_with_retries(session.retry, [&]() -> std::optional<RetryReason> {
    result = http_session_perform(session);
    std::optional<RetryReason> reason = import_retry_reason(session, result);
    // A body that cannot start again from its first byte is not sent again.
    if (reason && prepared.stream && !prepared.stream->rewind()) return std::nullopt;
    if (reason) http_session_restart_transfer(session);
    return reason;
  });
  prepared.headers.reset();
  if (result != CURLE_OK) {
    const char* text = http_session_error_text(session, result);
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to import: %s%s", text,
                    http_session_failure_detail(session, result, text).c_str());
  }
  buffer_finish_text(*session.response);
  // A gateway or proxy in front of the service that refuses the request
  // answers with a page of its own, which only the encrypted report would
  // show. The request always carries the login: its password.
  evaluate_import_reply(*session.response,
                        http_status_hint(session, http_session_response_code(session), true));
}
