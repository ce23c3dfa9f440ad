#include "convert/stylesheet.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_path.h"
#include "base/text.h"
#include "convert/payload_cipher.h"

namespace {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct StylesheetFree {
  void operator()(xsltStylesheet* style) const { xsltFreeStylesheet(style); }
};
struct XmlTextFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
struct SecurityPrefsFree {
  void operator()(xsltSecurityPrefs* prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct TransformContextFree {
  void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;
using StylesheetPtr = std::unique_ptr<xsltStylesheet, StylesheetFree>;
using XmlTextPtr = std::unique_ptr<xmlChar, XmlTextFree>;
using SecurityPrefsPtr = std::unique_ptr<xsltSecurityPrefs, SecurityPrefsFree>;
using TransformContextPtr = std::unique_ptr<xsltTransformContext, TransformContextFree>;

// Documents are parsed without entity substitution and never from the
// network: neither the data nor a stylesheet may reach out to other hosts.
constexpr int MEMORY_PARSE_OPTIONS = XML_PARSE_NONET;

// A stylesheet only turns data into data: its extension elements that write
// result documents (xsl:document and its kin) must not create files or folders
// behind the user's back, not even under --dump-exit. Reading local files with
// document() stays allowed.
constexpr xsltSecurityOption FORBIDDEN_ACCESS[] = {
    XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK, XSLT_SECPREF_WRITE_FILE,
    XSLT_SECPREF_CREATE_DIRECTORY};

constexpr size_t KEPT_MESSAGE_BYTES = 8192;

// The libraries' messages, kept outside dump mode for the report of a
// stylesheet that does not compile. They come in pieces, each a printf format.
void collect_message(void* context, const char* format, ...) QDM_PRINTF(2, 3);
void collect_message(void* context, const char* format, ...) {
  auto& messages = *static_cast<std::string*>(context);
  // Only the first message is shown; a transformation may say much more.
  if (messages.size() >= KEPT_MESSAGE_BYTES) return;
  char piece[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(piece, sizeof piece, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  messages.append(piece, std::min(static_cast<size_t>(length), sizeof piece - 1));
}

// Whether `line` is libxslt's line before a message that says where the
// fault is: the kind of message alone, or followed by the file, the line and
// the element.
bool is_location_line(const std::string& line) {
  for (const char* kind : {"compilation error", "compilation warning", "runtime error",
                           "runtime warning", "error", "warning"}) {
    const size_t length = std::strlen(kind);
    if (line.compare(0, length, kind) != 0) continue;
    const std::string rest = line.substr(length);
    if (rest.empty() || rest.rfind(": file ", 0) == 0 || rest.rfind(": element ", 0) == 0) {
      return true;
    }
  }
  return false;
}

// The first message of the libraries on one line: libxslt says where the
// fault is on a line of its own and what is wrong on the next; libxml2's
// first line holds all of it and is followed by the text around the fault.
std::string first_library_message(const std::string& messages) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < messages.size() && lines.size() < 2) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    if (end > start) lines.push_back(messages.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return "";
  return is_location_line(lines[0]) && lines.size() > 1 ? lines[0] + ": " + lines[1] : lines[0];
}

// The library settings of one transformation. They are put back as they were
// when the call ends, so that one call leaves no trace in the next.
class LibraryScope {
 public:
  explicit LibraryScope(bool dump_mode)
      : xml_handler_(xmlGenericError),
        xml_context_(xmlGenericErrorContext),
        xslt_handler_(xsltGenericError),
        xslt_context_(xsltGenericErrorContext),
        entity_loader_(xmlGetExternalEntityLoader()),
        default_prefs_(xsltGetDefaultSecurityPrefs()),
        prefs_(xsltNewSecurityPrefs()) {
    if (!prefs_) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
    if (!dump_mode) {
      xmlSetGenericErrorFunc(&messages_, &collect_message);
      xsltSetGenericErrorFunc(&messages_, &collect_message);
    }
    substitute_entities_ = xmlSubstituteEntitiesDefault(0);
    // Stylesheet files are loaded by libxslt with DTD loading on, and imports
    // and document() load further files; none of them may come from the network.
    xmlSetExternalEntityLoader(&xmlNoNetExternalEntityLoader);
    for (xsltSecurityOption option : FORBIDDEN_ACCESS) {
      xsltSetSecurityPrefs(prefs_.get(), option, &xsltSecurityForbid);
    }
    xsltSetDefaultSecurityPrefs(prefs_.get());
    // The clean-up at the end of every call unregisters all extension
    // modules, so the EXSLT ones are registered afresh for each stylesheet.
    // exsl:document is one of them; the write prefs above refuse it.
    exsltRegisterAll();
  }
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;
  ~LibraryScope() {
    xsltCleanupGlobals();
    xmlCleanupParser();
    xsltSetDefaultSecurityPrefs(default_prefs_);
    xmlSetExternalEntityLoader(entity_loader_);
    xmlSubstituteEntitiesDefault(substitute_entities_);
    xsltSetGenericErrorFunc(xslt_context_, xslt_handler_);
    xmlSetGenericErrorFunc(xml_context_, xml_handler_);
  }
  xsltSecurityPrefs* security_prefs() const { return prefs_.get(); }
  // What the libraries said so far; empty in dump mode, where they say it on
  // standard error.
  const std::string& messages() const { return messages_; }

 private:
  std::string messages_;
  xmlGenericErrorFunc xml_handler_;
  void* xml_context_;
  xmlGenericErrorFunc xslt_handler_;
  void* xslt_context_;
  int substitute_entities_ = 0;
  xmlExternalEntityLoader entity_loader_;
  xsltSecurityPrefs* default_prefs_;
  SecurityPrefsPtr prefs_;
};

XmlDocPtr parse_memory(const char* bytes, int32_t length) {
  return XmlDocPtr(xmlReadMemory(bytes, length, nullptr, nullptr, MEMORY_PARSE_OPTIONS));
}

// A stylesheet that does not decrypt leaves garbage that fails to parse, so a
// wrong key shows up as an unreadable stylesheet.
StylesheetPtr load_protected_stylesheet(const char* path, PayloadCipher* cipher) {
  PayloadCipher& key = payload_cipher_required(cipher);
  ByteBufferPtr plaintext = file_read(path);
  payload_cipher_decrypt_text(key, *plaintext);
  XmlDocPtr doc = parse_memory(plaintext->data, plaintext->text_length());
  buffer_destroy(plaintext);
  if (!doc) return nullptr;
  StylesheetPtr style(xsltParseStylesheetDoc(doc.get()));
  // The stylesheet owns the document only when it was made from it.
  if (style) doc.release();
  return style;
}

// libxslt checks a stylesheet's name as a URL before it reads the file. A
// Windows path is none ("C:\\jobs" does not parse, "C:/jobs" has the scheme
// "c:", which the read rules take for the network), so there the stylesheet is
// named by its file URL, from which its imports are found as well.
std::string stylesheet_location(const char* path) {
  const std::optional<std::string> url_path = platform::file_url_path(path);
  if (!url_path) return path;
  XmlTextPtr escaped(xmlURIEscapeStr(reinterpret_cast<const xmlChar*>(url_path->c_str()),
                                     reinterpret_cast<const xmlChar*>("/:")));
  if (!escaped) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  std::string location = "file://";
  location += reinterpret_cast<const char*>(escaped.get());
  return location;
}

StylesheetPtr load_plain_stylesheet(const char* path) {
  const std::string location = stylesheet_location(path);
  return StylesheetPtr(xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(location.c_str())));
}

StylesheetPtr load_stylesheet(const char* path, PayloadCipher* cipher) {
  StylesheetPtr style = stylesheet_is_protected(path) ? load_protected_stylesheet(path, cipher)
                                                      : load_plain_stylesheet(path);
  // libxslt hands back stylesheets it found faulty (a circular attribute set,
  // for one); applying them would report success for a broken conversion.
  if (style && style->errors > 0) style.reset();
  return style;
}

// The security settings go on the context itself, so that they hold whatever
// the library's defaults are at the time.
XmlDocPtr transform(xsltStylesheet& style, xmlDoc& input, xsltSecurityPrefs* prefs) {
  TransformContextPtr context(xsltNewTransformContext(&style, &input));
  if (!context || xsltSetCtxtSecurityPrefs(prefs, context.get()) != 0) return nullptr;
  return XmlDocPtr(
      xsltApplyStylesheetUser(&style, &input, nullptr, nullptr, nullptr, context.get()));
}

// The libraries' words on a protected stylesheet would quote what it holds in
// the clear.
[[noreturn]] void report_faulty_stylesheet(const LibraryScope& scope, const char* path) {
  const std::string detail =
      stylesheet_is_protected(path) ? "" : first_library_message(scope.messages());
  exit_with_error(EXIT_STATUS_USAGE, "Error in stylesheet, unable to parse it%s%s",
                  detail.empty() ? "" : "\n  ", detail.c_str());
}

}  // namespace

bool stylesheet_is_protected(const char* path) {
  return text_find_nocase(path, ".cslt") != nullptr;
}

void apply_stylesheet(ByteBuffer& buffer, const char* stylesheet_path, bool dump_mode,
                      PayloadCipher* cipher) {
  LibraryScope scope(dump_mode);
  StylesheetPtr style = load_stylesheet(stylesheet_path, cipher);
  if (!style) report_faulty_stylesheet(scope, stylesheet_path);
  XmlDocPtr input = parse_memory(buffer.data, buffer.text_length());
  if (!input) exit_with_error(EXIT_STATUS_USAGE, "Error in xml, unable to parse it");
  XmlDocPtr result = transform(*style, *input, scope.security_prefs());
  if (!result) exit_with_error(EXIT_STATUS_USAGE, "Unable to apply stylesheet");
  xmlChar* text = nullptr;
  int length = 0;
  const int saved = xsltSaveResultToString(&text, &length, result.get(), style.get());
  XmlTextPtr serialised(text);
  if (saved != 0) exit_with_error(EXIT_STATUS_USAGE, "Unable to apply stylesheet");
  buffer_set_text(buffer, serialised.get(), length);
}
