/*
 * Checks apply_stylesheet, which replaces the XML in a buffer with the result of an XSLT
 * stylesheet. transform and transform_failure wrap it for the two outcomes: one returns the new
 * text, the other how the run ended. Stylesheets come from the fixture folder or are written to a
 * temporary one, and several tests run them both as written and encrypted by protect, as the two
 * forms must give the same results. Other tests pin what a stylesheet or the data must not reach:
 * the network, further result files, and local files named in the data.
 */
#include "convert/stylesheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "base/diagnostics.h"
#include "base/files.h"
#include "convert/payload_cipher.h"
#include "support/case_name.h"
#include "support/connection_counter.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::text_buffer;
using qdm_test::text_of;

// The o with two dots is spelled as its UTF-8 bytes C3 B6, so the text does not depend on the
// encoding of the source file, and a result in another encoding shows as different bytes.
constexpr std::string_view PEOPLE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<people><person name=\"Anna\"/><person name=\"J\xC3\xB6rg\"/></people>\n";
constexpr std::string_view NOT_WELL_FORMED = "<people><person name=\"Anna\"></people>";

// QDM_TEST_DATA_DIR must be a string literal, because the compiler joins it with the folder name.
std::string fixture(const char* name) { return std::string(QDM_TEST_DATA_DIR "/xslt/") + name; }

std::string transform(std::string_view xml, const std::string& stylesheet,
                      PayloadCipher* cipher = nullptr, bool dump_mode = false) {
  ByteBufferPtr buffer = text_buffer(xml);
  apply_stylesheet(*buffer, stylesheet.c_str(), dump_mode, cipher);
  // The buffer must be ready for its next reader: the terminator right behind the text and the
  // cursor back at the start.
  EXPECT_EQ(buffer->data[buffer->text_length()], '\0');
  EXPECT_EQ(buffer->cursor, buffer->data);
  return text_of(*buffer);
}

// The run end of a failing transformation; the data must be left as it was.
RunEnd transform_failure(std::string_view xml, const std::string& stylesheet,
                         PayloadCipher* cipher = nullptr, bool dump_mode = false) {
  ByteBufferPtr buffer = text_buffer(xml);
  SCOPED_TRACE(stylesheet);
  const RunEnd end = qdm_test::run_end_of(
      [&] { apply_stylesheet(*buffer, stylesheet.c_str(), dump_mode, cipher); });
  // Status -1 is left out: the data is compared only where the run ended. The callers that check
  // for status 1 then report a transformation that went through.
  if (end.status != -1) {
    EXPECT_EQ(text_of(*buffer), xml);
  }
  return end;
}

PayloadCipherPtr cipher_for(const char* pass_phrase, const char* salt) {
  PayloadCipherPtr cipher = payload_cipher_from_key_material({pass_phrase, salt});
  // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and do not
  // compile in a function that has a result.
  EXPECT_NE(cipher, nullptr);
  return cipher;
}

// The source file stays as it is; the encryption happens in the buffer between reading and
// writing. The target's file name must contain cslt, or apply_stylesheet would take the encrypted
// bytes for a plain stylesheet.
std::string protect(PayloadCipher& cipher, const std::string& source, const std::string& target) {
  ByteBufferPtr buffer = file_read(source.c_str());
  payload_cipher_encrypt_buffer(cipher, *buffer);
  file_write(*buffer, target.c_str());
  return target;
}

// The declaration names no encoding, and XML then assumes UTF-8, which is what the bytes are.
const std::string NAMES_XML_RESULT =
    "<?xml version=\"1.0\"?>\n<names><name>Anna</name><name>J\xC3\xB6rg</name></names>\n";

struct SerialisationCase {
  const char* stylesheet;
  std::string expected;
};
// The same two names come out as XML, as bare text without a declaration, and in ISO-8859-1, where
// the accented letter is the single byte F6 and the declaration has to name the encoding. A
// stylesheet that produces nothing gives an empty text, not a failure.
const SerialisationCase SERIALISATION_CASES[] = {
    {"names.xsl", NAMES_XML_RESULT},
    {"names_text.xsl", "Anna\nJ\xC3\xB6rg\n"},
    {"names_latin1.xsl",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
     "<names><name>Anna</name><name>J\xF6rg</name></names>\n"},
    {"nothing.xsl", ""},
};

class StylesheetResult : public testing::TestWithParam<SerialisationCase> {};

TEST_P(StylesheetResult, IsSerialisedAsTheStylesheetsOutputElementAsks) {
  EXPECT_EQ(transform(PEOPLE, fixture(GetParam().stylesheet)), GetParam().expected)
      << GetParam().stylesheet;
}

INSTANTIATE_TEST_SUITE_P(Cases, StylesheetResult, testing::ValuesIn(SERIALISATION_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name({info.param.stylesheet});
                         });

TEST(Stylesheet, EmptyResultLeavesAnEmptyText) {
  ByteBufferPtr buffer = text_buffer(PEOPLE);
  apply_stylesheet(*buffer, fixture("nothing.xsl").c_str(), false, nullptr);
  // The one byte is the terminator, so an empty result is still a text that can be read, not a
  // buffer without data.
  EXPECT_EQ(buffer->capacity, 1);
  EXPECT_EQ(buffer->data[0], '\0');
}

struct ProtectedPathCase {
  const char* path;
  bool is_protected;
};
// The letters count wherever they stand in the file name, also before another extension as in
// report.cslt.xsl. A folder called cslt does not count, which requires that backslashes are taken
// as separators on whatever platform the test runs.
const ProtectedPathCase PROTECTED_PATH_CASES[] = {
    {"D:\\xsl\\Orders.CSLT", true}, {"D:\\xsl\\report.cslt.xsl", true},
    {"orders.cSlT", true},          {"D:\\xsl\\orders.xsl", false},
    {"D:\\xsl\\orders.csl", false}, {"D:\\cslt\\orders.xsl", false}};

class StylesheetPath : public testing::TestWithParam<ProtectedPathCase> {};

TEST_P(StylesheetPath, IsProtectedWhenItContainsCsltInAnyCase) {
  EXPECT_EQ(stylesheet_is_protected(GetParam().path), GetParam().is_protected) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Cases, StylesheetPath, testing::ValuesIn(PROTECTED_PATH_CASES),
                         [](const auto& info) { return qdm_test::case_name({info.param.path}); });

// Whether a case's stylesheet is used as written or protected with the cipher.
enum class Form { kPlain, kProtected };

const char* form_name(Form form) { return form == Form::kPlain ? "plain" : "protected"; }

// A temporary folder and the cipher that protects and reads stylesheets in it.
class StylesheetFiles {
 protected:
  // `plain` itself, or a protected copy of it next to it.
  std::string in_form(const std::string& plain, Form form) {
    if (form == Form::kPlain) return plain;
    // The suffix turns names.xsl into names.xsl.cslt, a name that stylesheet_is_protected accepts.
    // The copy is written beside the original, so plain has to lie in a folder that tests may
    // write to.
    return protect(*cipher_, plain, plain + ".cslt");
  }

  // Fixtures inherit these members beside TestWithParam. GoogleTest makes a new fixture object for
  // each test, so each has a folder and a cipher of its own.
  qdm_test::TempDir dir_;
  PayloadCipherPtr cipher_ = cipher_for("testpass", "testsalt");
};

class ProtectedStylesheetName : public StylesheetFiles,
                                public testing::TestWithParam<const char*> {};

TEST_P(ProtectedStylesheetName, IsDecryptedWithTheCipher) {
  // Only the target's name differs between the cases, so they show that each of these names leads
  // to decryption.
  const std::string path = protect(*cipher_, fixture("names.xsl"), dir_.file(GetParam()));
  EXPECT_EQ(transform(PEOPLE, path, cipher_.get()), NAMES_XML_RESULT) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectedStylesheetName,
                         testing::Values("orders.cslt", "Orders.CSLT", "report.cslt.xsl"),
                         [](const auto& info) { return qdm_test::case_name({info.param}); });

TEST(Stylesheet, ProtectedStylesheetNeedsTheKeyMaterialItWasMadeWith) {
  qdm_test::TempDir dir;
  PayloadCipherPtr maker = cipher_for("testpass", "testsalt");
  // Same pass phrase, other salt: decryption then yields bytes that are no stylesheet. The mistake
  // surfaces only in the parser, with the message that other unreadable stylesheets give and no
  // second line.
  PayloadCipherPtr reader = cipher_for("testpass", "othersal");
  const std::string path = protect(*maker, fixture("names.xsl"), dir.file("names.cslt"));
  const RunEnd end = transform_failure(PEOPLE, path, reader.get());
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Error in stylesheet, unable to parse it");
}

TEST(Stylesheet, ProtectedStylesheetWithoutCipherReportsInvalidKeyMaterial) {
  qdm_test::TempDir dir;
  PayloadCipherPtr cipher = cipher_for("testpass", "testsalt");
  const std::string path = protect(*cipher, fixture("names.xsl"), dir.file("names.cslt"));
  // With no cipher at all the message speaks of the key material, unlike the case of a wrong one.
  // It is searched for the words because it may hold more than them.
  const RunEnd end = transform_failure(PEOPLE, path, nullptr);
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.message.find("Invalid key material"), std::string::npos) << end.message;
}

struct FailureCase {
  const char* name;
  std::string_view xml;
  const char* stylesheet;  // a fixture
  Form form;
  const char* message;  // the first line
  // What the line after it holds: libxslt's or libxml2's own words on a plain
  // stylesheet that does not compile; nullptr where no line follows.
  const char* detail;
};
// In stylesheet_before_data both inputs are malformed and the stylesheet must be the one named,
// which fixes the order: the stylesheet is parsed before the data. The protected cases use the
// same fixtures as plain ones and differ in the missing second line.
const FailureCase FAILURE_CASES[] = {
    {"stylesheet_not_well_formed", PEOPLE, "not_well_formed.xsl", Form::kPlain,
     "Error in stylesheet, unable to parse it",
     "not_well_formed.xsl:4: parser error : Opening and ending tag mismatch"},
    {"no_stylesheet", PEOPLE, "not_a_stylesheet.xsl", Form::kPlain,
     "Error in stylesheet, unable to parse it",
     "not_a_stylesheet.xsl line 2 element people: xsltParseStylesheetProcess : document is not a "
     "stylesheet"},
    // What a protected stylesheet holds stays unread.
    {"protected_no_stylesheet", PEOPLE, "not_a_stylesheet.xsl", Form::kProtected,
     "Error in stylesheet, unable to parse it", nullptr},
    {"faulty_stylesheet", PEOPLE, "circular_attribute_sets.xsl", Form::kPlain,
     "Error in stylesheet, unable to parse it",
     "compilation error: xsl:attribute-set : use-attribute-sets recursion detected"},
    {"protected_faulty_stylesheet", PEOPLE, "circular_attribute_sets.xsl", Form::kProtected,
     "Error in stylesheet, unable to parse it", nullptr},
    {"stylesheet_before_data", NOT_WELL_FORMED, "not_well_formed.xsl", Form::kPlain,
     "Error in stylesheet, unable to parse it", "parser error : Opening and ending tag mismatch"},
    {"data_not_well_formed", NOT_WELL_FORMED, "names.xsl", Form::kPlain,
     "Error in xml, unable to parse it", nullptr},
    {"no_data", "", "names.xsl", Form::kPlain, "Error in xml, unable to parse it", nullptr},
    {"transformation_ends", PEOPLE, "terminate.xsl", Form::kPlain, "Unable to apply stylesheet",
     nullptr},
};

class StylesheetFailure : public StylesheetFiles, public testing::TestWithParam<FailureCase> {};

TEST_P(StylesheetFailure, IsReportedStylesheetFirstThenDataThenTransformation) {
  const FailureCase& c = GetParam();
  const std::string path =
      c.form == Form::kPlain ? fixture(c.stylesheet)
                             : protect(*cipher_, fixture(c.stylesheet), dir_.file("failing.cslt"));
  // The cipher is passed for plain stylesheets too, where the file's name keeps it from being
  // used.
  const RunEnd end = transform_failure(c.xml, path, cipher_.get());
  EXPECT_EQ(end.status, 1);
  const size_t line_end = end.message.find('\n');
  // Without a line feed in the message line_end is npos, and substr then takes the whole message
  // as the first line.
  EXPECT_EQ(end.message.substr(0, line_end), c.message);
  if (c.detail == nullptr) {
    EXPECT_EQ(line_end, std::string::npos) << end.message;
    return;
  }
  ASSERT_NE(line_end, std::string::npos) << end.message;
  const std::string detail = end.message.substr(line_end + 1);
  // rfind from position 0 can match only at the start, so this asks for an indent of two spaces.
  // The next check rules out a further line and also a line feed at the end.
  EXPECT_EQ(detail.rfind("  ", 0), 0u) << detail;
  EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
  EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
}

INSTANTIATE_TEST_SUITE_P(Cases, StylesheetFailure, testing::ValuesIn(FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct LibraryMessageCase {
  const char* name;
  std::string_view xml;
  const char* stylesheet;
  const char* library_text;
};
// One case fails in libxml2's parser and the other in libxslt, where the text comes from the
// stylesheet itself, so both sources of messages are covered.
const LibraryMessageCase LIBRARY_MESSAGE_CASES[] = {
    {"data_not_well_formed", NOT_WELL_FORMED, "names.xsl", "parser error"},
    {"transformation_ends", PEOPLE, "terminate.xsl", "no people allowed"}};

class LibraryMessages : public testing::TestWithParam<std::tuple<LibraryMessageCase, bool>> {};

TEST_P(LibraryMessages, AppearOnlyInDumpMode) {
  const auto& [c, dump_mode] = GetParam();
  testing::internal::CaptureStderr();
  // The returned run end is not looked at, as the StylesheetFailure cases check it for the same
  // inputs. Both stylesheets are plain, so no cipher is needed.
  transform_failure(c.xml, fixture(c.stylesheet), nullptr, dump_mode);
  const std::string messages = testing::internal::GetCapturedStderr();
  if (dump_mode) {
    EXPECT_NE(messages.find(c.library_text), std::string::npos) << messages;
  } else {
    // Stderr must be entirely empty, not merely free of library_text.
    EXPECT_EQ(messages, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryMessages,
                         testing::Combine(testing::ValuesIn(LIBRARY_MESSAGE_CASES),
                                          testing::Bool()),
                         [](const auto& info) {
                           // A structured binding as in the test body would not do inside the
                           // macro: the preprocessor does not see square brackets as grouping, so
                           // the comma between the names would split the lambda into two
                           // arguments.
                           const auto& c = std::get<0>(info.param);
                           const auto& dump_mode = std::get<1>(info.param);
                           return qdm_test::case_name({c.name, dump_mode ? "dump" : "no_dump"});
                         });

// Ends right after the start tag, because XSLT wants xsl:import before the other children of the
// stylesheet element. The import case puts its line between this and STYLESHEET_BODY.
const std::string STYLESHEET_HEAD =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
const std::string STYLESHEET_BODY =
    "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";

struct NetworkCase {
  const char* name;
  // A function and not a finished text, since the address is known only once the test's server has
  // its port. Lambdas without captures convert to this pointer type.
  std::string (*stylesheet)(const std::string& url);
  const char* message;  // nullptr: the transformation goes on without the resource
};
// An external DTD is not needed to compile the stylesheet, so that case goes on and gives an empty
// out element. A missing import ends the compilation, and a document() call that cannot load ends
// the transformation, each with its own message.
const NetworkCase NETWORK_CASES[] = {
    {"dtd",
     [](const std::string& url) {
       return "<!DOCTYPE xsl:stylesheet SYSTEM \"" + url + ".dtd\">" + STYLESHEET_HEAD +
              STYLESHEET_BODY;
     },
     nullptr},
    {"import",
     [](const std::string& url) {
       return STYLESHEET_HEAD + "<xsl:import href=\"" + url + ".xsl\"/>" + STYLESHEET_BODY;
     },
     "Error in stylesheet, unable to parse it"},
    {"document_function",
     [](const std::string& url) {
       return STYLESHEET_HEAD + "<xsl:template match=\"/\"><out><xsl:copy-of select=\"document('" +
              url + ".xml')\"/></out></xsl:template></xsl:stylesheet>";
     },
     "Unable to apply stylesheet"},
};

class NetworkResource : public StylesheetFiles,
                        public testing::TestWithParam<std::tuple<NetworkCase, Form>> {};

TEST_P(NetworkResource, IsNeverFetched) {
  const auto& [c, form] = GetParam();
  // A real listener on this machine counts connections. With an address where nothing listens, an
  // attempted fetch would fail as well and could not be told from one that was never tried.
  qdm_test::ConnectionCounter server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/remote";
  const std::string path = in_form(dir_.write("remote.xsl", c.stylesheet(url)), form);
  if (c.message == nullptr) {
    EXPECT_EQ(transform(PEOPLE, path, cipher_.get()), "<?xml version=\"1.0\"?>\n<out/>\n");
  } else {
    const std::string message = transform_failure(PEOPLE, path, cipher_.get()).message;
    const size_t line_end = message.find('\n');
    EXPECT_EQ(message.substr(0, line_end), c.message);
    // The line after a plain stylesheet's says it was the read that was refused.
    if (form == Form::kPlain && line_end != std::string::npos) {
      EXPECT_NE(message.find(url, line_end), std::string::npos) << message;
    } else {
      EXPECT_EQ(line_end, std::string::npos) << message;
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkResource,
                         testing::Combine(testing::ValuesIn(NETWORK_CASES),
                                          testing::Values(Form::kPlain, Form::kProtected)),
                         [](const auto& info) {
                           const auto& c = std::get<0>(info.param);
                           const auto& form = std::get<1>(info.param);
                           return qdm_test::case_name({c.name, form_name(form)});
                         });

// Each element that libxslt or libexslt knows for writing a second result
// document, with the namespace it is registered under. All of them are
// registered (EXSLT included), so it is the refused write access that stops
// them, as the library's own message in dump mode shows.
struct WriterElement {
  const char* element;
  const char* namespace_uri;
  const char* target_attribute;
};
// xsl:document has no namespace entry because the stylesheet declares the xsl prefix anyway.
// xalan:write takes its target from the attribute file, the others from href.
const WriterElement WRITER_ELEMENTS[] = {
    {"xsl:document", nullptr, "href"},
    {"exsl:document", "http://exslt.org/common", "href"},
    {"saxon:output", "http://icl.com/saxon", "href"},
    {"xalan:write", "org.apache.xalan.xslt.extensions.Redirect", "file"},
    {"xt:document", "http://www.jclark.com/xt", "href"},
};

// Where the stylesheet asks the result document to go: into the existing
// folder, or into one it would have to make.
enum class Target { kExistingFolder, kNewFolder };

class ResultDocument : public StylesheetFiles,
                       public testing::TestWithParam<std::tuple<WriterElement, Target, Form>> {};

TEST_P(ResultDocument, IsNeverWritten) {
  const auto& [writer, target, form] = GetParam();
  const std::string element = writer.element;
  const std::string prefix = element.substr(0, element.find(':'));
  // For exsl:document the prefix is exsl, which gets a namespace declaration and an entry in
  // extension-element-prefixes. Without that entry XSLT takes the element for a literal one and
  // copies it to the result instead of running it.
  const std::string extension = writer.namespace_uri == nullptr
                                    ? ""
                                    : " xmlns:" + prefix + "=\"" + writer.namespace_uri +
                                          "\" extension-element-prefixes=\"" + prefix + "\"";
  // Despite its name this is the path of the result file itself, directly in the temporary folder.
  const std::string existing_folder = dir_.file("written.xml");
  const std::string target_path =
      target == Target::kExistingFolder ? existing_folder : dir_.file("made/written.xml");
  // The out element comes before the writing element, so part of the main result exists when the
  // write is refused. The run must still fail and leave the data alone.
  const std::string stylesheet =
      "<xsl:stylesheet version=\"1.1\" "
      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" +
      extension + "><xsl:template match=\"/\"><out/><" + element + " " + writer.target_attribute +
      "=\"" + target_path + "\"><secret/></" + element + "></xsl:template></xsl:stylesheet>";
  const std::string path = in_form(dir_.write("writer.xsl", stylesheet), form);
  testing::internal::CaptureStderr();
  // Dump mode is on so that the library's own message reaches stderr. It has to say refused: an
  // element that libxslt does not know could end the run too and would prove nothing about write
  // access.
  const RunEnd end = transform_failure(PEOPLE, path, cipher_.get(), true);
  const std::string library_messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Unable to apply stylesheet");
  EXPECT_NE(library_messages.find(" refused"), std::string::npos) << library_messages;
  // Both paths are checked for either target: neither the file nor the folder that would have to
  // be made for it may exist.
  EXPECT_FALSE(std::filesystem::exists(existing_folder));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("made")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultDocument,
    testing::Combine(testing::ValuesIn(WRITER_ELEMENTS),
                     testing::Values(Target::kExistingFolder, Target::kNewFolder),
                     testing::Values(Form::kPlain, Form::kProtected)),
    [](const auto& info) {
      const auto& writer = std::get<0>(info.param);
      const auto& target = std::get<1>(info.param);
      const auto& form = std::get<2>(info.param);
      return qdm_test::case_name(
          {writer.element, target == Target::kExistingFolder ? "existing_folder" : "new_folder",
           form_name(form)});
    });

// One stylesheet per EXSLT module, each run on the same staff list, with a
// piece of the result that only the module's functions produce.
struct ExsltCase {
  const char* stylesheet;  // in the exslt/ fixture folder
  const char* evidence;
};
const ExsltCase EXSLT_CASES[] = {
    {"common.xsl", "<types>RTF node-set number string boolean</types>"},
    {"strings.xsl", "<tag>lead</tag><tag>remote</tag><part>Anna</part><part>Berg</part>"},
    {"sets.xsl", "distinct departments: HR IT Sales\nnot in HR: p2 p4\n"},
    {"math.xsl", "max=\"5100\" min=\"3900\""},
    {"dates.xsl", "add=\"2024-02-29\""},
    {"dynamic.xsl", "<dynamic count=\"2\"><match id=\"p1\"/><match id=\"p3\"/>"},
    {"functions.xsl", "AB 50400\n"},
};

class ExsltStylesheet : public StylesheetFiles,
                        public testing::TestWithParam<std::tuple<ExsltCase, Form>> {};

// The result is byte for byte the one of xsltproc, which operators use beside
// this program to try their stylesheets out.
TEST_P(ExsltStylesheet, GivesTheResultOfXsltproc) {
  const auto& [c, form] = GetParam();
#if defined(_WIN32)
  // GTEST_SKIP returns from the test body, so nothing below runs on Windows, though it is still
  // compiled there.
  GTEST_SKIP() << "the reference results come from Debian's xsltproc, which a Windows test "
                  "program does not start";
#endif
  const std::string xsltproc = qdm_test::program_on_path("xsltproc");
  if (xsltproc.empty()) {
    GTEST_SKIP() << "xsltproc (Debian package xsltproc) is not installed; "
                    "scripts/install-deps.sh installs it";
  }
  const std::string data = fixture("exslt/staff.xml");
  const std::string plain = fixture((std::string("exslt/") + c.stylesheet).c_str());
  const qdm_test::RunResult expected = qdm_test::run_program(xsltproc, {"xsltproc", plain, data});
  ASSERT_EQ(expected.status, 0) << expected.err;
  // Evidence is looked for in the reference output. Two equal results could otherwise come from a
  // stylesheet that never got to the module's functions.
  ASSERT_NE(expected.out.find(c.evidence), std::string::npos) << expected.out;

  // The stylesheet is copied to the temporary folder first, since in_form writes the protected
  // copy beside its source and would otherwise write into the fixtures.
  const std::string path = in_form(dir_.write(c.stylesheet, qdm_test::read_file(plain)), form);
  EXPECT_EQ(transform(qdm_test::read_file(data), path, cipher_.get()), expected.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExsltStylesheet,
                         testing::Combine(testing::ValuesIn(EXSLT_CASES),
                                          testing::Values(Form::kPlain, Form::kProtected)),
                         [](const auto& info) {
                           const auto& c = std::get<0>(info.param);
                           const auto& form = std::get<1>(info.param);
                           return qdm_test::case_name({c.stylesheet, form_name(form)});
                         });

struct EntityCase {
  const char* name;
  // The data, given the secret file and the DTD that would bring secrets in.
  std::string (*xml)(const std::string& secret_file, const std::string& secret_dtd);
};
// The first case declares the entity in the data and points it at the file, the second leaves the
// declaration to the DTD. XML does not count an undeclared entity as malformed when an external
// DTD was left unread, so that document can still be transformed.
const EntityCase ENTITY_CASES[] = {
    {"external_entity",
     [](const std::string& secret_file, const std::string&) {
       return "<?xml version=\"1.0\"?>\n<!DOCTYPE people [<!ENTITY leak SYSTEM \"file://" +
              secret_file + "\">]>\n<people>&leak;<person name=\"Anna\"/></people>\n";
     }},
    {"external_dtd",
     [](const std::string&, const std::string& secret_dtd) {
       return "<?xml version=\"1.0\"?>\n<!DOCTYPE people SYSTEM \"" + secret_dtd +
              "\">\n<people>&leak;<person name=\"Anna\"/></people>\n";
     }},
};

class DataEntities : public testing::TestWithParam<EntityCase> {};

// The data is parsed without entity substitution and without loading a DTD:
// a file named in the data must not reach the result (and so the import).
TEST_P(DataEntities, NeverBringInLocalFiles) {
  qdm_test::TempDir dir;
  const std::string secret_file = dir.write("secret.txt", "TOP-SECRET-LINE");
  // The DTD offers two ways in: the text of the entity, and a default for the attribute leak,
  // which would turn up on person without any reference in the data.
  const std::string secret_dtd = dir.write("people.dtd",
                                           "<!ENTITY leak \"TOP-SECRET-DTD\">\n"
                                           "<!ATTLIST person leak CDATA \"TOP-SECRET-DEFAULT\">\n");
  // This stylesheet puts out whatever the parser took in: the copied nodes, their text, and the
  // value of each attribute, defaults from a DTD included.
  const std::string copy_all = dir.write(
      "copy.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><out><xsl:copy-of select=\"people\"/>"
      "<text><xsl:value-of select=\"people\"/></text>"
      "<xsl:for-each select=\"//@*\"><xsl:value-of select=\".\"/></xsl:for-each>"
      "</out></xsl:template></xsl:stylesheet>");
  const std::string result = transform(GetParam().xml(secret_file, secret_dtd), copy_all);
  // Anna has to be there, or an empty result would pass the next check without showing anything.
  // All three secrets begin with TOP-SECRET, so one search covers them.
  EXPECT_NE(result.find("Anna"), std::string::npos) << result;
  EXPECT_EQ(result.find("TOP-SECRET"), std::string::npos) << result;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataEntities, testing::ValuesIn(ENTITY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
