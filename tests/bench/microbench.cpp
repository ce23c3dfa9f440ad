// Throughput of the loops every large import runs through, one at a time:
// Base64 on one and on two threads, the XML escape check, and the CSV
// conversion in one part and in two. Timings are no tests; run it by hand:
//
//   build/quorvia-microbench [--benchmark_filter=Csv]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/text.h"
#include "convert/csv_to_xml.h"
#include "service/split_encoder.h"

namespace {

std::string varied_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  return bytes;
}

// A staff list like the bench's: nine columns, no quotes, a few escapes.
std::string staff_csv(size_t minimum_size) {
  std::string csv =
      "PersonnelNumber;FirstName;LastName;Position;Department;CostCenter;StartDate;"
      "WeeklyHours;Email\n";
  for (uint32_t row = 0; csv.size() < minimum_size; ++row) {
    const std::string id = std::to_string(10000 + row);
    csv += id + ";Anna;Meier;Senior Accountant;" + (row % 50 == 0 ? "R&D" : "Finance") +
           ";4100;1990-01-01;40;anna.meier." + id + "@example.com\n";
  }
  return csv;
}

void set_throughput(benchmark::State& state, size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes_per_iteration));
}

void Base64Lines(benchmark::State& state) {
  const std::string input = varied_bytes(static_cast<size_t>(state.range(0)));
  std::vector<char> out(static_cast<size_t>(base64_length(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64_encode_lines(input.data(), state.range(0), out.data()));
  }
  set_throughput(state, input.size());
}
BENCHMARK(Base64Lines)->Arg(64 << 10)->Arg(1 << 20);

void Base64OnTwoThreads(benchmark::State& state) {
  const std::string input = varied_bytes(static_cast<size_t>(state.range(0)));
  std::vector<char> out(static_cast<size_t>(base64_length(state.range(0))));
  SplitEncoder encoder;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.encode(input.data(), state.range(0), out.data()));
  }
  set_throughput(state, input.size());
}
BENCHMARK(Base64OnTwoThreads)->Arg(1 << 20)->UseRealTime();

void XmlEscapedLength(benchmark::State& state) {
  const std::string values = staff_csv(1 << 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(xml_escaped_length(values.data(), values.size()));
  }
  set_throughput(state, values.size());
}
BENCHMARK(XmlEscapedLength);

// From 4 MiB a file without quotes is converted in two halves at once.
void CsvToXml(benchmark::State& state) {
  const std::string csv = staff_csv(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ByteBufferPtr buffer = buffer_create(0);
    buffer_set_text(*buffer, csv.data(), static_cast<int64_t>(csv.size()));
    ByteBufferPtr rest;
    convert_csv_to_xml(*buffer, "employee", "staffing-csv", ';', &rest);
    benchmark::DoNotOptimize(buffer->data);
  }
  set_throughput(state, csv.size());
}
BENCHMARK(CsvToXml)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
