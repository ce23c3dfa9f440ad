#include "convert/csv_to_xml.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/platform_memory.h"
#include "base/text.h"
#include "base/worker_thread.h"

const CsvCategory CSV_CATEGORY_TABLE[] = {
    {"employee", "course-extern-csv", "CourseParticipation-Import"},
    {"employee", "course-participation-csv", "CourseParticipation-Import"},
    {"employee", "courses-csv", "Course-Import"},
    {"employee", "dynlists-csv", "List-Import"},
    {"employee", "dynlists-withouthistorization-csv", "List-Import"},
    {"employee", "externalpersons-csv", "CourseParticipation-Import"},
    {"employee", "persons-cv-continuing-education-csv",
     "Personen-CV-Continuingeducation-Import-xml"},
    {"employee", "persons-cv-education-csv", "Personen-CV-Education-Import-xml"},
    {"employee", "persons-cv-experience-csv", "Personen-CV-Experience-Import-xml"},
    {"employee", "persons-cv-further-education-csv", "Personen-CV-Furthereducation-Import-xml"},
    {"employee", "persons-cv-language-skill-csv", "Personen-CV-LanguageSkills-Import-xml"},
    {"employee", "staffing-csv", "Personen-Stellen-Import"},
    {"employee", "staffing-withouthistorization-csv", "Personen-Stellen-Import"},
    {"recruiting", "application-csv", "Bewerbungen/Personen-Import"},
    {"recruiting", "dynlists-csv", "List-Import"},
    {"recruiting", "positions-csv", "Stellen-Import"},
    {"recruiting", "users-csv", "User-Import"},
    {"recruiting", "users-without-historization-csv", "User-Import"},
    {"employee", "course-extern-xml", "CourseParticipation-Import"},
    {"employee", "course-participation-xml", "CourseParticipation-Import"},
    {"employee", "courses-xml", "Course-Import"},
    {"employee", "dynlists-xml", "List-Import"},
    {"employee", "dynlists-withouthistorization-xml", "List-Import"},
    {"employee", "externalpersons-xml", "CourseParticipation-Import"},
    {"employee", "persons-cv-continuing-education-xml",
     "Personen-CV-Continuingeducation-Import-xml"},
    {"employee", "persons-cv-education-xml", "Personen-CV-Education-Import-xml"},
    {"employee", "persons-cv-experience-xml", "Personen-CV-Experience-Import-xml"},
    {"employee", "persons-cv-further-education-xml", "Personen-CV-Furthereducation-Import-xml"},
    {"employee", "persons-cv-language-skill-xml", "Personen-CV-LanguageSkills-Import-xml"},
    {"employee", "staffing-xml", "Personen-Stellen-Import"},
    {"employee", "staffing-withouthistorization-xml", "Personen-Stellen-Import"},
    {"recruiting", "application-xml", "Bewerbungen/Personen-Import"},
    {"recruiting", "dynlists-xml", "List-Import"},
    {"recruiting", "positions-xml", "Stellen-Import"},
    {"recruiting", "users-xml", "User-Import"},
    {"recruiting", "users-without-historization-xml", "User-Import"},
};

const size_t CSV_CATEGORY_TABLE_SIZE = sizeof CSV_CATEGORY_TABLE / sizeof CSV_CATEGORY_TABLE[0];

const char* csv_category_name(const char* category_word, const char* type_name) {
  for (const CsvCategory& row : CSV_CATEGORY_TABLE) {
    if (std::strcmp(row.category_word, category_word) == 0 &&
        std::strcmp(row.type_name, type_name) == 0) {
      return row.category_name;
    }
  }
  return nullptr;
}

namespace {

constexpr int32_t DELIMITER_GUESS_BYTES = 40;
constexpr uint32_t TRIPLET_VALUE_COUNT = 3;

struct CsvParserRelease {
  void operator()(csv_parser* parser) const {
    csv_free(parser);
    delete parser;
  }
};
using CsvParserPtr = std::unique_ptr<csv_parser, CsvParserRelease>;

enum class CsvLayout { undecided, triplet, header };

// A column count warning, kept back while an earlier part of the file is
// still being converted; `row` counts within the part.
struct ColumnWarning {
  uint32_t row;
  uint32_t count;
  uint32_t expected;
};

struct CsvConverter {
  CsvLayout layout = CsvLayout::undecided;
  uint32_t rows_seen = 0;
  // `values` keeps its strings between rows so that their storage is reused;
  // only the first `value_count` belong to the row being read.
  uint32_t value_count = 0;
  std::vector<std::string> values;
  std::vector<std::string> header_names;
  // Per column of the header layout, the markup up to the value, with the
  // column's name escaped once.
  std::vector<std::string> field_openings;
  // Where the record being written began: a row that turns out to be skipped
  // is taken back.
  int64_t record_start = 0;
  // Without a 0 byte anywhere no value needs to be searched for one.
  bool input_has_zero_bytes = true;
  bool record_open = false;
  uint32_t record_key = 0;
  // Set for the second part of a file converted in two parts at once.
  std::vector<ColumnWarning>* held_warnings = nullptr;
  ByteBuffer* output = nullptr;
  // For a file converted while it is read: the output is counted and
  // dropped between rows once it has grown to a block...
  bool counts_only = false;
  int64_t counted = 0;
  // The length of the header layout record being read, which is counted
  // without being written.
  int64_t record_length = 0;
  // ...or kept, and the bytes before this offset belong to finished rows.
  int64_t finished_rows_end = 0;
  // libcsv is C: nothing may unwind through it, so a failure inside a
  // callback waits here until csv_parse or csv_fini has returned.
  std::exception_ptr failure;
};

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base-10 reading of a 32-bit unsigned number the way strtoul reads one where
// long has 32 bits: a minus sign negates modulo 2^32, too large saturates.
uint32_t parse_record_key(std::string_view text) {
  constexpr uint64_t max_key = std::numeric_limits<uint32_t>::max();
  size_t pos = 0;
  while (pos < text.size() && is_c_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  uint64_t magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (magnitude > max_key) return static_cast<uint32_t>(max_key);
  }
  const auto key = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<uint32_t>(0u - key) : key;
}

void append_text(ByteBuffer& output, std::string_view text) {
  buffer_append(output, text.data(), static_cast<int32_t>(text.size()));
}

constexpr std::string_view FIELD_OPENING_START = "<Field FieldName=\"";
constexpr std::string_view FIELD_OPENING_END = "\"><String>";
constexpr std::string_view FIELD_CLOSING = "</String></Field>\n";

std::string field_opening(const std::string& name) {
  std::string opening(FIELD_OPENING_START);
  opening += xml_escape_value(name, XmlValuePlace::attribute);
  opening += FIELD_OPENING_END;
  return opening;
}

char* append_bytes(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// One field line, written in a single reservation: most values hold nothing
// to escape and are copied as they stand.
void append_field(ByteBuffer& output, std::string_view opening, const char* value, size_t length) {
  const size_t escaped_length = xml_escaped_length(value, length);
  char* const start = buffer_reserve(
      output, static_cast<int64_t>(opening.size() + escaped_length + FIELD_CLOSING.size()));
  char* out = append_bytes(start, opening);
  out = escaped_length == length ? append_bytes(out, {value, length})
                                 : xml_escape_into(out, value, length);
  out = append_bytes(out, FIELD_CLOSING);
  buffer_commit(output, out - start);
}

void append_field_line(ByteBuffer& output, const std::string& name, const std::string& value) {
  append_field(output, field_opening(name), value.data(), value.size());
}

void print_column_warning(const ColumnWarning& warning) {
  print_warning("Line %u: Invalid number of columns: %u vs %u", warning.row, warning.count,
                warning.expected);
}

void warn_column_count(const CsvConverter& state, uint32_t expected) {
  const ColumnWarning warning{state.rows_seen, state.value_count, expected};
  if (state.held_warnings != nullptr) {
    state.held_warnings->push_back(warning);
  } else {
    print_column_warning(warning);
  }
}

void handle_first_row(CsvConverter& state) {
  if (state.value_count == TRIPLET_VALUE_COUNT) {
    state.layout = CsvLayout::triplet;
    return;
  }
  state.layout = CsvLayout::header;
  state.header_names.assign(state.values.begin(), state.values.begin() + state.value_count);
  for (const std::string& name : state.header_names) {
    state.field_openings.push_back(field_opening(name));
  }
}

// The fields of a header layout row were written as they came (see
// write_header_field); the row is closed here, or taken back when it is
// skipped.
constexpr std::string_view RECORD_OPENING = "<Record>\n";
constexpr std::string_view RECORD_CLOSING = "</Record>\n";

void handle_header_row(CsvConverter& state) {
  const bool complete = state.value_count == state.header_names.size();
  const bool skipped = state.value_count == 1 || !complete;
  // A row without fields wrote nothing, not even the record's start.
  if (skipped && state.value_count > 0 && !state.counts_only) {
    buffer_truncate(*state.output, state.record_start);
  }
  if (state.value_count == 1) return;
  if (!complete) {
    warn_column_count(state, static_cast<uint32_t>(state.header_names.size()));
    return;
  }
  if (state.counts_only) {
    state.counted += state.record_length + static_cast<int64_t>(RECORD_CLOSING.size());
  } else {
    append_text(*state.output, RECORD_CLOSING);
  }
}

void handle_triplet_row(CsvConverter& state) {
  if (state.value_count == 1) return;
  if (state.value_count != TRIPLET_VALUE_COUNT) {
    warn_column_count(state, TRIPLET_VALUE_COUNT);
    return;
  }
  const uint32_t key = parse_record_key(state.values[2]);
  if (!state.record_open) {
    append_text(*state.output, "<Record>\n");
    state.record_open = true;
    state.record_key = key;
  } else if (key != state.record_key) {
    append_text(*state.output, "</Record>\n<Record>\n");
    state.record_key = key;
  }
  append_field_line(*state.output, state.values[1], state.values[0]);
}

// A value as the XML takes it: without trailing blanks, and up to a 0 byte.
size_t value_length(const CsvConverter& state, const char* bytes, size_t length) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  if (!state.input_has_zero_bytes) return length;
  const void* zero = std::memchr(bytes, '\0', length);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : length;
}

void store_field(CsvConverter& state, const char* bytes, size_t length) {
  if (state.value_count == state.values.size()) state.values.emplace_back();
  state.values[state.value_count].assign(bytes, value_length(state, bytes, length));
  ++state.value_count;
}

// Below the header, a value goes straight into the XML: a large file is
// nearly all such rows.
// What write_header_field would write, counted instead.
void count_header_field(CsvConverter& state, const char* bytes, size_t length) {
  if (state.value_count == 0) state.record_length = static_cast<int64_t>(RECORD_OPENING.size());
  if (state.value_count < state.field_openings.size()) {
    const size_t value = value_length(state, bytes, length);
    state.record_length +=
        static_cast<int64_t>(state.field_openings[state.value_count].size() +
                             xml_escaped_length(bytes, value) + FIELD_CLOSING.size());
  }
  ++state.value_count;
}

void write_header_field(CsvConverter& state, const char* bytes, size_t length) {
  if (state.counts_only) {
    count_header_field(state, bytes, length);
    return;
  }
  if (state.value_count == 0) {
    state.record_start = state.output->used();
    append_text(*state.output, RECORD_OPENING);
  }
  if (state.value_count < state.field_openings.size()) {
    append_field(*state.output, state.field_openings[state.value_count], bytes,
                 value_length(state, bytes, length));
  }
  ++state.value_count;
}

void handle_row(CsvConverter& state) {
  ++state.rows_seen;
  if (state.rows_seen == 1) {
    handle_first_row(state);
  } else if (state.layout == CsvLayout::triplet) {
    handle_triplet_row(state);
  } else {
    handle_header_row(state);
  }
}

void on_field(void* bytes, size_t length, void* user) {
  auto& state = *static_cast<CsvConverter*>(user);
  if (state.failure) return;
  try {
    // An empty field that comes before libcsv has allocated its field buffer
    // arrives as a null pointer.
    const char* text = bytes != nullptr ? static_cast<const char*>(bytes) : "";
    const size_t text_length = bytes != nullptr ? length : 0;
    if (state.layout == CsvLayout::header) {
      write_header_field(state, text, text_length);
    } else {
      store_field(state, text, text_length);
    }
  } catch (...) {
    state.failure = std::current_exception();
  }
}

// Output dropped between rows only: a row that turns out to be skipped is
// still in the buffer to be taken back.
constexpr int64_t COUNTED_BLOCK = 1 << 20;

void count_output(CsvConverter& state) {
  state.counted += state.output->used();
  buffer_truncate(*state.output, 0);
}

void on_row(int /*terminator*/, void* user) {
  auto& state = *static_cast<CsvConverter*>(user);
  if (state.failure) return;
  try {
    handle_row(state);
    if (state.counts_only && state.output->used() >= COUNTED_BLOCK) count_output(state);
    state.finished_rows_end = state.output->used();
  } catch (...) {
    state.failure = std::current_exception();
  }
  state.value_count = 0;
}

// `start`: the first bytes of the text, 0-terminated (or nullptr for none).
unsigned char choose_delimiter(const char* start, char delimiter) {
  if (delimiter != 0) return static_cast<unsigned char>(delimiter);
  const std::string head =
      start != nullptr ? text_copy_n(start, DELIMITER_GUESS_BYTES) : std::string();
  if (head.find(';') != std::string::npos) return ';';
  if (head.find(',') != std::string::npos) return ',';
  exit_with_error(EXIT_STATUS_USAGE,
                  "Unable to determine delimiter (comma and semicolon are supported)");
}

// Room for the XML of `length` CSV bytes: every value and name once more and
// the markup per field and per row, with the first line's length standing in
// for the names a row repeats. Erring high costs only address space: pages
// that nothing writes are never touched, and finishing the text returns them.
int64_t first_line_length(const char* text, size_t length) {
  const char* const first_newline = static_cast<const char*>(std::memchr(text, '\n', length));
  return first_newline != nullptr ? first_newline - text : static_cast<int64_t>(length);
}

int64_t estimated_xml_length(const char* text, size_t length, unsigned char delimiter,
                             int64_t first_line) {
  if (length == 0) return 0;
  const char* const end = text + length;
  int64_t rows = 1;
  int64_t delimiters = 0;
  const char* position = text;
  // Blocks of a fixed size, which the compiler turns into vector instructions.
  constexpr ptrdiff_t block = 64;
  for (; end - position >= block; position += block) {
    uint8_t block_rows = 0;
    uint8_t block_delimiters = 0;
    for (ptrdiff_t i = 0; i < block; ++i) {
      block_rows += position[i] == '\n';
      block_delimiters += static_cast<unsigned char>(position[i]) == delimiter;
    }
    rows += block_rows;
    delimiters += block_delimiters;
  }
  for (; position < end; ++position) {
    rows += *position == '\n';
    delimiters += static_cast<unsigned char>(*position) == delimiter;
  }
  constexpr int64_t field_markup = 46;   // <Field FieldName=""><String></String></Field>\n
  constexpr int64_t record_markup = 19;  // <Record>\n</Record>\n
  const int64_t fields = rows + delimiters;
  return static_cast<int64_t>(length) + fields * field_markup + rows * (record_markup + first_line);
}

CsvParserPtr open_parser(unsigned char delimiter) {
  CsvParserPtr parser(new csv_parser{});
  if (csv_init(parser.get(), 0) != 0)
    exit_with_error(EXIT_STATUS_USAGE, "Unable to initialize csv!");
  csv_set_delim(parser.get(), delimiter);
  return parser;
}

// The next bytes of the text, which may end inside a row.
void parse_piece(csv_parser& parser, const char* text, size_t length, CsvConverter& state) {
  if (csv_parse(&parser, text, length, on_field, on_row, &state) != length) {
    if (state.failure) std::rethrow_exception(state.failure);
    exit_with_error(EXIT_STATUS_USAGE, "Error while parsing file: %s",
                    csv_strerror(csv_error(&parser)));
  }
  if (state.failure) std::rethrow_exception(state.failure);
}

void finish_parser(csv_parser& parser, CsvConverter& state) {
  csv_fini(&parser, on_field, on_row, &state);
  if (state.failure) std::rethrow_exception(state.failure);
}

// Runs libcsv over the text into `state`.
void run_parser(const char* text, size_t length, unsigned char delimiter, CsvConverter& state) {
  const CsvParserPtr parser = open_parser(delimiter);
  parse_piece(*parser, text, length, state);
  finish_parser(*parser, state);
}

// Reserves the room for the XML of the text and maps it ahead, at most eight
// times the text: rows with the wrong number of columns are dropped, and then
// much of the estimate may stay unwritten.
void reserve_output(ByteBuffer& output, const char* text, size_t length, unsigned char delimiter,
                    int64_t first_line) {
  const int64_t estimate = estimated_xml_length(text, length, delimiter, first_line);
  const int64_t surely_written = std::min<int64_t>(estimate, 8 * static_cast<int64_t>(length));
  platform::prepare_for_writing(buffer_reserve(output, estimate),
                                static_cast<size_t>(surely_written));
}

// Large files are converted in two parts at once, on two threads.
constexpr size_t TWO_PART_MINIMUM = 4 << 20;

// Where the second part begins, or 0 for a conversion in one part. The parts
// must meet between rows: a line feed is one unless a quoted value holds it,
// so only files without quotes are split.
size_t second_part_start(const char* text, size_t length) {
  if (length < TWO_PART_MINIMUM || std::memchr(text, '"', length) != nullptr) return 0;
  const size_t half = length / 2;
  const void* newline = std::memchr(text + half, '\n', length - half);
  if (newline == nullptr) return 0;
  const size_t start = static_cast<size_t>(static_cast<const char*>(newline) - text) + 1;
  return start < length ? start : 0;
}

// Moves the part's XML to the end of the output, giving back the part's pages
// as they are copied so that the XML is never held twice.
void append_part(ByteBuffer& output, const ByteBuffer& part) {
  constexpr size_t piece = 8 << 20;
  const size_t total = static_cast<size_t>(part.used());
  char* const target = buffer_append_space(output, static_cast<int64_t>(total));
  for (size_t done = 0; done < total; done += piece) {
    const size_t count = std::min(piece, total - done);
    platform::prepare_for_writing(target + done, count);
    std::memcpy(target + done, part.data + done, count);
    platform::release_pages(part.data + done, count);
  }
}

// The second part's converter, which knows the layout from the first line.
// False when the first line does not make the header layout on its own.
bool prepare_second_part(const char* text, size_t first_row_end, unsigned char delimiter,
                         CsvConverter& second) {
  run_parser(text, first_row_end, delimiter, second);
  return second.rows_seen == 1 && second.layout == CsvLayout::header;
}

// The rows after the split go to `second` on a thread of its own
// (`convert_second`) while this one converts the rows before it
// (`convert_first`); their warnings follow the first part's, numbered on from
// its last row.
template <typename FirstPart, typename SecondPart>
void convert_in_two_parts(CsvConverter& state, CsvConverter& second, FirstPart&& convert_first,
                          SecondPart&& convert_second) {
  std::vector<ColumnWarning> held;
  second.held_warnings = &held;
  WorkerThread worker;
  worker.start(convert_second);
  std::exception_ptr first_failure;
  try {
    convert_first();
  } catch (...) {
    first_failure = std::current_exception();
  }
  const std::exception_ptr second_failure = worker.wait();
  if (first_failure) std::rethrow_exception(first_failure);
  for (ColumnWarning warning : held) {
    warning.row += state.rows_seen - 1;
    print_column_warning(warning);
  }
  if (second_failure) std::rethrow_exception(second_failure);
}

// Returns the second part's XML when the text went in two parts and the
// caller takes them apart; nullptr otherwise.
ByteBufferPtr parse_csv(const ByteBuffer& buffer, char delimiter, CsvConverter& state,
                        bool parts_apart) {
  const unsigned char chosen = choose_delimiter(buffer.data, delimiter);
  const char* const text = buffer.data;
  const size_t length = buffer.capacity > 0 ? static_cast<size_t>(buffer.capacity - 1) : 0;
  state.input_has_zero_bytes = std::memchr(text, '\0', length) != nullptr;
  const int64_t first_line = first_line_length(text, length);
  const size_t split = second_part_start(text, length);
  if (split != 0) {
    ByteBufferPtr second_output = buffer_create(0);
    CsvConverter second;
    second.output = second_output.get();
    second.input_has_zero_bytes = state.input_has_zero_bytes;
    const size_t first_row_end = static_cast<size_t>(first_line) + 1;
    if (first_row_end <= split && prepare_second_part(text, first_row_end, chosen, second)) {
      convert_in_two_parts(
          state, second,
          [&] {
            reserve_output(*state.output, text, split, chosen, first_line);
            run_parser(text, split, chosen, state);
          },
          [&] {
            // Each part maps its own room: that, too, is work for two cores.
            reserve_output(*second.output, text + split, length - split, chosen, first_line);
            run_parser(text + split, length - split, chosen, second);
          });
      if (parts_apart) return second_output;
      append_part(*state.output, *second_output);
      return nullptr;
    }
  }
  reserve_output(*state.output, text, length, chosen, first_line);
  run_parser(text, length, chosen, state);
  return nullptr;
}

const char* checked_category_name(const char* category_word, const char* type_name) {
  const char* category_name = csv_category_name(category_word, type_name);
  if (category_name == nullptr) {
    exit_with_error(EXIT_STATUS_USAGE, "Invalid type specified: %s:%s", category_word, type_name);
  }
  return category_name;
}

void append_xml_head(ByteBuffer& output, const char* category_name) {
  buffer_append_format(output, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  buffer_append_format(output,
                       "<Import xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n");
  buffer_append_format(output, "<Category Name=\"%s\">\n", category_name);
}

// Only the header layout goes in two parts, and it leaves no record open:
// `last` is the output of the last part.
void append_xml_tail(const CsvConverter& state, ByteBuffer& last) {
  if (state.record_open) append_text(last, RECORD_CLOSING);
  append_text(last, "</Category>\n</Import>\n");
}

// Reading a file part by part, in blocks.
constexpr int64_t READ_BLOCK = 1 << 20;

using ReadBlock = std::unique_ptr<char[]>;

ReadBlock read_block() { return std::make_unique_for_overwrite<char[]>(READ_BLOCK); }

void seek_or_fail(FileReader& file, int64_t offset) {
  if (!file.seek(offset)) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s: %s", file.path().c_str(),
                    std::strerror(errno));
  }
}

// Reads the file's bytes from `from` up to `to` into `block`, a READ_BLOCK at
// a time, and hands each to `take` (its bytes, their count and the offset of
// the first) until `take` returns false.
template <typename Take>
void for_each_block(FileReader& file, int64_t from, int64_t to, char* block, Take&& take) {
  seek_or_fail(file, from);
  for (int64_t at = from; at < to;) {
    const int64_t length = std::min(READ_BLOCK, to - at);
    file.read_exactly(block, length);
    if (!take(static_cast<const char*>(block), static_cast<size_t>(length), at)) return;
    at += length;
  }
}

// The offset just after the first line feed of a block that starts at `at`,
// or 0 when it holds none.
int64_t line_end_in(const char* data, size_t count, int64_t at) {
  const void* newline = std::memchr(data, '\n', count);
  return newline == nullptr ? 0 : at + (static_cast<const char*>(newline) - data) + 1;
}

// The next block of a file. A 0 byte in a block read so far makes every later
// value be searched for one: a value is never older than the blocks before it.
void parse_block(csv_parser& parser, const char* data, size_t count, CsvConverter& state) {
  if (!state.input_has_zero_bytes) {
    state.input_has_zero_bytes = std::memchr(data, '\0', count) != nullptr;
  }
  parse_piece(parser, data, count, state);
}

// Runs libcsv over the file's bytes from `from` to `to` into `state`.
void run_parser_over_file(FileReader& file, int64_t from, int64_t to, unsigned char delimiter,
                          CsvConverter& state) {
  const CsvParserPtr parser = open_parser(delimiter);
  const ReadBlock block = read_block();
  for_each_block(file, from, to, block.get(), [&](const char* data, size_t count, int64_t) {
    parse_block(*parser, data, count, state);
    return true;
  });
  finish_parser(*parser, state);
}

// The first bytes from `start`, 0-terminated, for the delimiter guess.
std::string file_head(FileReader& file, int64_t start) {
  const int64_t length = std::min<int64_t>(DELIMITER_GUESS_BYTES, file.size() - start);
  std::string head(static_cast<size_t>(length), '\0');
  seek_or_fail(file, start);
  file.read_exactly(head.data(), length);
  return head;
}

// What the two parts of a file need to know before they start: where the
// second begins and where the first row ends.
struct FileSplit {
  int64_t second_start = 0;  // 0: one part
  int64_t first_row_end = 0;
};

// The end of the line that holds `from`, or 0 when the file has none after it.
int64_t line_end_after(FileReader& file, int64_t from) {
  const ReadBlock block = read_block();
  int64_t end = 0;
  for_each_block(file, from, file.size(), block.get(),
                 [&end](const char* data, size_t count, int64_t at) {
                   end = line_end_in(data, count, at);
                   return end == 0;
                 });
  return end;
}

// As second_part_start for a text in memory, but only the bytes before the
// second part must be without quotes: a line feed there is always a row's end.
// Those bytes are read once more for it, much less than converting them.
FileSplit split_file(FileReader& file, int64_t start) {
  const int64_t length = file.size() - start;
  if (length < static_cast<int64_t>(TWO_PART_MINIMUM)) return {};
  const int64_t split = line_end_after(file, start + length / 2);
  if (split == 0 || split >= file.size()) return {};
  FileSplit result{split, 0};
  const ReadBlock block = read_block();
  bool quoted = false;
  for_each_block(file, start, split, block.get(), [&](const char* data, size_t count, int64_t at) {
    quoted = std::memchr(data, '"', count) != nullptr;
    if (result.first_row_end == 0) result.first_row_end = line_end_in(data, count, at);
    return !quoted;
  });
  if (quoted) return {};
  return result;
}

// The second part's converter, which knows the layout from the file's first
// row; false when that row does not make the header layout on its own.
bool prepare_second_file_part(FileReader& file, int64_t start, int64_t first_row_end,
                              unsigned char delimiter, CsvConverter& second) {
  std::string first_row(static_cast<size_t>(first_row_end - start), '\0');
  seek_or_fail(file, start);
  file.read_exactly(first_row.data(), first_row_end - start);
  second.input_has_zero_bytes = first_row.find('\0') != std::string::npos;
  return prepare_second_part(first_row.data(), first_row.size(), delimiter, second);
}

// A reader of its own for the second part, or none when the path no longer
// names the file being read.
std::unique_ptr<FileReader> second_reader(const FileReader& file) {
  auto reader = std::make_unique<FileReader>(file.path().c_str());
  if (reader->identity() != file.identity()) return nullptr;
  return reader;
}

// The output buffer of one part of the counting pass.
ByteBufferPtr counting_output() { return buffer_create(COUNTED_BLOCK + COUNTED_BLOCK / 4); }

void count_only(CsvConverter& state, ByteBuffer& output) {
  state.output = &output;
  state.counts_only = true;
}

// The file in two parts at once when it splits; the second part's converter
// then comes back, nullptr when it does not.
std::unique_ptr<CsvConverter> count_in_two_parts(FileReader& file, int64_t start,
                                                 unsigned char delimiter, CsvConverter& state,
                                                 ByteBuffer& second_output) {
  const FileSplit split = split_file(file, start);
  if (split.second_start == 0 || split.first_row_end == 0) return nullptr;
  const std::unique_ptr<FileReader> reader = second_reader(file);
  if (!reader) return nullptr;
  auto second = std::make_unique<CsvConverter>();
  count_only(*second, second_output);
  if (!prepare_second_file_part(file, start, split.first_row_end, delimiter, *second)) {
    return nullptr;
  }
  convert_in_two_parts(
      state, *second,
      [&] { run_parser_over_file(file, start, split.second_start, delimiter, state); },
      [&] { run_parser_over_file(*reader, split.second_start, file.size(), delimiter, *second); });
  return second;
}

// The CSV bytes per step of the second pass: their XML is a few times more.
constexpr int64_t PRODUCE_BLOCK = 256 << 10;

}  // namespace

struct CsvXmlStream::Producer {
  CsvParserPtr parser;
  CsvConverter state;
  ByteBufferPtr output = buffer_create(8 * PRODUCE_BLOCK);
  // The warnings were printed by the first pass.
  std::vector<ColumnWarning> unused_warnings;
  ReadBlock block = read_block();
  int64_t read_to = 0;    // in the file
  int64_t taken = 0;      // of the output, by read
  int64_t produced = 0;   // XML bytes handed out
  bool finished = false;  // the tail is in the output
};

CsvXmlStream::CsvXmlStream(std::unique_ptr<FileReader> file, int64_t start,
                           const char* category_word, const char* type_name, char delimiter)
    : owned_file_(std::move(file)),
      file_(*owned_file_),
      start_(start),
      category_name_(checked_category_name(category_word, type_name)) {
  const std::string head = start < file_.size() ? file_head(file_, start) : std::string();
  delimiter_ = choose_delimiter(head.c_str(), delimiter);
  const ByteBufferPtr first_output = counting_output();
  const ByteBufferPtr second_output = counting_output();
  CsvConverter state;
  count_only(state, *first_output);
  state.input_has_zero_bytes = false;
  append_xml_head(*state.output, category_name_);
  const std::unique_ptr<CsvConverter> second =
      count_in_two_parts(file_, start, delimiter_, state, *second_output);
  if (!second) run_parser_over_file(file_, start, file_.size(), delimiter_, state);
  CsvConverter& last = second ? *second : state;
  append_xml_tail(state, *last.output);
  count_output(state);
  if (second) count_output(*second);
  length_ = state.counted + (second ? second->counted : 0);
}

CsvXmlStream::~CsvXmlStream() = default;

void CsvXmlStream::rewind() {
  producer_ = std::make_unique<Producer>();
  Producer& producer = *producer_;
  producer.parser = open_parser(delimiter_);
  producer.state.output = producer.output.get();
  producer.state.held_warnings = &producer.unused_warnings;
  producer.state.input_has_zero_bytes = false;
  producer.read_to = start_;
  append_xml_head(*producer.output, category_name_);
  producer.state.finished_rows_end = producer.output->used();
  seek_or_fail(file_, start_);
}

// The output of finished rows was all taken: it goes, and the rows of the
// next block of the file follow what is left.
void CsvXmlStream::produce_more() {
  Producer& producer = *producer_;
  CsvConverter& state = producer.state;
  ByteBuffer& output = *producer.output;
  const int64_t unfinished = output.used() - producer.taken;
  std::memmove(output.data, output.data + producer.taken, static_cast<size_t>(unfinished));
  buffer_truncate(output, unfinished);
  state.record_start -= producer.taken;
  state.finished_rows_end -= producer.taken;
  producer.taken = 0;
  producer.unused_warnings.clear();
  if (producer.read_to == file_.size()) {
    finish_parser(*producer.parser, state);
    append_xml_tail(state, output);
    state.finished_rows_end = output.used();
    producer.finished = true;
    return;
  }
  const int64_t length = std::min(PRODUCE_BLOCK, file_.size() - producer.read_to);
  file_.read_exactly(producer.block.get(), length);
  parse_block(*producer.parser, producer.block.get(), static_cast<size_t>(length), state);
  producer.read_to += length;
}

[[noreturn]] void CsvXmlStream::fail_changed() const {
  exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s: File changed while it was read",
                  file_.path().c_str());
}

size_t CsvXmlStream::read(char* out, size_t room) {
  if (!producer_) rewind();
  Producer& producer = *producer_;
  size_t written = 0;
  while (written < room) {
    const int64_t ready = producer.state.finished_rows_end - producer.taken;
    if (ready > 0) {
      const auto count = std::min(room - written, static_cast<size_t>(ready));
      std::memcpy(out + written, producer.output->data + producer.taken, count);
      producer.taken += static_cast<int64_t>(count);
      written += count;
      continue;
    }
    if (producer.finished) break;
    produce_more();
  }
  producer.produced += static_cast<int64_t>(written);
  // The counted length went into the request before the first byte: the
  // file must give exactly as much again, and nothing after it.
  if (producer.produced > length_ || (written < room && producer.produced != length_)) {
    fail_changed();
  }
  if (producer.produced == length_) {
    while (!producer.finished) produce_more();
    if (producer.state.finished_rows_end != producer.taken) fail_changed();
  }
  return written;
}

void convert_csv_to_xml(ByteBuffer& buffer, const char* category_word, const char* type_name,
                        char delimiter, ByteBufferPtr* rest) {
  const char* category_name = checked_category_name(category_word, type_name);
  // The conversion reserves its room once it has seen the input.
  ByteBufferPtr output = buffer_create(0);
  append_xml_head(*output, category_name);

  CsvConverter state;
  state.output = output.get();
  ByteBufferPtr second = parse_csv(buffer, delimiter, state, rest != nullptr);

  append_xml_tail(state, second ? *second : *output);
  // The output's storage goes to `buffer` instead of being copied: the XML of
  // a large file is hundreds of megabytes.
  buffer_move_text(*output, output->used(), buffer);
  if (second) {
    buffer_finish_text(*second);
    *rest = std::move(second);
  }
}
