#include "convert/stylesheet.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/functions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/checked_narrow.h"
#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_file.h"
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
struct UriFree {
  void operator()(xmlURI* uri) const { xmlFreeURI(uri); }
};
struct ParserContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using UriPtr = std::unique_ptr<xmlURI, UriFree>;
using ParserContextPtr = std::unique_ptr<xmlParserCtxt, ParserContextFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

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

const xmlChar* xml_text(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* plain_text(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// `text` with every character but the unreserved ones and those of `kept`
// escaped.
std::string uri_escaped(const char* text, const char* kept) {
  XmlTextPtr escaped(xmlURIEscapeStr(xml_text(text), xml_text(kept)));
  if (!escaped) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  return plain_text(escaped.get());
}

// A file name as a URL reference: every character a URL gives a meaning
// ('%', '#', '?', ' ', and all beyond ASCII) escaped.
std::string url_of_file_name(const char* name) { return uri_escaped(name, "/:"); }

// The file URL of the unescaped path of a file URL ("/C:/jobs/map.xsl"),
// or the URL reference of a relative one.
std::string file_url_of(const std::string& url_path) {
  const std::string reference = url_of_file_name(url_path.c_str());
  return url_path.starts_with('/') ? "file://" + reference : reference;
}

// A Windows name where a stylesheet expects a URL reference, as that URL: the
// library takes "C:\\jobs" for no reference and "C:/jobs" for one with the
// scheme "c:", which the read rules count as the network.
// Elsewhere, only what no URL holds (a character beyond ASCII, a space) is
// escaped, so that a URL keeps its meaning, fragment and escapes included.
std::optional<std::string> url_of_local_name(const char* reference) {
  const std::optional<std::string> url_path = platform::url_path_of_local_name(reference);
  if (url_path) return file_url_of(*url_path);
  std::string url = uri_escaped(reference, ":/?#[]@!$&'()*+,;=%");
  if (url == reference) return std::nullopt;
  return url;
}

// The stylesheets a stylesheet includes and imports, named as URLs.
void name_included_stylesheets_by_url(xmlDoc& doc) {
  const xmlNode* root = xmlDocGetRootElement(&doc);
  if (root == nullptr) return;
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    const bool included = node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
                          xmlStrEqual(node->ns->href, XSLT_NAMESPACE) &&
                          (xmlStrEqual(node->name, xml_text("include")) ||
                           xmlStrEqual(node->name, xml_text("import")));
    if (!included) continue;
    XmlTextPtr href(xmlGetNoNsProp(node, xml_text("href")));
    if (!href) continue;
    const std::optional<std::string> url = url_of_local_name(plain_text(href.get()));
    if (url) xmlSetProp(node, xml_text("href"), xml_text(url->c_str()));
  }
}

// The file's bytes, or nothing when it cannot be read: a document that is
// not there gives document() an empty node set, as the library's own
// loader does.
std::optional<std::string> contents_of(const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(platform::open_stream(path.c_str(), "rb"),
                                                          &std::fclose);
  if (!file) return std::nullopt;
  std::string contents;
  char block[1 << 16];
  size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) {
    contents.append(block, count);
  }
  if (std::ferror(file.get())) return std::nullopt;
  return contents;
}

// Parsed as the library's loader parses, with the URL as the document's base.
xmlDoc* parse_local_document(const std::string& path, const xmlChar* url, xmlDict* dict,
                             int options) {
  const std::optional<std::string> contents = contents_of(path);
  if (!contents || contents->size() > INT32_MAX) return nullptr;
  ParserContextPtr parser(xmlNewParserCtxt());
  if (!parser) return nullptr;
  if (dict != nullptr) {
    xmlDictFree(parser->dict);
    parser->dict = dict;
    xmlDictReference(dict);
  }
  return xmlCtxtReadMemory(parser.get(), contents->data(), static_cast<int>(contents->size()),
                           plain_text(url), nullptr, options);
}

// The local file a file URL or a URL reference without a scheme names, which
// the program reads itself (escaped names; on Windows UTF-8 names and long
// paths); nothing for any other URL, left to the library's loader.
std::optional<std::string> local_name_of(const xmlChar* url) {
  const UriPtr uri(xmlParseURI(plain_text(url)));
  if (!uri) return std::nullopt;
  if (uri->scheme != nullptr && xmlStrcasecmp(xml_text(uri->scheme), xml_text("file")) != 0) {
    return std::nullopt;
  }
  return platform::local_name_of_file_url(uri->server, uri->path);
}

xsltDocLoaderFunc library_loader = nullptr;

// Every stylesheet, included stylesheet and document() file comes through
// here, after the security settings have allowed its URL.
xmlDoc* load_document(const xmlChar* url, xmlDict* dict, int options, void* context,
                      xsltLoadType type) {
  const std::optional<std::string> local_name = local_name_of(url);
  xmlDoc* doc = local_name ? parse_local_document(*local_name, url, dict, options)
                           : library_loader(url, dict, options, context, type);
  if (doc != nullptr && type != XSLT_LOAD_DOCUMENT) name_included_stylesheets_by_url(*doc);
  return doc;
}

// document() with its first argument's names as URLs; the library then does
// the rest.
void document_of_local_names(xmlXPathParserContext* parser, int count) {
  if (count < 1 || count > 2 || parser->valueNr < count) {
    xsltDocumentFunction(parser, count);
    return;
  }
  xmlXPathObject* first = parser->valueTab[parser->valueNr - count];
  xmlXPathObject* second = count == 2 ? parser->valueTab[parser->valueNr - 1] : nullptr;
  if (first->type == XPATH_STRING && first->stringval != nullptr) {
    const std::optional<std::string> url = url_of_local_name(plain_text(first->stringval));
    if (url) {
      xmlFree(first->stringval);
      first->stringval = xmlStrdup(xml_text(url->c_str()));
    }
  } else if (first->type == XPATH_NODESET && (second == nullptr || second->type == XPATH_NODESET)) {
    // Each node names a document, relative to its own base unless a second
    // argument gives one: the library's own loop, with each name as a URL.
    XPathObjectPtr base(count == 2 ? valuePop(parser) : nullptr);
    XPathObjectPtr nodes(valuePop(parser));
    XPathObjectPtr found_all(xmlXPathNewNodeSet(nullptr));
    const int node_count = nodes->nodesetval ? nodes->nodesetval->nodeNr : 0;
    for (int i = 0; i < node_count && parser->error == 0; ++i) {
      xmlNode* node = nodes->nodesetval->nodeTab[i];
      XmlTextPtr name(xmlXPathCastNodeToString(node));
      const std::optional<std::string> url = url_of_local_name(plain_text(name.get()));
      valuePush(parser, xmlXPathNewString(url ? xml_text(url->c_str()) : name.get()));
      valuePush(parser, base ? xmlXPathObjectCopy(base.get()) : xmlXPathNewNodeSet(node));
      xsltDocumentFunction(parser, 2);
      XPathObjectPtr found(parser->error == 0 ? valuePop(parser) : nullptr);
      if (found && found->nodesetval) {
        found_all->nodesetval = xmlXPathNodeSetMerge(found_all->nodesetval, found->nodesetval);
      }
    }
    valuePush(parser, found_all.release());
    return;
  }
  xsltDocumentFunction(parser, count);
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
        document_loader_(xsltDocDefaultLoader),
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
    library_loader = document_loader_;
    xsltSetLoaderFunc(&load_document);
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
    xsltSetLoaderFunc(document_loader_);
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
  xsltDocLoaderFunc document_loader_;
  xsltSecurityPrefs* default_prefs_;
  SecurityPrefsPtr prefs_;
};

// libxml2 counts in int: a longer text is one it cannot parse.
XmlDocPtr parse_memory(const char* bytes, int64_t length) {
  const std::optional<int> size = narrowed<int>(length);
  if (!size) return nullptr;
  return XmlDocPtr(xmlReadMemory(bytes, *size, nullptr, nullptr, MEMORY_PARSE_OPTIONS));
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
  name_included_stylesheets_by_url(*doc);
  StylesheetPtr style(xsltParseStylesheetDoc(doc.get()));
  // The stylesheet owns the document only when it was made from it.
  if (style) doc.release();
  return style;
}

// libxslt checks a stylesheet's name as a URL before it reads the file. A
// Windows path is none ("C:\\jobs" does not parse, "C:/jobs" has the scheme
// "c:", which the read rules take for the network), nor is a name with a
// space or a character beyond ASCII, so the stylesheet is named by its URL,
// from which its imports are found as well.
std::string stylesheet_location(const char* path) {
  const std::optional<std::string> url_path = platform::file_url_path(path);
  return url_path ? file_url_of(*url_path) : url_of_file_name(path);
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
  xmlXPathContext* xpath = context->xpathCtxt;
  if (xmlXPathRegisterFunc(xpath, xml_text("document"), nullptr) != 0 ||
      xmlXPathRegisterFunc(xpath, xml_text("document"), &document_of_local_names) != 0) {
    return nullptr;
  }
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
