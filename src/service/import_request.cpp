/*
 * Turns one import's options and data into a SOAP POST set up on a libcurl handle.
 * prepare_import_request works out the URLs and values, envelope_texts writes the XML around the
 * gaps for the Base64 data, and the gaps are filled either in memory for a dump or piece by piece
 * in read_envelope while libcurl sends. The handle only points at the body and headers, so the
 * returned PreparedImport must outlive the transfer. For a dump, the password's place travels as
 * an EnvelopeSpan from where it is written to where it is masked.
 */
#include "service/import_request.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/secret_mask.h"
#include "base/text.h"
#include "service/password_element.h"
#include "service/transfer_trace.h"

namespace {

constexpr const char* APPLICATION_PATH = "/Public/Import/HTTPInterface";
constexpr const char* SERVICE_PATH = "/HttpImport.asmx";
// Covers what build_import_envelope does not measure, such as the tail, which is 74 bytes at its
// longest.
constexpr int32_t ENVELOPE_ROOM = 4096;

const char* value_or(const OptionalText& text, const char* fallback) {
  return text ? text->c_str() : fallback;
}

std::string stage_word(const ImportOptions& options) {
  // No stage counts as stable. The match is exact, so "Beta" with a capital ends the run like any
  // unknown word.
  if (!options.stage || *options.stage == "stable") return "Stable";
  if (*options.stage == "beta") return "Beta";
  exit_with_error(EXIT_STATUS_USAGE, "Internal error (stage)");
}

std::string service_domain_host(const char* first_label, const ImportOptions& options) {
  std::string host = first_label;
  // The server becomes a label of its own in the middle: "soap" with server "eu" gives "soap.eu."
  // and then the domain.
  if (options.server) host += "." + *options.server;
  return host + "." + QDM_SERVICE_DOMAIN;
}

// Returns where the value went, measured on the text: what the request
// carries, whatever the value was turned into on its way in.
EnvelopeSpan append_element(std::string& text, const char* name, std::string_view value) {
  // `value` must not be a view into `text`: this append may move the text's storage before the
  // value is read.
  text += format_text("      <%s>", name);
  // Taken after the opening tag: for "Title" in an empty text it is 13, six spaces and the seven
  // characters of <Title>.
  const size_t value_start = text.size();
  text += value;
  text += format_text("</%s>\n", name);
  return {value_start, value.size()};
}

// Values come from the command line and file names: any of them may hold
// characters that XML gives a meaning.
EnvelopeSpan append_escaped_element(std::string& text, const char* name, const std::string& value) {
  return append_element(text, name, xml_escape_value(value, XmlValuePlace::element_text));
}

void append_text(ByteBuffer& buffer, const std::string& text) {
  buffer_append(buffer, text.data(), static_cast<int64_t>(text.size()));
}

void dump_request(const std::string& service_url, const ByteBuffer& request,
                  EnvelopeSpan key_value) {
  dump_info("Soap Request (%s)\n", with_url_field_credentials_masked(service_url).c_str());
  // The application URL inside may carry user information of its own.
  std::string masked = mask_authentication_key(request.data, key_value.length);
  mask_url_credentials(masked);
  dump_text("Data", masked.c_str(), request.text_length());
}

}  // namespace

std::string application_url_for(const char* category_word, const ImportOptions& options) {
  if (options.application_url) return *options.application_url;
  // Category word "x" and user name "anna" make the first label "xapp-anna".
  const std::string first_label =
      std::string(category_word) + "app-" + value_or(options.username, "");
  return "https://" + service_domain_host(first_label.c_str(), options) + APPLICATION_PATH;
}

std::string service_url_for(const ImportOptions& options) {
  // Worked out before the cases below, so an unknown stage ends the run even when a full service
  // URL makes the stage irrelevant.
  const std::string stage_path = "/quorvia.WebImport." + stage_word(options) + SERVICE_PATH;
  std::string url;
  if (options.service_url && options.service_url->find(SERVICE_PATH) != std::string::npos) {
    url = *options.service_url;
  } else if (options.service_url) {
    url = *options.service_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += stage_path;
  } else {
    url = "https://" + service_domain_host("soap", options) + stage_path;
  }
  // A cut address could send the request, password included, to another host.
  if (url.size() > SERVICE_URL_LIMIT) {
    exit_with_error(EXIT_STATUS_USAGE, "The service url is longer than %zu characters",
                    SERVICE_URL_LIMIT);
  }
  return url;
}

EnvelopeTexts envelope_texts(const ImportEnvelopeValues& values, bool with_zip) {
  EnvelopeTexts texts;
  std::string& head = texts.head;
  head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
      "  <soap12:Body>\n"
      "  <Import xmlns=\"http://tempuri.org/\">\n"
      "    <request>\n";
  // The span stays right because head only grows behind it. This is also the first element with a
  // caller's value, so the first opening marker in the envelope is the real one, which
  // mask_authentication_key relies on.
  texts.key_value = append_escaped_element(head, PASSWORD_ELEMENT, values.authentication_key);
  append_escaped_element(head, "Title", values.title);
  append_escaped_element(head, "Comments", values.comments);
  append_escaped_element(head, "ImportType", values.import_type);
  append_element(head, "SendStatusMail", values.send_status_mail ? "true" : "false");
  append_escaped_element(head, "ApplicationUri", values.application_uri);
  append_escaped_element(head, "Filename", values.file_name);
  // No line feed follows: the Base64 data comes directly after this tag, and middle begins with
  // the closing one.
  head += "      <File>";
  texts.middle = "</File>\n";
  if (with_zip) {
    append_escaped_element(texts.middle, "ZipFilename", values.zip_file_name);
    texts.middle += "      <ZipFile>";
    texts.tail = "</ZipFile>\n";
  }
  texts.tail +=
      "    </request>\n"
      "  </Import>\n"
      "  </soap12:Body>\n"
      "</soap12:Envelope>\n";
  return texts;
}

// values.file_data must not be null; a null zip_data leaves out both ZIP elements.
ByteBufferPtr build_import_envelope(const ImportEnvelopeValues& values, EnvelopeSpan* key_value) {
  const bool with_zip = values.zip_data != nullptr;
  const EnvelopeTexts texts = envelope_texts(values, with_zip);
  int64_t capacity = base64_length(values.file_data->text_length()) + ENVELOPE_ROOM +
                     static_cast<int64_t>(texts.head.size() + texts.middle.size());
  if (with_zip) capacity += base64_length(values.zip_data->text_length());
  ByteBufferPtr request = buffer_create(capacity);
  append_text(*request, texts.head);
  // Head starts at byte 0 of the request, so an offset within head is also one within the whole
  // envelope.
  if (key_value != nullptr) *key_value = texts.key_value;
  buffer_append_base64(*request, values.file_data->data, values.file_data->text_length());
  append_text(*request, texts.middle);
  if (with_zip) {
    buffer_append_base64(*request, values.zip_data->data, values.zip_data->text_length());
  }
  append_text(*request, texts.tail);
  buffer_finish_text(*request);
  return request;
}

// `password_length` is the length as written in the envelope, after escaping. The length of the
// raw password would leave the end of a value that grew in escaping readable. A text without the
// marker comes back unchanged.
std::string mask_authentication_key(const char* envelope, size_t password_length) {
  const std::string& open = password_element_open();
  std::string text(envelope);
  const size_t value = text.find(open);
  if (value == std::string::npos) return text;
  const size_t start = value + open.size();
  // By the password's own length: a password may contain the close tag itself.
  text.replace(start, std::min(password_length, text.size() - start), SECRET_MASK);
  return text;
}

namespace {

// Upload pieces: large enough that the callbacks cost nothing next to the
// encoding; the bytes on the wire do not depend on it.
constexpr long UPLOAD_BUFFER_SIZE = 256 * 1024;

// The first source present wins: file, then CSV, then bytes. The chosen source is moved out, so
// `data` can be turned into an input only once.
std::unique_ptr<Base64Input> base64_input(ImportData& data) {
  if (data.file) return base64_input_from_file(std::move(data.file), data.start);
  if (data.csv) return base64_input_from_csv(std::move(data.csv));
  return base64_input_from_buffers(std::move(data.bytes), std::move(data.more_bytes));
}

std::unique_ptr<EnvelopeStream> envelope_stream(const ImportEnvelopeValues& values,
                                                ImportInput& input) {
  // Must be known before the texts are made, since it decides whether middle opens a ZipFile
  // element for the second Base64 part.
  const bool with_zip = input.zip_data.bytes || input.zip_data.file;
  EnvelopeTexts texts = envelope_texts(values, with_zip);
  auto stream = std::make_unique<EnvelopeStream>();
  stream->add_text(std::move(texts.head));
  stream->add_base64(base64_input(input.file_data));
  stream->add_text(std::move(texts.middle));
  if (with_zip) stream->add_base64(base64_input(input.zip_data));
  stream->add_text(std::move(texts.tail));
  return stream;
}

// Called by libcurl for each piece, with the stream given as CURLOPT_READDATA. Returning 0 tells
// libcurl that the body is complete.
size_t read_envelope(char* out, size_t size, size_t count, void* user) {
  try {
    return static_cast<EnvelopeStream*>(user)->fill(out, size * count);
  } catch (...) {
    // libcurl is C: the failure must not unwind through it. Whatever was sent
    // is incomplete, so the transfer ends here.
    http_session().callback_failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// A redirected POST is sent again from its first byte.
int rewind_envelope(void* user, curl_off_t offset, int origin) {
  // The stream can only go back to its start. CANTSEEK leaves libcurl free to find another way,
  // while FAIL below ends the transfer.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!static_cast<EnvelopeStream*>(user)->rewind()) return CURL_SEEKFUNC_FAIL;
  try {
    HttpSession& session = http_session();
    // Sets the counts to zero with a single sample at zero, so the current rate counts only the
    // new attempt: 1 MiB two seconds later shows as 512 KiB/s.
    if (session.progress) session.progress->restart_body(ProgressMeter::Clock::now());
  } catch (...) {
    // A meter that cannot start over is no reason to stop the transfer.
  }
  return CURL_SEEKFUNC_OK;
}

// The handle keeps the stream's bare address. Moving the PreparedImport that owns it is fine, as
// the stream itself stays where it is on the heap.
void set_streamed_body(CURL* handle, EnvelopeStream& stream) {
  set_curl_option(handle, CURLOPT_READFUNCTION, read_envelope);
  set_curl_option(handle, CURLOPT_READDATA, &stream);
  set_curl_option(handle, CURLOPT_SEEKFUNCTION, rewind_envelope);
  set_curl_option(handle, CURLOPT_SEEKDATA, &stream);
  set_curl_option(handle, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_SIZE);
  // libcurl announces this as the body's length, so it must equal what fill() delivers in total.
  set_curl_option(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream.length()));
}

void set_whole_body(CURL* handle, const ByteBuffer& request) {
  // libcurl does not copy this data: the buffer must stay alive and unchanged until the transfer
  // is over.
  set_curl_option(handle, CURLOPT_POSTFIELDS, request.data);
  set_curl_option(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(request.text_length()));
}

}  // namespace

void read_import_request_through(PreparedImport& prepared) {
  // A request built whole has its data in memory already, so there is nothing left to read.
  if (!prepared.stream) return;
  std::vector<char> scratch(static_cast<size_t>(UPLOAD_BUFFER_SIZE));
  // An exception from fill() reaches the caller here, unlike in read_envelope. Afterwards the
  // stream stands at its end and needs a rewind before it could be sent.
  while (prepared.stream->fill(scratch.data(), scratch.size()) > 0) {
  }
}

PreparedImport prepare_import_request(HttpSession& session, ImportInput input,
                                      const ImportOptions& options) {
  const std::string application_url = application_url_for(input.category_word, options);

  ImportEnvelopeValues values;
  values.authentication_key = value_or(options.password, "");
  const std::string& input_path = options.input_path;
  values.title = options.title ? *options.title : path_base_name(input_path.c_str());
  values.comments = value_or(options.comment, "");
  values.import_type = input.import_type;
  values.send_status_mail = options.status_mail;
  values.application_uri = application_url;
  values.file_name = path_base_name(input.send_name_path.c_str());
  values.zip_file_name = path_base_name(options.zip_path.value_or("").c_str());
  PreparedImport prepared;
  EnvelopeSpan key_value;
  if (options.dump) {
    // A dump takes its data from `bytes` alone, so the caller must have loaded the file into
    // memory; a file reader or CSV stream is not looked at here.
    values.file_data = input.file_data.bytes.get();
    values.zip_data = input.zip_data.bytes.get();
    prepared.request = build_import_envelope(values, &key_value);
    // The data is inside the envelope now; large imports need the room.
    input.file_data.bytes.reset();
    // From here on values.file_data and values.zip_data point at freed buffers and must not be
    // read.
    input.zip_data.bytes.reset();
  } else {
    // Moves the data sources out of `input`; `key_value` stays empty, as only a dump uses it.
    prepared.stream = envelope_stream(values, input);
  }

  prepared.headers.reset(curl_slist_append(
      nullptr, format_text("Content-Type: application/soap+xml; charset=%s", "utf-8").c_str()));
  CURL* handle = session.handle.get();
  // libcurl keeps the list by pointer, which is why `prepared` owns it.
  set_curl_option(handle, CURLOPT_HTTPHEADER, prepared.headers.get());
  const std::string service_url = service_url_for(options);
  // The envelope carries the password: it goes to the service's host or nowhere.
  http_session_set_target(session, service_url, RedirectScope::same_host);
  set_curl_option(handle, CURLOPT_POST, 1L);
  if (prepared.stream) {
    set_streamed_body(handle, *prepared.stream);
    // Lets the progress meter count the file's own bytes: 4000 bytes of Base64 lines count as
    // about 3000.
    session.request_body = prepared.stream->layout();
  } else {
    set_whole_body(handle, *prepared.request);
  }

  if (options.dump) {
    // Gives the trace the value in its escaped form, as it will appear in the sent bytes, and
    // before any transfer starts.
    transfer_trace_writer().set_key_value(
        std::string_view(prepared.request->data + key_value.offset, key_value.length));
    dump_request(service_url, *prepared.request, key_value);
    // Looked at only within a dump: dump_exit without dump has no effect. By now the service URL
    // has passed its length check and the handle is set up.
    if (options.dump_exit) {
      std::fflush(stdout);
      end_run(EXIT_STATUS_OK);
    }
  }
  return prepared;
}
