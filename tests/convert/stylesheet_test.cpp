#include "convert/stylesheet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "base/diagnostics.h"
#include "base/files.h"
#include "convert/payload_cipher.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::text_buffer;
using qdm_test::text_of;

constexpr std::string_view PEOPLE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<people><person name=\"Anna\"/><person name=\"J\xC3\xB6rg\"/></people>\n";
constexpr std::string_view NOT_WELL_FORMED = "<people><person name=\"Anna\"></people>";

std::string fixture(const char* name) { return std::string(QDM_TEST_DATA_DIR "/xslt/") + name; }

std::string transform(std::string_view xml, const std::string& stylesheet,
                      PayloadCipher* cipher = nullptr, bool dump_mode = false) {
  ByteBufferPtr buffer = text_buffer(xml);
  apply_stylesheet(*buffer, stylesheet.c_str(), dump_mode, cipher);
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
  if (end.status != -1) {
    EXPECT_EQ(text_of(*buffer), xml);
  }
  return end;
}

PayloadCipherPtr cipher_for(const char* pass_phrase, const char* salt) {
  PayloadCipherPtr cipher = payload_cipher_from_key_material({pass_phrase, salt});
  EXPECT_NE(cipher, nullptr);
  return cipher;
}

std::string protect(PayloadCipher& cipher, const std::string& source, const std::string& target) {
  ByteBufferPtr buffer = file_read(source.c_str());
  payload_cipher_encrypt_buffer(cipher, *buffer);
  file_write(*buffer, target.c_str());
  return target;
}

const std::string NAMES_XML_RESULT =
    "<?xml version=\"1.0\"?>\n<names><name>Anna</name><name>J\xC3\xB6rg</name></names>\n";

struct SerialisationCase {
  const char* stylesheet;
  std::string expected;
};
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
  EXPECT_EQ(buffer->capacity, 1);
  EXPECT_EQ(buffer->data[0], '\0');
}

struct ProtectedPathCase {
  const char* path;
  bool is_protected;
};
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

TEST(Stylesheet, ProtectedStylesheetIsDecryptedWithTheCipher) {
  qdm_test::TempDir dir;
  PayloadCipherPtr cipher = cipher_for("testpass", "testsalt");
  for (const char* name : {"orders.cslt", "Orders.CSLT", "report.cslt.xsl"}) {
    const std::string path = protect(*cipher, fixture("names.xsl"), dir.file(name));
    EXPECT_EQ(transform(PEOPLE, path, cipher.get()), NAMES_XML_RESULT) << name;
  }
}

TEST(Stylesheet, ProtectedStylesheetNeedsTheKeyMaterialItWasMadeWith) {
  qdm_test::TempDir dir;
  PayloadCipherPtr maker = cipher_for("testpass", "testsalt");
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
  const RunEnd end = transform_failure(PEOPLE, path, nullptr);
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.message.find("Invalid key material"), std::string::npos) << end.message;
}

TEST(Stylesheet, FailuresAreReportedStylesheetFirstThenDataThenTransformation) {
  qdm_test::TempDir dir;
  PayloadCipherPtr cipher = cipher_for("testpass", "testsalt");
  const std::string protected_non_stylesheet =
      protect(*cipher, fixture("not_a_stylesheet.xsl"), dir.file("people.cslt"));
  const std::string protected_faulty_stylesheet =
      protect(*cipher, fixture("circular_attribute_sets.xsl"), dir.file("circular.cslt"));
  struct Case {
    std::string_view xml;
    std::string stylesheet;
    const char* message;
  };
  const Case cases[] = {
      {PEOPLE, fixture("not_well_formed.xsl"), "Error in stylesheet, unable to parse it"},
      {PEOPLE, fixture("not_a_stylesheet.xsl"), "Error in stylesheet, unable to parse it"},
      {PEOPLE, protected_non_stylesheet, "Error in stylesheet, unable to parse it"},
      {PEOPLE, fixture("circular_attribute_sets.xsl"), "Error in stylesheet, unable to parse it"},
      {PEOPLE, protected_faulty_stylesheet, "Error in stylesheet, unable to parse it"},
      {NOT_WELL_FORMED, fixture("not_well_formed.xsl"), "Error in stylesheet, unable to parse it"},
      {NOT_WELL_FORMED, fixture("names.xsl"), "Error in xml, unable to parse it"},
      {"", fixture("names.xsl"), "Error in xml, unable to parse it"},
      {PEOPLE, fixture("terminate.xsl"), "Unable to apply stylesheet"},
  };
  for (const Case& c : cases) {
    const RunEnd end = transform_failure(c.xml, c.stylesheet, cipher.get());
    EXPECT_EQ(end.status, 1) << c.stylesheet;
    EXPECT_EQ(end.message, c.message) << c.stylesheet << " with " << c.xml;
  }
}

TEST(Stylesheet, LibraryMessagesAppearOnlyInDumpMode) {
  struct Case {
    std::string_view xml;
    const char* stylesheet;
    const char* library_text;
  };
  const Case cases[] = {{NOT_WELL_FORMED, "names.xsl", "parser error"},
                        {PEOPLE, "terminate.xsl", "no people allowed"}};
  for (const Case& c : cases) {
    for (const bool dump_mode : {false, true}) {
      testing::internal::CaptureStderr();
      transform_failure(c.xml, fixture(c.stylesheet), nullptr, dump_mode);
      const std::string messages = testing::internal::GetCapturedStderr();
      if (dump_mode) {
        EXPECT_NE(messages.find(c.library_text), std::string::npos) << messages;
      } else {
        EXPECT_EQ(messages, "") << c.stylesheet;
      }
    }
  }
}

// Counts the connections made to a local port, closing each at once so that a
// client that does connect fails fast instead of waiting for an answer.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no local listener";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_until_stopped(); });
  }
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;
  ~ConnectionCounter() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void accept_until_stopped() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(Stylesheet, NetworkResourcesAreNeverFetched) {
  ConnectionCounter server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/remote";
  const std::string head =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
  const std::string body = "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";
  struct Case {
    std::string stylesheet;
    const char* message;  // nullptr: the transformation goes on without the resource
  };
  const Case cases[] = {
      {"<!DOCTYPE xsl:stylesheet SYSTEM \"" + url + ".dtd\">" + head + body, nullptr},
      {head + "<xsl:import href=\"" + url + ".xsl\"/>" + body,
       "Error in stylesheet, unable to parse it"},
      {head + "<xsl:template match=\"/\"><out><xsl:copy-of select=\"document('" + url +
           ".xml')\"/></out></xsl:template></xsl:stylesheet>",
       "Unable to apply stylesheet"},
  };
  qdm_test::TempDir dir;
  PayloadCipherPtr cipher = cipher_for("testpass", "testsalt");
  for (const Case& c : cases) {
    const std::string plain = dir.write("remote.xsl", c.stylesheet);
    const std::string protected_path = protect(*cipher, plain, dir.file("remote.cslt"));
    for (const std::string& path : {plain, protected_path}) {
      if (c.message == nullptr) {
        EXPECT_EQ(transform(PEOPLE, path, cipher.get()), "<?xml version=\"1.0\"?>\n<out/>\n");
      } else {
        EXPECT_EQ(transform_failure(PEOPLE, path, cipher.get()).message, c.message) << path;
      }
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Stylesheet, ResultDocumentsAreNeverWritten) {
  qdm_test::TempDir dir;
  PayloadCipherPtr cipher = cipher_for("testpass", "testsalt");
  const std::string existing_folder = dir.file("written.xml");
  const std::string new_folder = dir.file("made/written.xml");
  // Each element that libxslt or libexslt knows for writing a second result
  // document, with the namespace it is registered under.
  struct Form {
    const char* element;
    const char* namespace_uri;
    const char* target_attribute;
  };
  const Form forms[] = {
      {"xsl:document", nullptr, "href"},
      {"exsl:document", "http://exslt.org/common", "href"},
      {"saxon:output", "http://icl.com/saxon", "href"},
      {"xalan:write", "org.apache.xalan.xslt.extensions.Redirect", "file"},
      {"xt:document", "http://www.jclark.com/xt", "href"},
  };
  for (const Form& form : forms) {
    const std::string element = form.element;
    const std::string prefix = element.substr(0, element.find(':'));
    const std::string extension = form.namespace_uri == nullptr
                                      ? ""
                                      : " xmlns:" + prefix + "=\"" + form.namespace_uri +
                                            "\" extension-element-prefixes=\"" + prefix + "\"";
    for (const std::string& target : {existing_folder, new_folder}) {
      const std::string stylesheet =
          "<xsl:stylesheet version=\"1.1\" "
          "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" +
          extension + "><xsl:template match=\"/\"><out/><" + element + " " + form.target_attribute +
          "=\"" + target + "\"><secret/></" + element + "></xsl:template></xsl:stylesheet>";
      const std::string plain = dir.write("writer.xsl", stylesheet);
      const std::string protected_path = protect(*cipher, plain, dir.file("writer.cslt"));
      for (const std::string& path : {plain, protected_path}) {
        const RunEnd end = transform_failure(PEOPLE, path, cipher.get());
        EXPECT_EQ(end.status, 1) << element << " into " << target;
        EXPECT_EQ(end.message, "Unable to apply stylesheet") << element << " into " << target;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(existing_folder)) << element;
    EXPECT_FALSE(std::filesystem::exists(dir.file("made"))) << element;
  }
}

// The data is parsed without entity substitution and without loading a DTD:
// a file named in the data must not reach the result (and so the import).
TEST(Stylesheet, EntitiesInTheDataNeverBringInLocalFiles) {
  qdm_test::TempDir dir;
  const std::string secret_file = dir.write("secret.txt", "TOP-SECRET-LINE");
  const std::string secret_dtd = dir.write("people.dtd",
                                           "<!ENTITY leak \"TOP-SECRET-DTD\">\n"
                                           "<!ATTLIST person leak CDATA \"TOP-SECRET-DEFAULT\">\n");
  const std::string copy_all = dir.write(
      "copy.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><out><xsl:copy-of select=\"people\"/>"
      "<text><xsl:value-of select=\"people\"/></text>"
      "<xsl:for-each select=\"//@*\"><xsl:value-of select=\".\"/></xsl:for-each>"
      "</out></xsl:template></xsl:stylesheet>");
  const std::string data[] = {
      "<?xml version=\"1.0\"?>\n<!DOCTYPE people [<!ENTITY leak SYSTEM \"file://" + secret_file +
          "\">]>\n<people>&leak;<person name=\"Anna\"/></people>\n",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE people SYSTEM \"" + secret_dtd +
          "\">\n<people>&leak;<person name=\"Anna\"/></people>\n",
  };
  for (const std::string& xml : data) {
    const std::string result = transform(xml, copy_all);
    EXPECT_NE(result.find("Anna"), std::string::npos) << result;
    EXPECT_EQ(result.find("TOP-SECRET"), std::string::npos) << result;
  }
}

}  // namespace
