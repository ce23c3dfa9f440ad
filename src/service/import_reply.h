// Sending the import request and judging the service's reply.
#pragma once

#include <string>

#include "service/http_session.h"
#include "service/import_request.h"

// Performs the transfer; returns only when the service accepted the import.
// Every other outcome ends the run with status 2.
void send_import_request(HttpSession& session, PreparedImport& prepared);

// Judges a reply text (ends the run with status 2 unless it is accepted). An
// unreadable reply is reported encrypted with the payload cipher, followed by
// `hint` (lines that each begin with a line feed).
void evaluate_import_reply(ByteBuffer& reply, const std::string& hint = "");
