/*
 * Checks the text helpers: searching and comparing without regard to case, replacing, cutting out
 * text between markers, XML escaping and Base64 in both directions. Most tests walk through tables
 * of inputs and expected results, some of them as parameterized suites that give each row a test
 * of its own. The large Base64 inputs are compared with a reference built by a single OpenSSL
 * call, because an error at the seam between two pieces would not show in short texts.
 */
#include "base/text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "support/case_name.h"

namespace {

struct FindNocaseCase {
  const char* text;
  const char* needle;
  int position;  // -1: not found
};
// Positions count from 0: "C:\styles\" has 10 characters and "Import" 6, so ".CSLT" starts at 16.
// In "aaab" the match at 0 fails on its third character, and the search must go back to position 1
// to find "aab". An empty needle is not found, unlike with strstr.
const FindNocaseCase FIND_NOCASE_CASES[] = {
    {"C:\\styles\\Import.CSLT", ".cslt", 16},
    {"CourseExternXml", "xml", 12},
    {"DynlistsXML", "xml", 8},
    {"StaffingExcel", "xml", -1},
    {"aaab", "aab", 1},
    {"ab", "abc", -1},
    {"", "a", -1},
    {"abc", "", -1},
    {"\xc4x", "\xe4X", -1},  // bytes above 127 are not folded
    {"[", "{", -1},          // neither are the bytes next to the letters
};

class TextFindNocase : public testing::TestWithParam<FindNocaseCase> {};

TEST_P(TextFindNocase, FoldsAsciiLettersOnly) {
  const FindNocaseCase& c = GetParam();
  const char* found = text_find_nocase(c.text, c.needle);
  const int position = found == nullptr ? -1 : static_cast<int>(found - c.text);
  EXPECT_EQ(position, c.position) << c.text << " / " << c.needle;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFindNocase, testing::ValuesIn(FIND_NOCASE_CASES), [](const auto& info) {
      // GoogleTest accepts only unique names made of letters, digits and underscores, so the raw
      // texts cannot be used as names directly.
      return qdm_test::case_name(info.index, {info.param.text, "in", info.param.needle});
    });

TEST(TextDistanceNocase, CountsEditsAndSwapsOfNeighboursIgnoringCase) {
  // A swap of two neighbours counts as 1, as in "exprot", where two replacements would cost 2.
  // "imprt:employe" lacks an "o" and an "e", so it is 2 away. From "abc" to "ca" takes 3: reaching
  // 2 would mean swapping "a" and "c" after deleting the "b" that stood between them.
  const struct {
    const char* a;
    const char* b;
    size_t distance;
  } cases[] = {
      {"export", "export", 0},
      {"EXPORT", "export", 0},
      {"exprot", "export", 1},
      {"import:employe", "import:employee", 1},
      {"imprt:employe", "import:employee", 2},
      {"import:recuiting", "import:recruiting", 1},
      {"", "help", 4},
      {"help", "", 4},
      {"version", "help", 6},
      {"ab", "ba", 1},
      {"abc", "ca", 3},  // a swap is not followed by an edit between its two
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_distance_nocase(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must not depend on the order of the arguments.
    EXPECT_EQ(text_distance_nocase(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(TextReplaceAll, InsertedTextIsNotSearchedAgain) {
  // The replacement contains the needle itself. A search that started again inside the inserted
  // text would find "ab" in "xaby" over and over and never finish.
  EXPECT_EQ(text_replace_all("abab", "ab", "xaby"), "xabyxaby");
  EXPECT_EQ(text_replace_all("%f-%f", "%f", "a%fb"), "a%fb-a%fb");
  EXPECT_EQ(text_replace_all("no placeholder", "%f", "x"), "no placeholder");
  EXPECT_EQ(text_replace_all("abc", "abc", ""), "");
}

TEST(TextReplaceAll, AbsentNeedleOrReplacementGivesNoResult) {
  // A null argument gives no result, which callers can tell from a needle that does not occur:
  // that returns the text unchanged.
  EXPECT_FALSE(text_replace_all("abc", nullptr, "x").has_value());
  EXPECT_FALSE(text_replace_all("abc", "b", nullptr).has_value());
}

TEST(TextReplaceAllNocase, FindsAnyCaseAndInsertsTheReplacementUnchanged) {
  EXPECT_EQ(text_replace_all_nocase("D:\\in\\Data.CSV", ".csv", ".xml"), "D:\\in\\Data.xml");
  EXPECT_EQ(text_replace_all_nocase("a.Csv.cSV", ".csv", ".XmL"), "a.XmL.XmL");
  EXPECT_EQ(text_replace_all_nocase("data.xls", ".csv", ".xml"), "data.xls");
}

struct BetweenCase {
  const char* text;
  const char* start;
  const char* end;
  const char* expected;  // nullptr: no result
};
// The result includes the start marker but not the end marker. Without an end marker, be it absent
// from the text or passed as null, it runs to the end of the text; only a missing start marker
// gives no result.
const BetweenCase BETWEEN_CASES[] = {
    {"<r><StatusCode>200</StatusCode></r>", "StatusCode>", "</", "StatusCode>200"},
    // An end marker right after the start marker is skipped: the next one counts.
    {"<a></a><b>x</b>", "<a>", "</", "<a></a><b>x"},
    {"<a></a>", "<a>", "</", "<a></a>"},
    {"text ends with <a>", "<a>", "</", "<a>"},
    {"<a>value without end", "<a>", "</", "<a>value without end"},
    {"<a>value</a>", "<a>", nullptr, "<a>value</a>"},
    {"nothing here", "<a>", "</", nullptr},
};

class TextBetween : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetween, ResultStartsWithTheStartMarker) {
  const BetweenCase& c = GetParam();
  const auto result = text_between(c.text, c.start, c.end);
  if (c.expected == nullptr) {
    EXPECT_FALSE(result.has_value()) << c.text;
  } else {
    ASSERT_TRUE(result.has_value()) << c.text;
    EXPECT_EQ(*result, c.expected) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetween, testing::ValuesIn(BETWEEN_CASES), [](const auto& info) {
      // The null end marker is replaced before it reaches case_name, and the words "no end" tell
      // that row apart from the others.
      return qdm_test::case_name({info.param.text, info.param.end == nullptr ? "no end" : ""});
    });

TEST(TextCopyN, StopsAtTheLimitOrTheFirstZeroByte) {
  EXPECT_EQ(text_copy_n("abc", 40), "abc");
  EXPECT_EQ(text_copy_n("abcdef", 3), "abc");
  EXPECT_EQ(text_copy_n("abc", 0), "");
  // Bytes past n are never looked at: no terminator is needed there.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(text_copy_n(unterminated, 3), "xyz");
}

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters) {
  // The 9 input bytes grow to 26: "<" becomes 4 bytes, "&" 5 and each quote 6, while the other
  // five characters stay as they are.
  const std::string escaped = xml_escape("a<b & \"c\"", 9);
  EXPECT_EQ(escaped, "a&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(escaped.size(), 26u);
  // This function escapes each ampersand, even one that already starts a reference, so "&amp;"
  // becomes "&amp;amp;". xml_escape_value below keeps such references.
  EXPECT_EQ(xml_escape("'>&amp;", 7), "&apos;&gt;&amp;amp;");
  EXPECT_EQ(xml_escape("\x01\xff", 2), "\x01\xff");
  EXPECT_EQ(xml_escape("", 0), "");
}

struct EscapeValueCase {
  const char* value;
  const char* element_text;
  const char* attribute;  // nullptr: not checked
};
// Quotes and apostrophes are escaped in attributes only. The five predefined names and numeric
// references stay, but XML knows only the lowercase "x", so "&#X26;" loses its meaning as a
// reference. Among the rejected numbers, 1114112 is one above the highest code point, 0x10FFFF,
// and xD800 is a surrogate.
const EscapeValueCase ESCAPE_VALUE_CASES[] = {
    {"R&D", "R&amp;D", "R&amp;D"},
    {"a<b>c", "a&lt;b&gt;c", "a&lt;b&gt;c"},
    {"say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'"},
    {"&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
    {"&#38;&#x26;&#X26;&#xE9;&#10;", "&#38;&#x26;&amp;#X26;&#xE9;&#10;",
     "&#38;&#x26;&amp;#X26;&#xE9;&#10;"},
    // Not references, or references a document without a DTD may not hold.
    {"&nbsp; &amp &#; &#x; &#0; &#1; &#xD800; &#1114112; &#99999999999; &#12a;",
     "&amp;nbsp; &amp;amp &amp;#; &amp;#x; &amp;#0; &amp;#1; &amp;#xD800; &amp;#1114112; "
     "&amp;#99999999999; &amp;#12a;",
     nullptr},
    {"&", "&amp;", "&amp;"},
    {"x&", "x&amp;", "x&amp;"},
    {"\x01\xff\t]]>", "\x01\xff\t]]&gt;", "\x01\xff\t]]&gt;"},
    {"", "", ""},
};

class XmlEscapeValue : public testing::TestWithParam<EscapeValueCase> {};

TEST_P(XmlEscapeValue, EscapesMarkupAndKeepsReferencesThatAreAlreadyWritten) {
  const EscapeValueCase& c = GetParam();
  EXPECT_EQ(xml_escape_value(c.value, XmlValuePlace::element_text), c.element_text) << c.value;
  if (c.attribute != nullptr) {
    EXPECT_EQ(xml_escape_value(c.value, XmlValuePlace::attribute), c.attribute) << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlEscapeValue, testing::ValuesIn(ESCAPE_VALUE_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.value});
                         });

TEST(Base64Encode, UsesLinesOf64CharactersEachEndedByALineFeed) {
  // 48 bytes are 16 groups of 3 and give exactly 64 characters, so the text ends with one line
  // feed and no empty line follows. The 49th byte starts a second line and is padded to "AA==".
  const std::string bytes48(48, '\0');
  const std::string encoded48 = base64_encode(bytes48.data(), 48);
  EXPECT_EQ(encoded48, std::string(64, 'A') + "\n");

  const std::string bytes49(49, '\0');
  const std::string encoded49 = base64_encode(bytes49.data(), 49);
  EXPECT_EQ(encoded49, std::string(64, 'A') + "\nAA==\n");

  EXPECT_EQ(base64_encode("abc", 3), "YWJj\n");
  // The bits of these two bytes split into 62, 63 and 60, which covers "+" and "/", the two
  // characters that are neither letters nor digits.
  EXPECT_EQ(base64_encode("\xfb\xff", 2), "+/8=\n");
  EXPECT_EQ(base64_encode(nullptr, 0), "");
}

// Independent reference: one EVP_EncodeBlock over everything, wrapped by hand.
std::string wrapped_reference(const std::string& bytes) {
  // Every 3 bytes started take 4 characters, and EVP_EncodeBlock adds a zero byte that its return
  // value does not count: 49 bytes need 17 * 4 + 1 = 69.
  std::vector<unsigned char> flat((bytes.size() + 2) / 3 * 4 + 1);
  const int length =
      EVP_EncodeBlock(flat.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  std::string wrapped;
  for (int at = 0; at < length; at += 64) {
    wrapped.append(reinterpret_cast<const char*>(flat.data()) + at, std::min(64, length - at));
    wrapped += '\n';
  }
  return wrapped;
}

TEST(Base64Encode, LargeInputsEncodeExactlyAcrossInternalPieces) {
  // 786432 is a multiple of 48 and so fills 16384 lines exactly. The sizes lie one below it, on
  // it, one above it and past its double.
  for (const size_t size :
       {size_t{786431}, size_t{786432}, size_t{786433}, size_t{2 * 786432 + 50}}) {
    std::string bytes(size, '\0');
    // The first term alone would repeat every 256 bytes; i / 7 shifts the pattern, so pieces that
    // are swapped or read twice do not look alike.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
    const std::string expected = wrapped_reference(bytes);
    // Compared inside EXPECT_TRUE, so that a failure prints the size and not more than a megabyte
    // of text.
    EXPECT_TRUE(base64_encode(bytes.data(), static_cast<int32_t>(size)) == expected) << size;
    ByteBufferPtr buffer = buffer_create(0);
    buffer_set_text(*buffer, bytes.data(), static_cast<int32_t>(size));
    buffer_to_base64(*buffer);
    EXPECT_EQ(buffer->text_length(), static_cast<int32_t>(expected.size()));
    EXPECT_TRUE(std::string(buffer->data, expected.size()) == expected) << size;
  }
}

TEST(BufferToBase64, ReplacesTheTextAndKeepsTheTextConvention) {
  ByteBufferPtr buffer = buffer_create(10);
  buffer_set_text(*buffer, "abc", 3);
  buffer_to_base64(*buffer);
  EXPECT_EQ(std::string(buffer->data), "YWJj\n");
  // The capacity follows the new text, 5 characters and the zero byte, and not the 10 given at
  // creation. The cursor is back at the start of the data.
  EXPECT_EQ(buffer->capacity, 6);
  EXPECT_EQ(buffer->cursor, buffer->data);

  ByteBufferPtr empty = buffer_create(0);
  buffer_set_text(*empty, "", 0);
  buffer_to_base64(*empty);
  EXPECT_EQ(empty->capacity, 1);
  EXPECT_EQ(empty->data[0], '\0');
}

TEST(Base64Decode, IgnoresLineBreaksAndRejectsForeignCharacters) {
  // 200 bytes encode to 268 characters, which is four full lines and one of 12, so the three
  // variants differ at several line breaks.
  const std::string bytes(200, '\xA5');
  const std::string base64 = base64_encode(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::string crlf;
  for (char c : base64) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string one_line = base64;
  std::erase(one_line, '\n');
  EXPECT_EQ(base64_decode(base64), bytes);
  EXPECT_EQ(base64_decode(crlf), bytes);
  EXPECT_EQ(base64_decode(one_line), bytes);
  // Empty input is valid and gives an empty string, which differs from the missing result below.
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("QUJD!"), std::nullopt);
  // A single character after a full group of four holds just 6 bits, too few for a byte, so the
  // text is refused as a whole instead of dropping the rest.
  EXPECT_EQ(base64_decode("QUJDR"), std::nullopt);
}

}  // namespace
