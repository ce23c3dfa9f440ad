/*
 * Exercises the character set code on raw bytes: stripping marks, choosing a byte order from them,
 * converting whole buffers and streams, rewriting XML declarations and listing the known sets. The
 * conversion table is run twice, so the streamed and the whole-buffer route must produce the same
 * bytes. A converter is opened first and then handed to the conversion, which closes it. A
 * conversion that fails ends the run, so those tests read the status and message of that end.
 */
#include "convert/charset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "convert/platform_iconv.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::text_buffer;
using qdm_test::text_of;

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Notices are compared byte for byte and in order, so a case with several marks joins them in the
// order in which the marks are tested.
const char* const UTF8_NOTICE = "=== Info: Stripping bom marker: UTF-8\n";
const char* const BE_NOTICE = "=== Info: Stripping bom marker: UTF-16 (BE)\n";
const char* const LE_NOTICE = "=== Info: Stripping bom marker: UTF-16 (LE)\n";

struct StripCase {
  std::string input;
  std::string expected;
  std::string notices;
};
// The marks are tested in turn: UTF-8, big-endian, little-endian. For EF BB BF FE FF "x" the first
// test removes three bytes and the second two, which leaves "x" and two notices. The row with zero
// bytes passes its length, since a plain literal would end at the first zero; only FF FE is taken
// from it.
const StripCase STRIP_CASES[] = {
    {"\xEF\xBB\xBF\xFE\xFFx", "x", std::string(UTF8_NOTICE) + BE_NOTICE},
    {"\xEF\xBB\xBF\xFE\xFF\xFF\xFEx", "x", std::string(UTF8_NOTICE) + BE_NOTICE + LE_NOTICE},
    {std::string("\xFF\xFE\0\0<", 5), std::string("\0\0<", 3), LE_NOTICE},
    // Little-endian is tested last, so a big-endian mark behind it stays.
    {"\xFF\xFE\xFE\xFFx", "\xFE\xFFx", LE_NOTICE},
    {"\xEF\xBB\xBF", "", UTF8_NOTICE},
    {"", "", ""},
    {"\xEF\xBB", "\xEF\xBB", ""},
    {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF", ""},
};

// Names a case by the bytes it starts with, in hex.
std::string bytes_name(size_t index, const std::string& bytes) {
  std::string hex;
  char digits[3];
  // At most eight bytes go into the name. An empty input gives no digits, and the index still
  // tells the case apart.
  for (const char byte : bytes.substr(0, 8)) {
    // Without the cast a negative char such as EF would be widened to FFFFFFEF, and the three-byte
    // buffer would keep just "FF" of it.
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return qdm_test::case_name(index, {hex});
}

class StripBomMarks : public testing::TestWithParam<StripCase> {};

TEST_P(StripBomMarks, AreRemovedInTestOrderWithOneNoticeEach) {
  const StripCase& c = GetParam();
  ByteBufferPtr buffer = text_buffer(c.input);
  testing::internal::CaptureStderr();
  strip_bom(*buffer);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notices);
  EXPECT_EQ(text_of(*buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripBomMarks, testing::ValuesIn(STRIP_CASES),
                         [](const auto& info) { return bytes_name(info.index, info.param.input); });

struct OrderCase {
  std::string input;
  ByteOrder order;
};
// Literals are split before "A" because a hex escape takes in all hex digits that follow it, so
// the letter would become part of the number. With both UTF-16 marks present, the little-endian
// one is stripped last and decides. A UTF-8 mark says nothing about byte order.
const OrderCase ORDER_CASES[] = {
    {"\xFE\xFF\0A", ByteOrder::big_endian},
    {"\xEF\xBB\xBF\xFE\xFF\0A", ByteOrder::big_endian},
    {"\xFF\xFE"
     "A",
     ByteOrder::little_endian},
    {"\xFE\xFF\xFF\xFE"
     "A",
     ByteOrder::little_endian},
    {"\xEF\xBB\xBF"
     "A",
     ByteOrder::unmarked},
    {"A", ByteOrder::unmarked},
};

class StripBomOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(StripBomOrder, IsTheByteOrderOfTheLastUtf16Mark) {
  const OrderCase& c = GetParam();
  ByteBufferPtr buffer = text_buffer(c.input);
  // Captured to keep the notices out of the test output; their text is checked by the strip cases.
  testing::internal::CaptureStderr();
  EXPECT_EQ(strip_bom(*buffer), c.order) << c.input;
  testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Cases, StripBomOrder, testing::ValuesIn(ORDER_CASES),
                         [](const auto& info) { return bytes_name(info.index, info.param.input); });

// After the mark is stripped, a source named without a byte order is read in
// the order the mark gave; a name with its own order is left to the user.
struct MarkedOrderCase {
  const char* from;
  ByteOrder order;
  std::string input;  // "A" and "\xC4" in the form and order named
};
// The inputs carry no mark, as after stripping: U+0041 and U+00C4 are 00 41 00 C4 in big-endian
// two-byte units and 41 00 C4 00 in little-endian ones. The names vary in case because the match
// must not depend on it.
const MarkedOrderCase MARKED_ORDER_CASES[] = {
    {"UTF-16", ByteOrder::big_endian, std::string("\0A\0\xC4", 4)},
    {"utf-16", ByteOrder::little_endian, std::string("A\0\xC4\0", 4)},
    {"UCS-2", ByteOrder::big_endian, std::string("\0A\0\xC4", 4)},
    {"Ucs-2", ByteOrder::little_endian, std::string("A\0\xC4\0", 4)},
    {"UNICODE", ByteOrder::big_endian, std::string("\0A\0\xC4", 4)},
    {"unicode", ByteOrder::little_endian, std::string("A\0\xC4\0", 4)},
    {"UTF-32", ByteOrder::big_endian, std::string("\0\0\0A\0\0\0\xC4", 8)},
    {"UTF-32", ByteOrder::little_endian, std::string("A\0\0\0\xC4\0\0\0", 8)},
    {"UCS-4", ByteOrder::big_endian, std::string("\0\0\0A\0\0\0\xC4", 8)},
    {"ucs-4", ByteOrder::little_endian, std::string("A\0\0\0\xC4\0\0\0", 8)},
};

class CharsetMarkedOrder : public testing::TestWithParam<MarkedOrderCase> {};

TEST_P(CharsetMarkedOrder, StrippedMarkGivesTheByteOrderOfAnUnorderedSource) {
  const MarkedOrderCase& c = GetParam();
  IconvHandle converter = charset_open_in_marked_order("UTF-8", c.from, c.order);
  ASSERT_TRUE(converter) << c.from;
  ByteBufferPtr buffer = text_buffer(c.input);
  convert_charset(*buffer, converter);
  // U+00C4 is C3 84 in UTF-8. Read in the wrong order, 00 41 would be U+4100 and give other bytes.
  EXPECT_EQ(text_of(*buffer), "A\xC3\x84") << c.from;
}

INSTANTIATE_TEST_SUITE_P(Cases, CharsetMarkedOrder, testing::ValuesIn(MARKED_ORDER_CASES),
                         [](const auto& info) {
                           const bool big = info.param.order == ByteOrder::big_endian;
                           return qdm_test::case_name({info.param.from, big ? "BE" : "LE"});
                         });

TEST(CharsetConversion, MarkedOrderIsNotAppliedWithoutAMarkOrToOtherSources) {
  // The handle comes back empty in four situations: no mark was found, the name carries its own
  // order, the set has one-byte units, or the name merely begins like a known one.
  EXPECT_FALSE(charset_open_in_marked_order("UTF-8", "UTF-16", ByteOrder::unmarked));
  EXPECT_FALSE(charset_open_in_marked_order("UTF-8", "UTF-16LE", ByteOrder::big_endian));
  EXPECT_FALSE(charset_open_in_marked_order("UTF-8", "ISO-8859-1", ByteOrder::big_endian));
  EXPECT_FALSE(charset_open_in_marked_order("UTF-8", "UTF-16X", ByteOrder::big_endian));
}

// Converts `text` from `from` to `to` and returns the result's text.
std::string convert(const std::string& text, const char* from, const char* to) {
  // The target comes before the source here, the reverse of this helper's own parameters.
  IconvHandle converter = charset_open(to, from);
  EXPECT_TRUE(converter) << from << " -> " << to;
  ByteBufferPtr buffer = text_buffer(text);
  convert_charset(*buffer, converter);
  // The conversion empties the caller's handle, so each conversion needs a newly opened one.
  EXPECT_FALSE(converter) << "the converter is closed";
  return text_of(*buffer);
}

struct ConversionCase {
  const char* from;
  const char* to;
  std::string input;
  std::string expected;
};
// These 3000 bytes become 12000 in UTF-32, at four bytes a character.
const std::string LATIN_E_ACUTE(3000, '\xE9');
// In the first row the leading "a" moves the two-byte characters to odd offsets. One of them has
// its first byte at 4095 and its second at 4096, so the first must be carried over into the next
// piece.
const ConversionCase CONVERSION_CASES[] = {
    // Two-byte characters straddle every 4096-byte piece boundary.
    {"UTF-8", "ISO-8859-1", "a" + repeat("\xC3\xA9", 5000), "a" + std::string(5000, '\xE9')},
    {"UTF-16LE", "UTF-8", std::string("h\0i\0", 4), "hi"},
    // An odd byte count leaves a unit that the terminator completes.
    {"UTF-16LE", "UTF-8", std::string("h\0i", 3), "hi"},
    {"UTF-8", "UTF-16LE", "hi", std::string("h\0i\0", 4)},
    {"UTF-8", "UTF-32BE", "A\xC3\xA9", std::string("\0\0\0A\0\0\0\xE9", 8)},
    {"UTF-32LE", "ISO-8859-1", std::string("A\0\0\0\xE9\0\0\0", 8), "A\xE9"},
    // Four times the input: more than the room reserved up front.
    {"ISO-8859-1", "UTF-32BE", LATIN_E_ACUTE, repeat(std::string("\0\0\0\xE9", 4), 3000)},
    {"UTF-8", "ISO-8859-1", "", ""},
    // A shifting target returns to its initial state before the terminator.
    {"UTF-8", "ISO-2022-JP", "\xE6\x97\xA5", "\x1B$BF|\x1B(B"},
};

class CharsetConversionTable : public testing::TestWithParam<ConversionCase> {};

TEST_P(CharsetConversionTable, ProducesTheConvertedTextAndOneTerminatorForAnyUnitWidth) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(convert(c.input, c.from, c.to), c.expected) << c.from << " -> " << c.to;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetConversionTable, testing::ValuesIn(CONVERSION_CASES), [](const auto& info) {
      // The index keeps the names unique, because some pairs of sets occur more than once, such as
      // UTF-16LE to UTF-8.
      return qdm_test::case_name(info.index, {info.param.from, "to", info.param.to});
    });

TEST(CharsetConversion, UnicodeTargetWithoutByteOrderKeepsItsMarkAndDropsTheWideTerminator) {
  // Two bytes of mark and two for each letter make six. The byte order is left to the iconv
  // implementation, so either mark passes, and converting back shows that the mark is not taken
  // for text.
  const std::string result = convert("hi", "UTF-8", "UTF-16");
  ASSERT_EQ(result.size(), 6u);
  const std::string mark = result.substr(0, 2);
  EXPECT_TRUE(mark == "\xFF\xFE" || mark == "\xFE\xFF");
  EXPECT_EQ(convert(result, "UTF-16", "UTF-8"), "hi");
}

// Returns the end of the run as a value, so that a test can compare the status and message of a
// failing conversion.
RunEnd conversion_failure(const std::string& text, const char* from, const char* to) {
  IconvHandle converter = charset_open(to, from);
  ByteBufferPtr buffer = text_buffer(text);
  SCOPED_TRACE(std::string("conversion of ") + from + " to " + to);
  return qdm_test::run_end_of([&] { convert_charset(*buffer, converter); });
}

TEST(CharsetConversion, InvalidInputEndsTheRunWithTheErrorNumber) {
  // The value of EILSEQ differs between systems, so the number is put into the message at run
  // time.
  const std::string invalid_message =
      "Unable to convert character set (" + std::to_string(EILSEQ) + ")";
  const RunEnd invalid = conversion_failure("ok \xFF\xFE then more", "UTF-8", "ISO-8859-1");
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.message, invalid_message);

  // In a later piece, with the invalid byte pair across no boundary.
  const RunEnd late = conversion_failure(std::string(9000, 'a') + "\xC3(", "UTF-8", "UTF-16LE");
  EXPECT_EQ(late.message, invalid_message);

  // The euro sign is valid UTF-8 but has no place in ISO-8859-1; the same error number is expected
  // as for broken input.
  const RunEnd unmappable = conversion_failure("\xE2\x82\xAC", "UTF-8", "ISO-8859-1");
  EXPECT_EQ(unmappable.message, invalid_message);

  // E2 82 begins a three-byte character that never ends. Only the text in front of the error
  // number is compared here.
  const RunEnd truncated = conversion_failure("abc\xE2\x82", "UTF-8", "ISO-8859-1");
  EXPECT_EQ(truncated.status, 1);
  EXPECT_EQ(truncated.message.rfind("Unable to convert character set (", 0), 0u)
      << truncated.message;
}

// The text fed in pieces of `piece` bytes; the conversion's output, or its end.
std::string convert_streamed(const std::string& text, const char* from, const char* to,
                             size_t piece) {
  IconvHandle converter = charset_open(to, from);
  std::string output;
  // The stream passes its output to this callback, which joins the portions in the order they
  // arrive.
  CharsetStream stream(converter,
                       [&](const char* bytes, size_t length) { output.append(bytes, length); });
  // std::min shortens the last piece. An empty text feeds nothing at all, so finish alone has to
  // produce the right result for it.
  for (size_t at = 0; at < text.size(); at += piece) {
    stream.feed(text.data() + at, std::min(piece, text.size() - at));
  }
  // Only here is the text known to be complete, so a unit cut short, or a target that must return
  // to its initial shift state, can be settled only now.
  stream.finish();
  EXPECT_FALSE(converter) << "the converter is closed";
  return output;
}

TEST_P(CharsetConversionTable, GivesTheSameBytesWhenTheTextArrivesInPieces) {
  const ConversionCase& c = GetParam();
  // One-byte pieces split every multi-byte character, 3 is out of step with two- and four-byte
  // units, 4097 is one more than the 4096-byte piece, and 1048576 hands over each text in a single
  // call.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{4097}, size_t{1} << 20}) {
    EXPECT_EQ(convert_streamed(c.input, c.from, c.to, piece), c.expected)
        << c.from << " -> " << c.to << " in pieces of " << piece;
  }
}

TEST(CharsetConversion, PiecesEndTheRunWithTheMessagesOfTheWholeText) {
  const struct {
    std::string text;
    const char* from;
    const char* to;
  } cases[] = {
      {"ok \xFF\xFE then more", "UTF-8", "ISO-8859-1"},
      {std::string(9000, 'a') + "\xC3(", "UTF-8", "UTF-16LE"},
      {"abc\xE2\x82", "UTF-8", "ISO-8859-1"},
  };
  for (const auto& c : cases) {
    // The whole-buffer result is the reference, so this test needs no error numbers of its own.
    const RunEnd whole = conversion_failure(c.text, c.from, c.to);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{4096}}) {
      const RunEnd pieces =
          qdm_test::run_end_of([&] { convert_streamed(c.text, c.from, c.to, piece); });
      EXPECT_EQ(pieces.status, whole.status);
      EXPECT_EQ(pieces.message, whole.message) << "in pieces of " << piece;
    }
  }
}

std::string fixed(const std::string& text, const char* charset) {
  ByteBufferPtr buffer = text_buffer(text);
  // Only declarations are rewritten. The other bytes are not converted, as the case with E9 shows.
  fix_charset(*buffer, charset);
  return text_of(*buffer);
}

const std::string LATIN_DECLARATION = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
struct FixCase {
  std::string input;
  std::string expected;
};
// A declaration is replaced as a whole, so "standalone" disappears and no newline is added. With
// none in the text, one is put in front with a newline, even if the text is empty. A declaration
// cut off before its "?>" is replaced up to the end of the text, and two in a row are both
// replaced.
const FixCase FIX_CASES[] = {
    {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>", LATIN_DECLARATION + "<a/>"},
    {"<a>\xE9</a>\n", LATIN_DECLARATION + "\n<a>\xE9</a>\n"},
    {"", LATIN_DECLARATION + "\n"},
    {"<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n<a/>",
     LATIN_DECLARATION + "\n" + LATIN_DECLARATION + "\n<a/>"},
    {"<a/>\n<?xml version=\"1.0\"", "<a/>\n" + LATIN_DECLARATION},
    {"<?xml?><?xml?>", LATIN_DECLARATION + LATIN_DECLARATION},
};

class FixCharsetDeclarations : public testing::TestWithParam<FixCase> {};

TEST_P(FixCharsetDeclarations, AreAllReplacedOrOneIsPutInFront) {
  EXPECT_EQ(fixed(GetParam().input, "ISO-8859-1"), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Cases, FixCharsetDeclarations, testing::ValuesIn(FIX_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.input});
                         });

TEST(FixCharset, LeavesWhatFollowsAnEmbeddedZeroByteUntouched) {
  // The length is 7 + 1 + 1 + 7 = 16 and must be given, since the literal holds a zero byte. The
  // declaration before the zero is replaced and the one behind it stays.
  const std::string input("<?xml?>a\0<?xml?>", 16);
  EXPECT_EQ(fixed(input, "UTF-8"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>a" + std::string("\0<?xml?>", 8));
}

// Each line of the character set list as its names.
std::vector<std::vector<std::string>> listed_charsets() {
  testing::internal::CaptureStdout();
  print_charset_list();
  // Pushes text still held in the stdio buffer into the capture before the capture is read.
  std::fflush(stdout);
  std::istringstream output(testing::internal::GetCapturedStdout());
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(output, line);) {
    // Checked on the raw line, because reading it word by word below skips any amount of white
    // space and would hide stray blanks.
    EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ' ||
                 line.find("  ") != std::string::npos)
        << "[" << line << "]";
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string word; words >> word;) lines.back().push_back(word);
  }
  return lines;
}

TEST(CharsetList, PrintsEachSetOnOneLineWithItsAliases) {
  // Maps each name to the index of its line. emplace refuses a name it already holds, so a repeat
  // is caught on the same line as well as on another one.
  std::map<std::string, size_t> line_of;
  const auto lines = listed_charsets();
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const auto& name : lines[i]) {
      EXPECT_TRUE(line_of.emplace(name, i).second) << name << " is listed twice";
      // One direction is enough, since an iconv implementation may offer a set only as a source or
      // only as a target.
      EXPECT_TRUE(charset_open("UTF-8", name.c_str()) || charset_open(name.c_str(), "UTF-8"))
          << name;
    }
  }
  // Which aliases exist is the iconv implementation's business (the C
  // library's knows "UTF8", GNU libiconv does not): a name it opens must be
  // listed, on the line of the set it opens.
  const std::vector<std::vector<std::string>> same_set = {
      {"UTF-8", "UTF8"}, {"ISO-8859-1", "LATIN1"}, {"ANSI_X3.4-1968", "US-ASCII", "ASCII"}};
  for (const auto& names : same_set) {
    // The first name of each group is the anchor and must be listed; the others are compared with
    // its line.
    ASSERT_TRUE(line_of.contains(names.front())) << names.front();
    for (const auto& name : names) {
      if (!charset_is_valid(name.c_str())) continue;
      ASSERT_TRUE(line_of.contains(name)) << name;
      EXPECT_EQ(line_of[name], line_of[names.front()]) << name;
    }
  }
  // A list with everything on one line would pass the alias checks above, and this rules it out.
  // Both names were asserted to be present, so the lookups do not insert a zero.
  EXPECT_NE(line_of["UTF-8"], line_of["ISO-8859-1"]);
}

// What converting a probe text from UTF-8 gives: the bytes, or a note that
// the conversion cannot be opened or fails.
std::string probe_conversion(const std::string& name) {
  IconvHandle converter = charset_open(name.c_str(), "UTF-8");
  if (!converter) return "(cannot open)";
  // Holds a one-, a two- and a three-byte character: "A", U+00C4 and U+20AC, six bytes in all. The
  // closing zero is left out of the count below.
  char probe[] = "A\xC3\x84\xE2\x82\xAC";
  char result[64] = {};
  char* in = probe;
  size_t in_left = sizeof probe - 1;
  char* out = result;
  size_t out_left = sizeof result;
  // The call moves out forward as it writes, so its distance from result is the length of the
  // converted text. On failure the error number goes into the note, so names that fail for
  // different reasons do not compare equal.
  if (charset_iconv(converter.get(), &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
    return "(fails: " + std::to_string(errno) + ")";
  }
  return std::string(result, static_cast<size_t>(out - result));
}

// Names on one line are one set: they convert alike on this machine, byte
// order included.
TEST(CharsetList, NamesOnOneLineConvertAlike) {
  for (const auto& names : listed_charsets()) {
    const std::string expected = probe_conversion(names.front());
    for (const auto& name : names) {
      // Failures are compared like results, so a name that cannot be opened does not match one on
      // the same line that converts.
      EXPECT_EQ(probe_conversion(name), expected) << name << " beside " << names.front();
    }
  }
}

TEST(CharsetList, HoldsEveryNameThatTheIconvProgramLists) {
  const std::string iconv_program = qdm_test::program_on_path("iconv");
  if (iconv_program.empty()) GTEST_SKIP() << "no iconv program on PATH";
  // The argument list starts with the program's own name, as argv does.
  const qdm_test::RunResult known = qdm_test::run_program(iconv_program, {"iconv", "-l"});
  ASSERT_EQ(known.status, 0) << known.err;

  std::set<std::string> listed;
  for (const auto& names : listed_charsets()) listed.insert(names.begin(), names.end());
  std::istringstream output(known.out);
  int checked = 0;
  for (std::string word; output >> word; ++checked) {
    // Names may come with a trailing comma or two slashes, depending on the iconv program. The
    // comma goes first, so that the slashes are at the end when they are looked for: "UTF-8//,"
    // becomes "UTF-8".
    if (word.ends_with(",")) word.pop_back();
    if (word.ends_with("//")) word.resize(word.size() - 2);
    EXPECT_TRUE(listed.contains(word)) << word;
  }
  // Without this check an empty listing would pass with nothing compared.
  EXPECT_GT(checked, 0);
}

}  // namespace
