#include "service/import_request.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/text.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::text_buffer;

ImportOptions settings_with(OptionalText service_url, OptionalText server, OptionalText stage) {
  ImportOptions settings;
  settings.service_url = std::move(service_url);
  settings.server = std::move(server);
  settings.stage = std::move(stage);
  return settings;
}

struct ServiceUrlCase {
  OptionalText service_url, server, stage;
  std::string expected;
};
const std::string stable = "/quorvia.WebImport.Stable/HttpImport.asmx";
const ServiceUrlCase SERVICE_URL_CASES[] = {
    {std::nullopt, std::nullopt, std::nullopt, "https://soap.quorvia.com" + stable},
    {std::nullopt, std::nullopt, "stable", "https://soap.quorvia.com" + stable},
    {std::nullopt, std::nullopt, "beta",
     "https://soap.quorvia.com/quorvia.WebImport.Beta/HttpImport.asmx"},
    {std::nullopt, "eu2", std::nullopt, "https://soap.eu2.quorvia.com" + stable},
    {"https://host.test/base///", "eu2", std::nullopt, "https://host.test/base" + stable},
    {"", std::nullopt, std::nullopt, stable},
    {"///", std::nullopt, std::nullopt, stable},
    {"https://host.test/x/HttpImport.asmx?y", "eu2", "beta",
     "https://host.test/x/HttpImport.asmx?y"},
    {"https://host.test/x/httpimport.asmx", std::nullopt, std::nullopt,
     "https://host.test/x/httpimport.asmx" + stable},
};

class ServiceUrlRules : public testing::TestWithParam<ServiceUrlCase> {};

TEST_P(ServiceUrlRules, FollowTheRulesInOrder) {
  const ServiceUrlCase& c = GetParam();
  EXPECT_EQ(service_url_for(settings_with(c.service_url, c.server, c.stage)), c.expected)
      << c.service_url.value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceUrlRules, testing::ValuesIn(SERVICE_URL_CASES),
                         [](const auto& info) {
                           const ServiceUrlCase& c = info.param;
                           return qdm_test::case_name(
                               info.index, {c.service_url.value_or("default"),
                                            c.server.value_or(""), c.stage.value_or("")});
                         });

TEST(ServiceUrl, LongerThan2047CharactersIsRefusedNotCut) {
  const std::string base = "https://host.test/" + std::string(2100, 'a') + "/HttpImport.asmx";
  const RunEnd end = qdm_test::run_end_of(
      [&] { service_url_for(settings_with(base, std::nullopt, std::nullopt)); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.message.find("2047"), std::string::npos);
  const std::string fits = "https://h/" + std::string(2047 - 10 - 16, 'b') + "/HttpImport.asmx";
  ASSERT_EQ(fits.size(), 2047u);
  EXPECT_EQ(service_url_for(settings_with(fits, std::nullopt, std::nullopt)), fits);
}

TEST(ApplicationUrl, IsBuiltFromCategoryUserAndServerUnlessGiven) {
  ImportOptions settings;
  settings.username = "demo";
  EXPECT_EQ(application_url_for("recruiting", settings),
            "https://recruitingapp-demo.quorvia.com/Public/Import/HTTPInterface");
  settings.server = "eu2";
  EXPECT_EQ(application_url_for("employee", settings),
            "https://employeeapp-demo.eu2.quorvia.com/Public/Import/HTTPInterface");
  settings.application_url = "https://own.test/app";
  EXPECT_EQ(application_url_for("employee", settings), "https://own.test/app");
}

TEST(ImportEnvelope, FixedTextIs599BytesOr659WithAZipFile) {
  ByteBufferPtr empty = text_buffer("");
  ImportEnvelopeValues values;
  values.file_data = empty.get();
  EXPECT_EQ(build_import_envelope(values)->text_length(), 599 + 5);  // "false"
  values.zip_data = empty.get();
  EXPECT_EQ(build_import_envelope(values)->text_length(), 659 + 5);
}

TEST(ImportEnvelope, WritesEveryValueEscapedInItsLine) {
  ByteBufferPtr file = text_buffer("ABC");
  ByteBufferPtr zip = text_buffer("ZIP");
  ImportEnvelopeValues values{
      "p&ss",      "T<1>",     "",        "StaffingXML", true, "https://a.test/app",
      "staff.xml", file.get(), "att.zip", zip.get()};
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
      "  <soap12:Body>\n"
      "  <Import xmlns=\"http://tempuri.org/\">\n"
      "    <request>\n"
      "      <AuthenticationKey>p&amp;ss</AuthenticationKey>\n"
      "      <Title>T&lt;1&gt;</Title>\n"
      "      <Comments></Comments>\n"
      "      <ImportType>StaffingXML</ImportType>\n"
      "      <SendStatusMail>true</SendStatusMail>\n"
      "      <ApplicationUri>https://a.test/app</ApplicationUri>\n"
      "      <Filename>staff.xml</Filename>\n"
      "      <File>QUJD\n</File>\n"
      "      <ZipFilename>att.zip</ZipFilename>\n"
      "      <ZipFile>WklQ\n</ZipFile>\n"
      "    </request>\n"
      "  </Import>\n"
      "  </soap12:Body>\n"
      "</soap12:Envelope>\n";
  ByteBufferPtr envelope = build_import_envelope(values);
  EXPECT_EQ(std::string(envelope->data, static_cast<size_t>(envelope->text_length())), expected);
  EXPECT_EQ(envelope->data[envelope->text_length()], '\0');
}

// The text of the first element named `name`, as an XML parser reads it.
std::string element_text(xmlDoc* doc, const char* name) {
  std::vector<xmlNode*> pending{xmlDocGetRootElement(doc)};
  while (!pending.empty()) {
    xmlNode* node = pending.back();
    pending.pop_back();
    if (node->type != XML_ELEMENT_NODE) continue;
    if (std::string_view(reinterpret_cast<const char*>(node->name)) == name) {
      std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(node), xmlFree);
      return reinterpret_cast<const char*>(text.get());
    }
    for (xmlNode* child = node->last; child != nullptr; child = child->prev) {
      pending.push_back(child);
    }
  }
  ADD_FAILURE() << "no element " << name;
  return {};
}

struct EnvelopeValueCase {
  std::string written;  // as the user gave it
  std::string read;     // as the service reads it
};
const EnvelopeValueCase ENVELOPE_VALUE_CASES[] = {
    {"R&D", "R&D"},
    {"p<w>d&\"'", "p<w>d&\"'"},
    {"</AuthenticationKey><x>", "</AuthenticationKey><x>"},
    {"already &amp; &lt;escaped&gt; &#38;&#x26;", "already & <escaped> &&"},
    {"&nbsp;&#0;&", "&nbsp;&#0;&"},
};

class ImportEnvelopeValue : public testing::TestWithParam<EnvelopeValueCase> {};

TEST_P(ImportEnvelopeValue, StayWellFormedAndAreCarriedEverywhere) {
  const EnvelopeValueCase& c = GetParam();
  ByteBufferPtr file = text_buffer("ABC");
  ByteBufferPtr zip = text_buffer("ZIP");
  const ImportEnvelopeValues values{c.written, c.written, c.written,  "StaffingXML", false,
                                    c.written, c.written, file.get(), c.written,     zip.get()};
  ByteBufferPtr envelope = build_import_envelope(values);
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(envelope->data, envelope->text_length(), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  ASSERT_NE(doc, nullptr) << envelope->data;
  for (const char* name :
       {"AuthenticationKey", "Title", "Comments", "ApplicationUri", "Filename", "ZipFilename"}) {
    EXPECT_EQ(element_text(doc.get(), name), c.read) << name << " of " << c.written;
  }
  EXPECT_EQ(element_text(doc.get(), "File"), "QUJD\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportEnvelopeValue, testing::ValuesIn(ENVELOPE_VALUE_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.written});
                         });

TEST(ImportEnvelope, ReportsWhereThePasswordLiesAsSent) {
  ByteBufferPtr file = text_buffer("");
  ImportEnvelopeValues values;
  values.authentication_key = "ab</AuthenticationKey>SECRETTAIL";
  values.file_data = file.get();
  EnvelopeSpan key;
  ByteBufferPtr envelope = build_import_envelope(values, &key);
  const std::string text(envelope->data, static_cast<size_t>(envelope->text_length()));
  const std::string open = "<AuthenticationKey>";
  EXPECT_EQ(key.offset, text.find(open) + open.size());
  EXPECT_EQ(text.substr(key.offset + key.length, 34), "</AuthenticationKey>\n      <Title>");
  EXPECT_NE(text.substr(key.offset, key.length).find("SECRETTAIL"), std::string::npos);
}

TEST(ImportEnvelope, DumpMaskHidesThePasswordAndItsLength) {
  for (const std::string password : {"very-secret-password", "", "x</AuthenticationKey>leak"}) {
    const std::string envelope =
        "<a>\n<AuthenticationKey>" + password + "</AuthenticationKey>\n<b>x</b>";
    EXPECT_EQ(mask_authentication_key(envelope.c_str(), password.size()),
              "<a>\n<AuthenticationKey>********</AuthenticationKey>\n<b>x</b>")
        << password;
  }
}

}  // namespace
