/*
 * Checks the conversion of CSV text to the import XML, done in memory by convert_csv_to_xml and
 * piece by piece by CsvXmlStream. Tables of cases feed parameterised tests that compare the text
 * returned by convert with XML put together by record and document, so converter and helpers must
 * agree byte for byte. Failing input goes through conversion_failure, which hands back how the run
 * ended. The stream tests take convert's result as their reference: they show that both ways
 * agree, while the in-memory tests show what the XML must be.
 */
#include "convert/csv_to_xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

// The category name is fixed here, so document fits only conversions whose word and type map to
// Course-Import, such as convert's defaults.
const char* const XML_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Import xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<Category Name=\"Course-Import\">\n";
const char* const XML_TAIL = "</Category>\n</Import>\n";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Names and values go in as given, without escaping, so a case has to pass an expected ampersand
// already written as its reference. An escape the converter leaves out or makes twice then shows
// as a difference.
std::string record(const Fields& fields) {
  std::string xml = "<Record>\n";
  for (const auto& [name, value] : fields) {
    xml += "<Field FieldName=\"" + name + "\"><String>" + value + "</String></Field>\n";
  }
  return xml + "</Record>\n";
}

std::string document(const std::string& records) { return XML_HEAD + records + XML_TAIL; }

// "v7", "H12": appended rather than written "v" + std::to_string(n), which GCC
// 12's optimizer flags with a false -Wrestrict warning.
std::string numbered(const char* prefix, size_t number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}

// Converts `csv` as an employee "courses-csv" import and returns the XML,
// checking that the buffer is left in the text convention.
std::string convert(const std::string& csv, char delimiter = 0,
                    const char* category_word = "employee", const char* type_name = "courses-csv") {
  // The buffer is input and output in one: the conversion replaces the CSV with the XML. The
  // length comes from csv.size(), so 0 bytes inside the text reach the converter instead of ending
  // it.
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, csv.data(), static_cast<int32_t>(csv.size()));
  convert_csv_to_xml(*buffer, category_word, type_name, delimiter);
  const int32_t length = buffer->text_length();
  EXPECT_EQ(buffer->data[length], '\0');
  return std::string(buffer->data, static_cast<size_t>(length));
}

// The converted text is dropped, only the run's end counts. If the conversion succeeds against
// expectation, the caller's checks of status and message fail.
RunEnd conversion_failure(const std::string& csv, char delimiter = 0,
                          const char* category_word = "employee",
                          const char* type_name = "courses-csv") {
  return qdm_test::run_end_of([&] { convert(csv, delimiter, category_word, type_name); });
}

// Each row is value, field name and key. The keys 1, 1, 2 give two records, the first with two
// fields. The expected XML is spelled out here instead of built with record, which pins the layout
// the helpers produce as well.
TEST(CsvToXml, TripletLayoutDropsTheFirstRowAndGroupsConsecutiveKeys) {
  const std::string xml = convert(
      "Value;Field;Key\n"
      "Anna;FirstName;1\n"
      "Meier;LastName;1\n"
      "Paul;FirstName;2\n");
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Import xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<Category Name=\"Course-Import\">\n"
            "<Record>\n"
            "<Field FieldName=\"FirstName\"><String>Anna</String></Field>\n"
            "<Field FieldName=\"LastName\"><String>Meier</String></Field>\n"
            "</Record>\n"
            "<Record>\n"
            "<Field FieldName=\"FirstName\"><String>Paul</String></Field>\n"
            "</Record>\n"
            "</Category>\n"
            "</Import>\n");
}

struct KeyCase {
  std::vector<std::string> keys;
  // The number of consecutive rows in each expected record. The sizes must add up to the number of
  // keys, because the test draws its expected values by a running row number.
  std::vector<size_t> record_sizes;
};
// Blanks and a sign may lead a key, digits are read up to the first other character, and text
// without a number counts as 0. So 7, 007 and 7a are one key, and A, B, x1 and the empty key are
// all 0. In the third case key 1 returns after 2 and opens a new record, since only neighbouring
// rows are grouped. A blank between sign and digits stops the reading, which makes "- 12" a 0.
const KeyCase KEY_CASES[] = {
    {{"7", "007", "7a"}, {3}},
    {{"A", "B", "x1", ""}, {4}},
    {{"1", "2", "1"}, {1, 1, 1}},
    {{"\" \t+12\"", "12"}, {2}},
    {{"12", "- 12"}, {1, 1}},
    {{"-1", "4294967295", "4294967296", "99999999999999999999999", "-4294967296"}, {5}},
    {{"4294967294", "4294967295"}, {1, 1}},
    {{"-4294967295", "1"}, {2}},
    {{"5", "-5"}, {1, 1}},
};

class CsvTripletKeys : public testing::TestWithParam<KeyCase> {};

// Numbers too large for 32 bits become 4294967295, and negative ones wrap around: -1 is
// 4294967295, -4294967295 is 1 and -5 is 4294967291. -4294967296 is out of range before its sign
// is applied, so it ends at 4294967295 too. Where unsigned long has 64 bits, strtoul alone would
// keep 4294967295 and 4294967296 apart.
TEST_P(CsvTripletKeys, AreComparedAsStrtoulStyle32BitNumbers) {
  const KeyCase& c = GetParam();
  std::string csv = "v;f;k\n";
  // The rows share the field name F but have values of their own, v0, v1 and so on, so a row that
  // is lost, doubled or put into the wrong record changes the XML.
  for (size_t i = 0; i < c.keys.size(); ++i) csv += numbered("v", i) + ";F;" + c.keys[i] + "\n";
  std::string expected;
  size_t row = 0;
  for (size_t size : c.record_sizes) {
    Fields fields;
    // row runs on across the records: sizes 1 and 2 would give v0 to the first and v1 and v2 to
    // the second.
    for (size_t i = 0; i < size; ++i, ++row) fields.emplace_back("F", numbered("v", row));
    expected += record(fields);
  }
  EXPECT_EQ(convert(csv), document(expected)) << csv;
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvTripletKeys, testing::ValuesIn(KEY_CASES), [](const auto& info) {
  std::string keys;
  for (const std::string& key : info.param.keys) keys += key + " ";
  return qdm_test::case_name(info.index, {keys});
});

TEST(CsvToXml, HeaderLayoutNamesFieldsByTheFirstRow) {
  EXPECT_EQ(
      convert("Id,Name,Mail,Phone\n1,Anna,a@x.org,123\n2,Bob,b@x.org,456\n"),
      document(record({{"Id", "1"}, {"Name", "Anna"}, {"Mail", "a@x.org"}, {"Phone", "123"}}) +
               record({{"Id", "2"}, {"Name", "Bob"}, {"Mail", "b@x.org"}, {"Phone", "456"}})));
}

struct ColumnCountCase {
  const char* name;
  const char* csv;
  // The whole of stderr, so a case also states which rows must be passed over in silence.
  const char* warnings;
  std::string records;
};
const ColumnCountCase COLUMN_COUNT_CASES[] = {
    {"triplet", "V;F;K\nx;y;z;w\nsolo\nAnna;FirstName;1\n",
     "WARNING: Line 2: Invalid number of columns: 4 vs 3\n", record({{"FirstName", "Anna"}})},
    {"header", "Id;Name;Mail;Phone\n1;2;3\nsolo\n5;6;7;8\n",
     "WARNING: Line 2: Invalid number of columns: 3 vs 4\n",
     record({{"Id", "5"}, {"Name", "6"}, {"Mail", "7"}, {"Phone", "8"}})},
    // Skipped rows between written ones take back only their own fields.
    {"header_between_records", "Id;Name\n1;<2>\n3;4;5\nsolo\n6\n7;8\n",
     "WARNING: Line 3: Invalid number of columns: 3 vs 2\n",
     record({{"Id", "1"}, {"Name", "&lt;2&gt;"}}) + record({{"Id", "7"}, {"Name", "8"}})},
    // Empty lines deliver no row; a quoted value over two lines is one row.
    {"empty_and_quoted_lines", "a;b\n\n\"x\ny\";z;w\n\n1;2;3\n3;4\n",
     "WARNING: Line 2: Invalid number of columns: 3 vs 2\n"
     "WARNING: Line 3: Invalid number of columns: 3 vs 2\n",
     record({{"a", "3"}, {"b", "4"}})},
};

class CsvWrongColumnCounts : public testing::TestWithParam<ColumnCountCase> {};

// The number in a warning counts delivered rows, not lines of text. In empty_and_quoted_lines the
// header is 1, the quoted value over two lines belongs to row 2, and 1;2;3 is row 3 although it
// stands on the sixth line of the text.
TEST_P(CsvWrongColumnCounts, AreReportedAndTheRowsSkipped) {
  const ColumnCountCase& c = GetParam();
  testing::internal::CaptureStderr();
  const std::string xml = convert(c.csv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.csv;
  EXPECT_EQ(xml, document(c.records)) << c.csv;
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvWrongColumnCounts, testing::ValuesIn(COLUMN_COUNT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct DelimiterCase {
  std::string csv;
  // 0 asks the converter to guess. Another character is used as given, even where a semicolon
  // stands in the text.
  char delimiter;
  std::string records;
};
// In the second case the first row takes 9 bytes with its line end and the letters bring that to
// 38, so the comma is byte 39, b byte 40 and the semicolon byte 41. One letter fewer would bring
// the semicolon into view and change the delimiter. The last two cases show that a given delimiter
// need not occur: both give XML without records.
const DelimiterCase DELIMITER_CASES[] = {
    // A semicolon anywhere in the first 40 bytes wins over an earlier comma.
    {"Name,City;Zip\na,b;c\n", 0, record({{"Name,City", "a,b"}, {"Zip", "c"}})},
    // The 41st byte is no longer looked at.
    {"Name,Zip\n" + std::string(29, 'a') + ",b;c\n", 0,
     record({{"Name", std::string(29, 'a')}, {"Zip", "b;c"}})},
    {"Name\tCity;Zip\na\tb;c\n", '\t', record({{"Name", "a"}, {"City;Zip", "b;c"}})},
    {"", ';', ""},
    {"only\nx\n", ';', ""},
};

class CsvDelimiter : public testing::TestWithParam<DelimiterCase> {};

TEST_P(CsvDelimiter, IsGivenOrGuessedFromTheFirst40Bytes) {
  EXPECT_EQ(convert(GetParam().csv, GetParam().delimiter), document(GetParam().records))
      << GetParam().csv;
}

// A delimiter as a word of a test name.
std::string delimiter_name(char delimiter) {
  switch (delimiter) {
    case 0: return "guessed";
    case ';': return "semicolon";
    case ',': return "comma";
    case '\t': return "tab";
    default: return "other";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvDelimiter, testing::ValuesIn(DELIMITER_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index,
                                                      {info.param.csv.substr(0, 16),
                                                       delimiter_name(info.param.delimiter)});
                         });

class CsvMissingDelimiter : public testing::TestWithParam<const char*> {};

TEST_P(CsvMissingDelimiter, EndsTheRun) {
  // Guessing knows only semicolon and comma. A tab-separated file fails here although a tab passed
  // explicitly works, and an empty file fails although it converts when the delimiter is given.
  const RunEnd end = conversion_failure(GetParam());
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Unable to determine delimiter (comma and semicolon are supported)");
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvMissingDelimiter,
                         testing::Values("", "single column\nvalue\n", "a\tb\nc\td\n"),
                         [](const auto& info) { return qdm_test::case_name({info.param}); });

TEST(CsvToXml, FirstRowAloneGivesNoRecord) {
  // The header layout uses its first row up as names and the triplet layout drops it, so neither
  // has data left, with or without a line end.
  EXPECT_EQ(convert("Id;Name\n"), document(""));
  EXPECT_EQ(convert("Value;Field;Key"), document(""));
}

struct TrimCase {
  std::string csv;
  std::string value;
};
// Unquoted values lose trailing blanks. Inside quotes trailing spaces are cut as well, but leading
// ones and a trailing tab stay. A doubled quote stands for one, delimiters and line feeds inside
// quotes belong to the value, and a 0 byte ends it. The last case needs its explicit length 5:
// built from the literal alone, the string would already stop at the 0 byte.
const TrimCase TRIM_CASES[] = {
    {"\"Smith\"", "Smith"},     {"abc   ", "abc"},
    {"\"Bern  \"", "Bern"},     {"\"  Bern\"", "  Bern"},
    {"\"tab\t\"", "tab\t"},     {"\"say \"\"hi\"\"\"\r\n", "say &quot;hi&quot;"},
    {"\"a;b\nc\"\n", "a;b\nc"}, {std::string("ab\0cd", 5), "ab"},
};

class CsvTrimming : public testing::TestWithParam<TrimCase> {};

TEST_P(CsvTrimming, QuotedAndTrailingBlankValuesAreTrimmedByLibcsvRules) {
  // The tested value is the last field of the file. Cases without a line end of their own
  // therefore also show that an unfinished last row is written.
  EXPECT_EQ(convert("Name;Other\r\nx;" + GetParam().csv),
            document(record({{"Name", "x"}, {"Other", GetParam().value}})))
      << GetParam().csv;
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvTrimming, testing::ValuesIn(TRIM_CASES), [](const auto& info) {
  return qdm_test::case_name(info.index, {info.param.csv});
});

TEST(CsvToXml, ValuesAndFieldNamesAreEscaped) {
  EXPECT_EQ(
      convert("\"Na\"\"me<\";Note\nx<y & z;'q'>\n"),
      document(record({{"Na&quot;me&lt;", "x&lt;y &amp; z"}, {"Note", "&apos;q&apos;&gt;"}})));
  EXPECT_EQ(convert("v;f;k\na&b;F<\">;1\n"), document(record({{"F&lt;&quot;&gt;", "a&amp;b"}})));
  // Names written escaped already keep their references; values are text
  // and are escaped whole.
  EXPECT_EQ(convert("v,f,k\n&amp;,R&amp;D &#38; 'x',1\n", ','),
            document(record({{"R&amp;D &#38; 'x'", "&amp;amp;"}})));
}

// The converter's output must be a document any XML parser reads back to the
// names and values of the file.
TEST(CsvToXml, OutputParsesBackToTheNamesAndValues) {
  // The ampersand in the name R&D starts no reference, so this name has to be escaped, unlike one
  // that is written escaped already.
  const std::string xml = convert("v;f;k\n\"a<b & \"\"c\"\"\";\"R&D <\"\"x\"\"> 'y'\";1\n");
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET),
      &xmlFreeDoc);
  ASSERT_NE(doc, nullptr) << xml;
  // The XML has a line feed after the Import tag, so the root's first child is a text node, which
  // the loop passes over to reach Category. xmlFirstElementChild skips text by itself; its two
  // calls lead to Record and then to Field.
  xmlNode* field = xmlDocGetRootElement(doc.get())->children;
  while (field != nullptr && field->type != XML_ELEMENT_NODE) field = field->next;
  ASSERT_NE(field, nullptr);  // Category
  field = xmlFirstElementChild(xmlFirstElementChild(field));
  ASSERT_NE(field, nullptr);
  // xmlGetProp and xmlNodeGetContent return strings that the caller owns and must release with
  // xmlFree, so the default deleter would be wrong here.
  std::unique_ptr<xmlChar, decltype(xmlFree)> name(
      xmlGetProp(field, reinterpret_cast<const xmlChar*>("FieldName")), xmlFree);
  std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlNodeGetContent(field), xmlFree);
  EXPECT_STREQ(reinterpret_cast<const char*>(name.get()), "R&D <\"x\"> 'y'");
  EXPECT_STREQ(reinterpret_cast<const char*>(value.get()), "a<b & \"c\"");
}

TEST(CsvToXml, LongValuesAndWideRowsAreWrittenWhole) {
  const std::string long_value(5000, 'x');
  const std::string long_name(2000, 'N');
  EXPECT_EQ(convert("v;f;k\n" + long_value + ";" + long_name + ";1\n"),
            document(record({{long_name, long_value}})));

  std::string header;
  std::string row;
  Fields fields;
  for (size_t i = 0; i < 150; ++i) {
    // No separator stands before the first column: it would add an empty one and shift the names
    // against the values.
    const char* separator = i ? ";" : "";
    header.append(separator).append(numbered("H", i));
    row.append(separator).append(numbered("v", i));
    fields.emplace_back(numbered("H", i), numbered("v", i));
  }
  EXPECT_EQ(convert(header + "\n" + row + "\n" + row), document(record(fields) + record(fields)));
}

struct CategoryCase {
  const char* word;
  const char* type;
  const char* category_name;  // nullptr: no row
};
// Word and type must match a row exactly, so the capital in Courses-csv is enough for a miss.
// Types may share a category, as courses-xml and convert's default courses-csv do.
const CategoryCase CATEGORY_CASES[] = {
    {"employee", "course-extern-csv", "CourseParticipation-Import"},
    {"employee", "courses-xml", "Course-Import"},
    {"recruiting", "application-csv", "Bewerbungen/Personen-Import"},
    {"recruiting", "users-without-historization-xml", "User-Import"},
    {"employee", "courses-excel", nullptr},
    {"employee", "Courses-csv", nullptr},
    {"recruiting", "staffing-csv", nullptr},
    {"employee", "users-withouthistorization-csv", nullptr},
};

class CsvCategoryName : public testing::TestWithParam<CategoryCase> {};

TEST_P(CsvCategoryName, ComesFromTheTableRowOfWordAndType) {
  const CategoryCase& c = GetParam();
  const char* name = csv_category_name(c.word, c.type);
  if (c.category_name == nullptr) {
    EXPECT_EQ(name, nullptr) << c.type;
  } else {
    EXPECT_STREQ(name, c.category_name) << c.type;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvCategoryName, testing::ValuesIn(CATEGORY_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name({info.param.word, info.param.type});
                         });

TEST(CsvToXml, CategoryTableHas36RowsAndItsNameIsWrittenIntoTheXml) {
  // A row added to the category table or taken from it has to be followed here.
  EXPECT_EQ(CSV_CATEGORY_TABLE_SIZE, 36u);
  const std::string xml = convert("a;b\n1;2\n", 0, "recruiting", "application-csv");
  // The searched text runs on into the first Record, which shows that records follow directly on
  // the category's start tag.
  EXPECT_NE(xml.find("<Category Name=\"Bewerbungen/Personen-Import\">\n<Record>\n"),
            std::string::npos);
}

TEST(CsvToXml, UnknownTypeEndsTheRunAndLeavesTheBufferAlone) {
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, "a;b\n", 4);
  // The converter is called directly because convert keeps its buffer to itself. For the text to
  // survive, the type must be looked up before the buffer is changed.
  const RunEnd end =
      qdm_test::run_end_of([&] { convert_csv_to_xml(*buffer, "employee", "courses-excel", 0); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Invalid type specified: employee:courses-excel");
  EXPECT_EQ(std::string(buffer->data, 4), "a;b\n");
}

}  // namespace

namespace {

// A file large enough to be converted in two parts, with what its XML and its
// warnings must be: every kind of row (escapes, a lone value, wrong column
// counts, empty lines, CRLF endings) turns up on both sides of the middle.
struct LargeCsv {
  std::string csv;
  std::string records;
  std::string warnings;
};

// Rows are added until the size is reached, so the last one may go beyond it. The content depends
// on the row number alone, and the expected XML and warnings grow along with the text.
LargeCsv large_csv(size_t minimum_size) {
  LargeCsv file;
  // Four columns: three would make the triplet layout.
  file.csv = "Id;Name;Note;Team\n";
  uint32_t line = 1;
  for (uint32_t row = 0; file.csv.size() < minimum_size; ++row) {
    const std::string id = std::to_string(row);
    std::string text;
    switch (row % 7) {
      case 1: text = "solo\n"; break;
      case 2:
        if (row % 5 == 0) {
          text = id + ";too;many;values;here\n";
          file.warnings += "WARNING: Line ";
          file.warnings += std::to_string(line + 1);
          file.warnings += ": Invalid number of columns: 5 vs 4\n";
        } else {
          text = "\n";
        }
        break;
      case 3: {
        text = id + ";A&B <" + id + ">;x;t\r\n";
        std::string name = "A&amp;B &lt;";
        name.append(id).append("&gt;");
        file.records += record({{"Id", id}, {"Name", name}, {"Note", "x"}, {"Team", "t"}});
        break;
      }
      default:
        // The blanks after note stand in the CSV only. An unquoted value loses them, so the
        // expected record has none.
        text = id + ";Name " + id + ";note   ;T\n";
        file.records +=
            record({{"Id", id}, {"Name", "Name " + id}, {"Note", "note"}, {"Team", "T"}});
    }
    // Empty lines deliver no row, while solo rows count although they bring neither record nor
    // warning.
    if (text != "\n") ++line;
    file.csv += text;
  }
  return file;
}

std::string buffer_text(const ByteBuffer& buffer) {
  const int64_t length = buffer.text_length();
  EXPECT_EQ(buffer.data[length], '\0');
  return std::string(buffer.data, static_cast<size_t>(length));
}

// The XML left in two pieces: the buffer's text and the rest's, both in the
// text convention.
std::pair<std::string, std::string> convert_apart(const std::string& csv) {
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, csv.data(), static_cast<int64_t>(csv.size()));
  ByteBufferPtr rest;
  // With &rest the conversion may leave its second part in a buffer of its own. If there is none,
  // rest stays null and an empty string stands for it below.
  convert_csv_to_xml(*buffer, "employee", "courses-csv", 0, &rest);
  return {buffer_text(*buffer), rest ? buffer_text(*rest) : std::string()};
}

TEST(CsvToXml, ALargeFileConvertedInTwoPartsGivesTheXmlAndWarningsOfOnePart) {
  const LargeCsv file = large_csv(6 << 20);
  const std::string expected = document(file.records);
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "left in two pieces" : "joined");
    testing::internal::CaptureStderr();
    std::string xml;
    if (apart) {
      const auto [first, rest] = convert_apart(file.csv);
      // Both pieces must exceed a third of the XML, which shows that the file was really split and
      // not near one end. A conversion in one part would otherwise pass.
      EXPECT_GT(first.size(), expected.size() / 3);
      EXPECT_GT(rest.size(), expected.size() / 3);
      xml = first + rest;
    } else {
      xml = convert(file.csv);
    }
    const std::string warnings = testing::internal::GetCapturedStderr();
    size_t at = 0;
    while (at < xml.size() && at < expected.size() && xml[at] == expected[at]) ++at;
    // EXPECT_EQ would print both texts, megabytes long, on a mismatch. at never exceeds the size
    // of xml, so substr cannot throw even if xml is only the beginning of expected.
    EXPECT_TRUE(xml == expected) << "the XML differs from the rows' XML at byte " << at << ": "
                                 << xml.substr(at, 200);
    // Line numbers must run on over the split: warnings from the second part count from the start
    // of the file and follow those of the first.
    EXPECT_EQ(warnings, file.warnings);
  }
}

TEST(CsvToXml, ASmallFileLeavesNoRest) {
  const auto [xml, rest] = convert_apart("Id;Name\n1;Ann\n");
  EXPECT_EQ(xml, document(record({{"Id", "1"}, {"Name", "Ann"}})));
  EXPECT_EQ(rest, "");
}

}  // namespace

namespace {

// Files that the stream converts as convert_csv_to_xml converts them in
// memory: both layouts, skipped rows and their warnings, quoted line feeds,
// 0 bytes, and a large file counted in two parts.
struct StreamCase {
  const char* name;
  std::string csv;
  char delimiter;
};

std::string zeros_and_quotes() {
  using namespace std::string_literals;
  // The s suffix keeps the full length; a string made from the plain literal would end at the
  // first 0 byte.
  return "Id;Name\n1;A\0B\n2;\"two\nlines\"\n\0;x;y\n"s;
}

// Quoted values with line feeds and delimiters in them, and a 0 byte far
// into the file: one part, many blocks in both passes, values that span the
// blocks' edges.
std::string quoted_csv(size_t minimum_size) {
  std::string csv = "Id;Name;Note;Team\n";
  for (uint32_t row = 0; csv.size() < minimum_size; ++row) {
    const std::string id = std::to_string(row);
    // Row 0 and each eleventh row after it end in x;y and so have five columns instead of four,
    // which brings warnings into the comparison.
    csv += id + ";\"N;" + id + "\nsecond line\";note " + id + ";" + (row % 11 == 0 ? "x;y" : "T") +
           "\n";
  }
  // Offset 3 is the o of "second", so the 0 byte falls inside a quoted value. The word stands in
  // every row, so the search from two thirds onwards finds one.
  csv[csv.find("second", csv.size() * 2 / 3) + 3] = '\0';
  return csv;
}

const StreamCase STREAM_CASES[] = {
    {"header", "Id;Name\n1;Ann\n2;Bob\n", 0},
    {"triplet", "Ann;Name;1\nBoss;Role;1\nBob;Name;2\n", 0},
    {"wrong_counts", "A,B\n1,2,3\n4\n5,6\n", ','},
    {"zeros_and_quotes", zeros_and_quotes(), 0},
    {"empty_after_marks", "", ';'},
    {"large", large_csv(6 << 20).csv, 0},
    {"large_quoted", quoted_csv(3 << 20), 0},
};

class CsvXmlStreamCases : public testing::TestWithParam<StreamCase> {
 protected:
  // The whole XML in pieces of `piece` bytes.
  static std::string read_all(CsvXmlStream& stream, size_t piece) {
    std::string xml;
    std::string buffer(piece, '\0');
    for (;;) {
      const size_t count = stream.read(buffer.data(), piece);
      xml.append(buffer.data(), count);
      // A short count marks the end. If the XML is an exact multiple of piece, one more read gives
      // 0 bytes and ends the loop.
      if (count < piece) return xml;
    }
  }
  std::unique_ptr<FileReader> reader_of(const std::string& csv) {
    // Three mark bytes go in front of the text. The stream is opened with offset 3 to start behind
    // them, while convert gets the text without them.
    path_ = dir_.write("in.csv", "\xEF\xBB\xBF" + csv);
    return std::make_unique<FileReader>(path_.c_str());
  }

  qdm_test::TempDir dir_;
  std::string path_;
};

TEST_P(CsvXmlStreamCases, GivesTheXmlOfTheConversionInMemoryAgainAndAgain) {
  const StreamCase& c = GetParam();
  testing::internal::CaptureStderr();
  const std::string expected = convert(c.csv, c.delimiter);
  // GoogleTest allows one capture of stderr at a time, so this one must be fetched before the next
  // begins.
  const std::string expected_warnings = testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  // The constructor already goes through the whole file to count the XML, so the warnings are out
  // and the length is known before the first read.
  CsvXmlStream stream(reader_of(c.csv), 3, "employee", "courses-csv", c.delimiter);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_warnings);
  EXPECT_EQ(stream.length(), static_cast<int64_t>(expected.size()));
  // Pieces that end inside rows and inside the markup, then one larger than
  // the XML; the second pass prints no warnings again.
  testing::internal::CaptureStderr();
  for (const size_t piece : {size_t{7}, size_t{65537}, expected.size() + 1}) {
    stream.rewind();
    EXPECT_TRUE(read_all(stream, piece) == expected) << "in pieces of " << piece;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvXmlStreamCases, testing::ValuesIn(STREAM_CASES),
                         [](const auto& info) { return qdm_test::case_name({info.param.name}); });

// The request carries the counted length: a file that gives another XML when
// it is read again ends the run instead of sending a request that lies.
struct ChangedFileCase {
  const char* name;
  const char* replacement;  // of the same size as "Id;Name\n1;Ann\n2;Bob\n"
};
// In longer_xml the ampersand's reference makes A&B 7 bytes where Ann took 3, and Bo is one
// shorter than Bob, so the XML grows by 3. In shorter_xml the last row has three columns under a
// header of two and its record falls away.
const ChangedFileCase CHANGED_FILE_CASES[] = {
    {"longer_xml", "Id;Name\n1;A&B\n2;Bo\n"},
    {"shorter_xml", "Id;Name\n1;Ann\n2;B;x\n"},
};

class CsvXmlStreamChangedFile : public testing::TestWithParam<ChangedFileCase> {};

TEST_P(CsvXmlStreamChangedFile, EndsTheRunWhileTheXmlIsMadeAgain) {
  const qdm_test::TempDir dir;
  const std::string path = dir.write("in.csv", "Id;Name\n1;Ann\n2;Bob\n");
  CsvXmlStream stream(std::make_unique<FileReader>(path.c_str()), 0, "employee", "courses-csv", 0);
  // The change must come after the constructor has counted the length and before the first read.
  qdm_test::write_file(path, GetParam().replacement);
  std::string buffer(static_cast<size_t>(stream.length()) + 16, '\0');
  testing::internal::CaptureStderr();
  const RunEnd end = qdm_test::run_end_of([&] {
    // If the stream gave out the changed XML to its end, a short read would finish this loop
    // normally and the status check below would fail.
    while (stream.read(buffer.data(), 5) == 5) {
    }
  });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Unable to read file " + path + ": File changed while it was read");
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvXmlStreamChangedFile, testing::ValuesIn(CHANGED_FILE_CASES),
                         [](const auto& info) { return qdm_test::case_name({info.param.name}); });

}  // namespace
