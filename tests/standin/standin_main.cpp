// quorvia-standin: the local stand-in for the hosted service as a program, for
// demos and benchmarks. Serves until SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "standin/standin_service.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvia-standin [--port N] [--tls] [--ca-out FILE]\n"
    "                       [--files DIR [--user U --password P]] [--record DIR]\n"
    "                       [--reply-status CODE MESSAGE]\n";

// An empty string means that the option was not given. Port 0 lets the service pick a free port.
struct Options {
  int port = 0;
  bool tls = false;
  std::string ca_out;
  std::string files_dir;
  std::string user;
  std::string password;
  std::string record_dir;
  std::optional<std::pair<std::string, std::string>> reply_status;
};

// One row for each option: parse_options() checks that value_count arguments follow the name and
// passes exactly those to `apply`, so the functions index their values without a check.
struct OptionRow {
  std::string_view name;
  int value_count;
  void (*apply)(Options&, std::span<char* const> values);
};

// The lambdas capture nothing and so convert to plain function pointers. A port that is not a
// number makes stoi throw, which main() reports together with the usage text.
constexpr OptionRow kOptionTable[] = {
    {"--port", 1, [](Options& o, std::span<char* const> v) { o.port = std::stoi(v[0]); }},
    {"--tls", 0, [](Options& o, std::span<char* const>) { o.tls = true; }},
    {"--ca-out", 1, [](Options& o, std::span<char* const> v) { o.ca_out = v[0]; }},
    {"--files", 1, [](Options& o, std::span<char* const> v) { o.files_dir = v[0]; }},
    {"--user", 1, [](Options& o, std::span<char* const> v) { o.user = v[0]; }},
    {"--password", 1, [](Options& o, std::span<char* const> v) { o.password = v[0]; }},
    {"--record", 1, [](Options& o, std::span<char* const> v) { o.record_dir = v[0]; }},
    {"--reply-status", 2,
     [](Options& o, std::span<char* const> v) { o.reply_status.emplace(v[0], v[1]); }},
};

struct ContentTypeRow {
  std::string_view extension;
  const char* content_type;
};

// The comparison respects case, so ".XML" is served as application/octet-stream.
constexpr ContentTypeRow kContentTypes[] = {
    {".xml", "application/xml"},   {".csv", "text/csv"},   {".txt", "text/plain"},
    {".json", "application/json"}, {".html", "text/html"},
};

// Consumes the arguments from the front, one option with its values at a time. "--port 8080 --tls"
// takes two arguments in the first round and one in the second. An option given twice keeps its
// last value.
Options parse_options(std::span<char* const> args) {
  Options options;
  while (!args.empty()) {
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : kOptionTable) {
      if (candidate.name == args[0]) row = &candidate;
    }
    // The name itself occupies args[0], so the size must exceed value_count: "--reply-status 500"
    // has size 2 where 3 are needed and is rejected.
    if (row == nullptr || args.size() <= static_cast<std::size_t>(row->value_count)) {
      throw std::invalid_argument(std::string("bad option: ") + args[0]);
    }
    row->apply(options, args.subspan(1, static_cast<std::size_t>(row->value_count)));
    args = args.subspan(1 + static_cast<std::size_t>(row->value_count));
  }
  // True when exactly one of the two is empty.
  if (options.user.empty() != options.password.empty()) {
    throw std::invalid_argument("--user and --password go together");
  }
  // Without TLS there is no certificate that run() could copy.
  if (!options.ca_out.empty() && !options.tls) throw std::invalid_argument("--ca-out needs --tls");
  return options;
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failure is reported but not thrown, because this runs while an import is being answered, and
// the client should still get its reply. read_whole_file() throws instead, since it is used before
// the program announces itself.
void write_whole_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) std::cerr << "quorvia-standin: cannot write " << path.string() << "\n";
}

const char* content_type_of(const std::filesystem::path& path) {
  for (const ContentTypeRow& row : kContentTypes) {
    if (path.extension() == row.extension) return row.content_type;
  }
  return "application/octet-stream";
}

// Loads the regular files of the top directory into memory once, so later changes on disk are not
// seen and subdirectories are left out. A file "a.csv" is served as "/a.csv", with the same
// credentials for all.
void serve_directory(qdm_standin::StandinService& service, const Options& options) {
  std::optional<qdm_standin::BasicAuth> auth;
  if (!options.user.empty()) auth = qdm_standin::BasicAuth{options.user, options.password};
  for (const auto& entry : std::filesystem::directory_iterator(options.files_dir)) {
    if (!entry.is_regular_file()) continue;
    service.serve_file("/" + entry.path().filename().string(), read_whole_file(entry.path()),
                       content_type_of(entry.path()), auth);
  }
}

// Import 3 gives request-3.xml with the raw body and request-3.headers with the request line and
// headers. The .file and .zip parts appear only if that payload was present and could be decoded.
void write_import(const std::filesystem::path& directory, int number,
                  const qdm_standin::RecordedRequest& request) {
  const std::string stem = "request-" + std::to_string(number);
  std::string headers = request.method + " " + request.target + "\n";
  for (const auto& [name, value] : request.headers) headers += name + ": " + value + "\n";
  write_whole_file(directory / (stem + ".xml"), request.body);
  write_whole_file(directory / (stem + ".headers"), headers);
  if (const auto file = request.decoded.find("File"); file != request.decoded.end()) {
    write_whole_file(directory / (stem + ".file"), file->second);
  }
  if (const auto zip = request.decoded.find("ZipFile"); zip != request.decoded.end()) {
    write_whole_file(directory / (stem + ".zip"), zip->second);
  }
}

// A long run must not hold every request it ever saw, so the service's record
// is emptied after each import; bodies are kept only when they are written out.
void handle_imports(qdm_standin::StandinService& service, const std::string& record_dir) {
  service.keep_bodies(!record_dir.empty());
  if (!record_dir.empty()) std::filesystem::create_directories(record_dir);
  // Shared because std::function needs a copyable target and the service copies the observer for
  // each import, while the numbering must go on across copies. Atomic because imports may be
  // handled on several threads at once.
  auto count = std::make_shared<std::atomic<int>>(0);
  service.on_import([&service, record_dir, count](const qdm_standin::RecordedRequest& request) {
    if (!record_dir.empty()) write_import(record_dir, ++*count, request);
    // This locks the service's mutex, which works because observers are called without it. The
    // request stays valid, as the caller holds its own reference.
    service.clear_requests();
  });
}

// Blocked before any thread starts, so every thread inherits the mask and the
// signals wait for sigwait.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int run(const Options& options) {
  // Must come before the service is constructed, since its constructor starts threads.
  const sigset_t stop_signals = block_stop_signals();
  qdm_standin::StandinService service(options.tls, options.port);
  if (!options.ca_out.empty()) {
    std::filesystem::copy_file(service.ca_bundle_path(), options.ca_out,
                               std::filesystem::copy_options::overwrite_existing);
  }
  if (!options.files_dir.empty()) serve_directory(service, options);
  handle_imports(service, options.record_dir);
  if (options.reply_status) {
    service.reply_with_status(options.reply_status->first, options.reply_status->second);
  }
  // Printed after the files, the observer and the reply are set, so a script that waits for this
  // line finds everything in place. endl flushes, which matters when the output goes to a pipe.
  std::cout << "quorvia-standin listening on " << service.base_url() << std::endl;
  int received = 0;
  // Blocks until one of the two signals arrives; returning then destroys the service, which stops
  // the server and joins its thread.
  sigwait(&stop_signals, &received);
  return 0;
}

}  // namespace

// Parsing has its own try block so that the usage text follows bad options only; a failure to
// start or to read a file prints just its reason. Both end with status 1.
int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const std::exception& error) {
    std::cerr << "quorvia-standin: " << error.what() << "\n" << kUsage;
    return 1;
  }
  try {
    return run(options);
  } catch (const std::exception& error) {
    std::cerr << "quorvia-standin: " << error.what() << "\n";
    return 1;
  }
}
