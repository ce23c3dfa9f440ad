// Sending the import request and judging the service's reply.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "service/http_session.h"
#include "service/import_request.h"

// How far the import's request got, as far as the program can know.
enum class ImportDelivery {
  not_sent,  // the request never went out
  unknown,   // the request began to go out and no whole reply came
  refused,   // a whole reply came and did not accept the import
  accepted,
};

// The delivery of the run's import so far: not_sent before its transfer,
// unknown while the request is on its way. Async-signal-safe.
ImportDelivery import_delivery();
// Starts the delivery of another import in the same run afresh.
void reset_import_delivery();
// Whether the service's last reply said it was too busy to take anything
// (429 or 503, after the retries).
bool import_reply_was_busy(const HttpSession& session);
// Its word in the run log: "not-sent", "unknown", "refused", "accepted".
const char* import_delivery_word(ImportDelivery delivery);

// The reply codes worth another attempt of an import: only those that say
// the service took nothing, so that nothing is ever imported twice.
bool import_code_is_retried(long code);

// Why a finished import transfer may be repeated: a transfer failure only
// while no request had gone out, or a reply that says the service took nothing.
std::optional<RetryReason> import_retry_reason(const HttpSession& session, CURLcode result);

// Performs the transfer; returns only when the service accepted the import.
// Every other outcome ends the run with status 2.
void send_import_request(HttpSession& session, PreparedImport& prepared);

// Judges a reply text (ends the run with status 2 unless it is accepted). An
// unreadable reply is reported encrypted with the payload cipher, followed by
// `hint` (lines that each begin with a line feed).
void evaluate_import_reply(ByteBuffer& reply, const std::string& hint = "");
