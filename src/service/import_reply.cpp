#include "service/import_reply.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "base/text.h"
#include "convert/payload_cipher.h"
#include "service/retry_policy.h"

namespace {

// Read by a signal handler, through import_delivery.
volatile std::sig_atomic_t run_delivery = static_cast<int>(ImportDelivery::not_sent);

void set_delivery(ImportDelivery delivery) { run_delivery = static_cast<int>(delivery); }

// A redirect that is not followed (refused, one too many, to a scheme that
// is not allowed) is a whole reply: the service sent the request elsewhere
// instead of taking it.
bool ended_at_a_redirect(const HttpSession& session) {
  const long code = http_session_response_code(session);
  return code >= 300 && code <= 399;
}

// Such a run is not simply run again: the service may have the data already.
constexpr const char* SENT_WITHOUT_ANSWER_HINT =
    "\n  The request was sent: the service may have imported the file; check there before "
    "sending it again";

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

ImportDelivery import_delivery() {
  const auto delivery = static_cast<ImportDelivery>(run_delivery);
  // A transfer under way, or one that ended without a verdict yet.
  if (delivery == ImportDelivery::not_sent && last_transfer_sent_a_request()) {
    return ImportDelivery::unknown;
  }
  return delivery;
}

void reset_import_delivery() { set_delivery(ImportDelivery::not_sent); }

bool import_code_is_retried(long code) { return code == 429 || code == 503; }

std::optional<RetryReason> import_retry_reason(const HttpSession& session, CURLcode result) {
  if (result != CURLE_OK) {
    if (session.request_started || http_session_failure_is_lasting(session, result))
      return std::nullopt;
    return RetryReason{http_session_error_text(session, result), std::nullopt};
  }
  const long code = http_session_response_code(session);
  if (!import_code_is_retried(code)) return std::nullopt;
  return http_session_reply_retry_reason(session, code);
}

bool import_reply_was_busy(const HttpSession& session) {
  return import_code_is_retried(http_session_response_code(session));
}

const char* import_delivery_word(ImportDelivery delivery) {
  switch (delivery) {
    case ImportDelivery::not_sent: return "not-sent";
    case ImportDelivery::unknown: return "unknown";
    case ImportDelivery::refused: return "refused";
    case ImportDelivery::accepted: return "accepted";
  }
  return "unknown";
}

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
  bool first_attempt = true;
  run_with_retries(session.retry, [&]() -> std::optional<RetryReason> {
    // The last reply is judged whatever its HTTP status, so a reply is
    // cleared only when another attempt takes its place.
    if (!first_attempt) http_session_restart_transfer(session);
    first_attempt = false;
    result = http_session_perform(session);
    std::optional<RetryReason> reason = import_retry_reason(session, result);
    // A body that cannot start again from its first byte is not sent again.
    if (reason && prepared.stream && !prepared.stream->rewind()) return std::nullopt;
    return reason;
  });
  prepared.headers.reset();
  if (result != CURLE_OK) {
    const bool sent = session.request_started && !ended_at_a_redirect(session);
    set_delivery(sent                      ? ImportDelivery::unknown
                 : session.request_started ? ImportDelivery::refused
                                           : ImportDelivery::not_sent);
    const char* text = http_session_error_text(session, result);
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to import: %s%s%s", text,
                    http_session_failure_detail(session, result, text).c_str(),
                    sent ? SENT_WITHOUT_ANSWER_HINT : "");
  }
  set_delivery(ImportDelivery::refused);
  buffer_finish_text(*session.response);
  // A gateway or proxy in front of the service that refuses the request
  // answers with a page of its own, which only the encrypted report would
  // show. The request always carries the login: its password.
  evaluate_import_reply(*session.response,
                        http_status_hint(session, http_session_response_code(session), true));
  set_delivery(ImportDelivery::accepted);
}
