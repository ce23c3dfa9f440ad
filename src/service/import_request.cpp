#include "service/import_request.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/text.h"
#include "service/transfer_trace.h"

namespace {

constexpr const char* APPLICATION_PATH = "/Public/Import/HTTPInterface";
constexpr const char* SERVICE_PATH = "/HttpImport.asmx";
constexpr int32_t ENVELOPE_ROOM = 4096;
constexpr const char* PASSWORD_MASK = "********";

const char* value_or(const OptionalText& text, const char* fallback) {
  return text ? text->c_str() : fallback;
}

std::string stage_word(const ImportOptions& options) {
  if (!options.stage || *options.stage == "stable") return "Stable";
  if (*options.stage == "beta") return "Beta";
  exit_with_error(EXIT_STATUS_USAGE, "Internal error (stage)");
}

std::string service_domain_host(const char* first_label, const ImportOptions& options) {
  std::string host = first_label;
  if (options.server) host += "." + *options.server;
  return host + "." + QDM_SERVICE_DOMAIN;
}

void append_text(ByteBuffer& buffer, const std::string& text) {
  buffer_append(buffer, text.data(), static_cast<int32_t>(text.size()));
}

// Returns where the value went, measured on the buffer: what the request
// carries, whatever the value was turned into on its way in.
EnvelopeSpan append_element(ByteBuffer& buffer, const char* name, const char* value,
                            int32_t length) {
  append_text(buffer, format_text("      <%s>", name));
  const int32_t value_start = buffer.used();
  buffer_append(buffer, value, length);
  const int32_t value_end = buffer.used();
  append_text(buffer, format_text("</%s>\n", name));
  return {static_cast<size_t>(value_start), static_cast<size_t>(value_end - value_start)};
}

// Values come from the command line and file names: any of them may hold
// characters that XML gives a meaning.
std::string envelope_value(const std::string& value) {
  return xml_escape_value(value, XmlValuePlace::element_text);
}

EnvelopeSpan append_element(ByteBuffer& buffer, const char* name, const std::string& value) {
  const std::string written = envelope_value(value);
  return append_element(buffer, name, written.data(), static_cast<int32_t>(written.size()));
}

void append_base64_element(ByteBuffer& buffer, const char* name, const ByteBuffer& data) {
  append_text(buffer, format_text("      <%s>", name));
  buffer_append_base64(buffer, data.data, data.text_length());
  append_text(buffer, format_text("</%s>\n", name));
}

void dump_request(const std::string& service_url, const ByteBuffer& request,
                  EnvelopeSpan key_value) {
  dump_info("Soap Request (%s)\n", service_url.c_str());
  const std::string masked = mask_authentication_key(request.data, key_value.length);
  dump_text("Data", masked.c_str(), request.text_length());
}

}  // namespace

std::string application_url_for(const char* category_word, const ImportOptions& options) {
  if (options.application_url) return *options.application_url;
  const std::string first_label =
      std::string(category_word) + "app-" + value_or(options.username, "");
  return "https://" + service_domain_host(first_label.c_str(), options) + APPLICATION_PATH;
}

std::string service_url_for(const ImportOptions& options) {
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

ByteBufferPtr build_import_envelope(const ImportEnvelopeValues& values, EnvelopeSpan* key_value) {
  int64_t capacity = base64_length(values.file_data->text_length()) + ENVELOPE_ROOM;
  if (values.zip_data != nullptr) capacity += base64_length(values.zip_data->text_length());
  if (capacity > 0x7FFFFFFE)
    exit_with_error(EXIT_STATUS_USAGE, "Buffer too large (the limit is 2 GiB)");
  ByteBufferPtr request = buffer_create(static_cast<int32_t>(capacity));
  append_text(*request,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
              "  <soap12:Body>\n"
              "  <Import xmlns=\"http://tempuri.org/\">\n"
              "    <request>\n");
  const EnvelopeSpan key = append_element(*request, "AuthenticationKey", values.authentication_key);
  if (key_value != nullptr) *key_value = key;
  append_element(*request, "Title", values.title);
  append_element(*request, "Comments", values.comments);
  append_element(*request, "ImportType", values.import_type);
  append_element(*request, "SendStatusMail", values.send_status_mail ? "true" : "false");
  append_element(*request, "ApplicationUri", values.application_uri);
  append_element(*request, "Filename", values.file_name);
  append_base64_element(*request, "File", *values.file_data);
  if (values.zip_data != nullptr) {
    append_element(*request, "ZipFilename", values.zip_file_name);
    append_base64_element(*request, "ZipFile", *values.zip_data);
  }
  append_text(*request,
              "    </request>\n"
              "  </Import>\n"
              "  </soap12:Body>\n"
              "</soap12:Envelope>\n");
  buffer_finish_text(*request);
  return request;
}

std::string mask_authentication_key(const char* envelope, size_t password_length) {
  static constexpr std::string_view OPEN = "<AuthenticationKey>";
  std::string text(envelope);
  const size_t value = text.find(OPEN);
  if (value == std::string::npos) return text;
  const size_t start = value + OPEN.size();
  // By the password's own length: a password may contain the close tag itself.
  text.replace(start, std::min(password_length, text.size() - start), PASSWORD_MASK);
  return text;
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
  values.file_data = input.file_data.get();
  if (input.zip_data) {
    values.zip_file_name = path_base_name(options.zip_path.value_or("").c_str());
    values.zip_data = input.zip_data.get();
  }
  PreparedImport prepared;
  EnvelopeSpan key_value;
  prepared.request = build_import_envelope(values, &key_value);
  // The data is inside the envelope now; large imports need the room.
  input.file_data.reset();
  input.zip_data.reset();

  prepared.headers.reset(curl_slist_append(
      nullptr, format_text("Content-Type: application/soap+xml; charset=%s", "utf-8").c_str()));
  CURL* handle = session.handle.get();
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, prepared.headers.get());
  const std::string service_url = service_url_for(options);
  // The envelope carries the password: it goes to the service's host or nowhere.
  http_session_set_target(session, service_url, RedirectScope::same_host);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, prepared.request->data);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE,
                   static_cast<long>(prepared.request->text_length()));

  if (options.dump) {
    transfer_trace_writer().set_key_value(
        std::string_view(prepared.request->data + key_value.offset, key_value.length));
    dump_request(service_url, *prepared.request, key_value);
    if (options.dump_exit) {
      std::fflush(stdout);
      end_run(EXIT_STATUS_OK);
    }
  }
  return prepared;
}
