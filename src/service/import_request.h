// The SOAP 1.2 Import request, the application and service URLs, and the
// preparation of the POST on the HTTP session.
#pragma once

#include <optional>
#include <string>

#include "base/byte_buffer.h"
#include "base/files.h"
#include "convert/csv_to_xml.h"
#include "service/envelope_stream.h"
#include "service/http_session.h"

inline constexpr size_t SERVICE_URL_LIMIT = 2047;

using OptionalText = std::optional<std::string>;

// What the caller chose for one import: the account, the hosts, the texts that
// go into the request, and whether the request is shown (and the run ended).
struct ImportOptions {
  OptionalText username;
  OptionalText password;
  OptionalText server;
  OptionalText stage;
  OptionalText service_url;
  OptionalText application_url;
  OptionalText title;
  OptionalText comment;
  bool status_mail = false;
  std::string input_path;
  OptionalText zip_path;
  bool dump = false;
  bool dump_exit = false;
};

// The application URL carried in the request: --app-url, or built from the
// category word, the user name and the optional server.
std::string application_url_for(const char* category_word, const ImportOptions& options);
// The address the request is posted to. Ends the run with status 1 when it is
// longer than SERVICE_URL_LIMIT.
std::string service_url_for(const ImportOptions& options);

struct ImportEnvelopeValues {
  std::string authentication_key;
  std::string title;
  std::string comments;
  std::string import_type;
  bool send_status_mail = false;
  std::string application_uri;
  std::string file_name;
  const ByteBuffer* file_data = nullptr;  // sent Base64-encoded
  std::string zip_file_name;              // only with a ZIP file
  const ByteBuffer* zip_data = nullptr;   // nullptr: no ZIP lines
};

// Where a value lies inside the envelope text.
struct EnvelopeSpan {
  size_t offset = 0;
  size_t length = 0;
};

// The fixed texts around the file's and the ZIP's Base64 lines.
struct EnvelopeTexts {
  std::string head;        // up to the File element's value
  std::string middle;      // after it, up to the ZipFile element's value
  std::string tail;        // after the last value
  EnvelopeSpan key_value;  // within head
};
EnvelopeTexts envelope_texts(const ImportEnvelopeValues& values, bool with_zip);

// The envelope as one text in the text convention, the file and ZIP data
// encoded straight into it. `key_value`, if given, receives where the
// AuthenticationKey element's value lies, as the request carries it.
ByteBufferPtr build_import_envelope(const ImportEnvelopeValues& values,
                                    EnvelopeSpan* key_value = nullptr);

// What the transfer needs to stay alive until it has run.
struct PreparedImport {
  ByteBufferPtr request;                   // built whole (dump mode)
  std::unique_ptr<EnvelopeStream> stream;  // or written while it is sent
  CurlHeaderList headers{nullptr, &curl_slist_free_all};
};

// Data to send: bytes in memory, or a file read from `start` while it is sent.
struct ImportData {
  ByteBufferPtr bytes;
  // Sent right after `bytes` when a conversion left its result in two pieces;
  // never in dump mode, which shows `bytes` whole.
  ByteBufferPtr more_bytes;
  std::unique_ptr<FileReader> file;
  int64_t start = 0;
  // Or the XML of a CSV file, made while it is sent.
  std::unique_ptr<CsvXmlStream> csv;
};

struct ImportInput {
  const char* category_word;
  const char* import_type;
  ImportData file_data;
  ImportData zip_data;  // neither bytes nor file: no ZIP
  std::string send_name_path;
};

// Prepares the POST of the envelope. In dump mode the envelope is built whole
// and shown (password masked); with --dump-exit the run ends here. Otherwise
// it is written while libcurl sends it.
PreparedImport prepare_import_request(HttpSession& session, ImportInput input,
                                      const ImportOptions& options);

// Produces the whole streamed request and drops it, for runs that send
// nothing but must meet every read failure a transfer would.
void read_import_request_through(PreparedImport& prepared);

// The envelope text with the password after <AuthenticationKey> replaced by a
// mask that does not reveal its length.
std::string mask_authentication_key(const char* envelope, size_t password_length);
