// The CSV conversion's own throughput against libcsv's bare parse of the same
// file, for scripts/bench.sh: the parse with callbacks that do nothing is
// what no conversion on top of it can beat. Prints the median of the runs, in
// MB (10^6 bytes) of input per second:
//
//   quorvia-csv-throughput FILE [RUNS]
//   parse 1 thread: N MB/s; parse 2 threads: N MB/s; conversion: N MB/s
//
// The parse reads the file in the blocks the conversion reads; "2 threads"
// parses the halves at once, as the conversion converts a large file.
#include <csv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "convert/csv_to_xml.h"

namespace {

constexpr int64_t BLOCK = 1 << 20;

struct ParserRelease {
  void operator()(csv_parser* parser) const {
    csv_free(parser);
    delete parser;
  }
};

void ignore_field(void*, size_t, void*) {}
void ignore_row(int, void*) {}

// libcsv over [from, to) of the file with callbacks that do nothing.
void bare_parse(const char* path, int64_t from, int64_t to) {
  FileReader file(path);
  std::unique_ptr<csv_parser, ParserRelease> parser(new csv_parser{});
  if (csv_init(parser.get(), 0) != 0) std::abort();
  csv_set_delim(parser.get(), ';');
  const auto block = std::make_unique_for_overwrite<char[]>(BLOCK);
  if (!file.seek(from)) std::abort();
  for (int64_t at = from; at < to; at += BLOCK) {
    const int64_t length = std::min(BLOCK, to - at);
    file.read_exactly(block.get(), length);
    csv_parse(parser.get(), block.get(), static_cast<size_t>(length), ignore_field, ignore_row,
              nullptr);
  }
  csv_fini(parser.get(), ignore_field, ignore_row, nullptr);
}

// Both passes: the count, then the XML made again and dropped.
void convert(const char* path) {
  CsvXmlStream csv(std::make_unique<FileReader>(path), 0, "employee", "staffing-csv", 0);
  const auto piece = std::make_unique_for_overwrite<char[]>(BLOCK);
  while (csv.read(piece.get(), BLOCK) == BLOCK) {
  }
}

template <typename Work>
double median_mb_per_second(int64_t size, int runs, Work&& work) {
  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(size) / 1e6 / seconds.count());
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

int measure(int argc, char** argv) {
  const char* path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  FileIdentity identity;
  if (!file_identity(path, identity)) return 1;
  const int64_t size = identity.size;
  const double one = median_mb_per_second(size, runs, [&] { bare_parse(path, 0, size); });
  const double two = median_mb_per_second(size, runs, [&] {
    // Halves that meet inside a row only shift one row's work; the rate is
    // what counts here.
    std::thread second([&] { bare_parse(path, size / 2, size); });
    bare_parse(path, 0, size / 2);
    second.join();
  });
  const double converted = median_mb_per_second(size, runs, [&] { convert(path); });
  std::printf("parse 1 thread: %.0f MB/s; parse 2 threads: %.0f MB/s; conversion: %.0f MB/s\n", one,
              two, converted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorvia-csv-throughput FILE [RUNS]\n");
    return 1;
  }
  return run_reporting_failures(measure, argc, argv);
}
