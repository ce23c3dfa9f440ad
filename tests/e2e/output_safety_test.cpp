// What the export output and the archived copies of an import survive: failing
// file calls (injected with fiu-run or the preloaded fault shim), kills and
// interrupts at each step, files the user may not write, and special files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>
#include <tuple>

#include "e2e/e2e_support.h"
#include "standin/standin_service.h"
#include "support/case_name.h"
#include "support/default_interrupts.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::StandinService;

// Each test runs the built program as a child process in a fresh folder, makes one step fail or
// interrupts it, and then compares exit status, error line, file contents and usually the folder
// listing, where a forgotten temporary file would show up. Faults travel to the child through
// environment variables set by with_fault, or through fiu-run in run_qdm_failing. OutputSafety
// supplies the web service, the folder and the argument lists, and the parameterised fixtures add
// their cases to it. OutputPermissions also switches to another user and so needs root.
constexpr const char* DOCUMENT = "<?xml version=\"1.0\"?>\n<list><item>new</item></list>\n";
constexpr const char* INPUT = "<a>input</a>\n";
// The same number is written as text in the setpriv arguments of export_as_nobody, and the two
// have to agree for the ownership checks to hold.
constexpr uid_t NOBODY = 65534;
constexpr const char* POSIX_FAULTS =
    "fiu and the preloaded fault shim inject failures and signals at the POSIX file calls of a "
    "Linux process";

// The sanitizer runtime insists on coming first among the preloaded libraries.
std::string asan_options() {
  // The setting is appended, so options inherited from the test runner stay in force. With the
  // variable unset the result is just ":verify_asan_link_order=0".
  const char* current = std::getenv("ASAN_OPTIONS");
  return std::string(current ? current : "") + ":verify_asan_link_order=0";
}

// One fault for the preloaded shim. The case tables fill the fields by position, so their order
// matters: {"fsync", "/archive/", 0, SIGKILL, true, 0} kills the program after the sync of a file
// in the archive.
struct Fault {
  std::string call;
  std::string match;
  int error = 0;   // fail the call with this errno, or
  int signal = 0;  // send this signal
  bool after = false;
  // The number of matching calls that go through before the fault strikes.
  int skip = 0;
};

RunOptions with_fault(const Fault& fault) {
  RunOptions options;
  options.env["LD_PRELOAD"] = QDM_IO_FAULT_SHIM;
  options.env["ASAN_OPTIONS"] = asan_options();
  options.env["QDM_FAULT_CALL"] = fault.call;
  options.env["QDM_FAULT_MATCH"] = fault.match;
  options.env["QDM_FAULT_SKIP"] = std::to_string(fault.skip);
  // Zero means that the field is not used. Its variable is then left out, so the shim sees an
  // errno or a signal but no meaningless zero.
  if (fault.error != 0) options.env["QDM_FAULT_ERRNO"] = std::to_string(fault.error);
  if (fault.signal != 0) options.env["QDM_FAULT_SIGNAL"] = std::to_string(fault.signal);
  options.env["QDM_FAULT_WHEN"] = fault.after ? "after" : "before";
  return options;
}

// fiu's POSIX preload cannot run inside a sanitizer build (it crashes at
// start); there the shim injects the same faults.
bool fiu_runs_the_program() {
  // The probe starts the program once, and the static keeps the answer for the rest of the test
  // process. The check for the file comes first, so a machine without fiu-run goes straight to the
  // shim.
  static const bool runs = [] {
    RunOptions options;
    options.env["ASAN_OPTIONS"] = asan_options();
    const bool fiu_ok =
        fs::exists("/usr/bin/fiu-run") &&
        run_program("/usr/bin/fiu-run", {"fiu-run", "-x", QDM_BINARY, "version"}, options).status ==
            0;
    if (!fiu_ok) std::cout << "[   NOTE   ] fiu-run cannot run the program; using the shim\n";
    return fiu_ok;
  }();
  return runs;
}

// The program with the POSIX I/O fault `point` (a fiu fault point name)
// failing with `error`: every such call under fiu-run, or with the shim the
// first one whose path contains `match`.
RunResult run_qdm_failing(const std::string& point, int error, const std::string& match,
                          const std::vector<std::string>& args) {
  if (!fiu_runs_the_program()) {
    // The last part of a fault point is the name of the C function: "posix/io/dir/rename" gives
    // "rename", which is what the shim expects.
    const std::string call = point.substr(point.rfind('/') + 1);
    return run_qdm(args, with_fault({call, match, error, 0, false, 0}));
  }
  // fiu-run gets the errno as failinfo. ENOSPC is 28 on Linux, so a full disk at write becomes
  // "enable name=posix/io/rw/write,failinfo=28".
  std::vector<std::string> argv{"fiu-run", "-x", "-c",
                                "enable name=" + point + ",failinfo=" + std::to_string(error),
                                QDM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env["ASAN_OPTIONS"] = asan_options();
  return run_program("/usr/bin/fiu-run", argv, options);
}

class OutputSafety : public ::testing::Test {
 protected:
  // gtest calls this once for each suite derived from the fixture, and the matching teardown
  // deletes the service again. One static pointer is enough because suites run one after another.
  static void SetUpTestSuite() {
    service_ = new StandinService(false);
    service_->serve_file("/doc.xml", DOCUMENT, "application/xml");
    // Long enough to be interrupted halfway, however fast the machine.
    service_->serve_slow_file("/slow.xml", std::string(64 * 1024, 's'), 20,
                              std::chrono::milliseconds(250));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // The -F is always there, so the same arguments work whether or not the output already exists.
  std::vector<std::string> export_args(const std::string& output) const {
    return {"export", service_->base_url() + "/doc.xml", output, "-F"};
  }
  // Callers that pass force first put an old copy at target_, so -F is tested with something to
  // replace.
  std::vector<std::string> move_args(bool force) const {
    std::vector<std::string> args{"import:employee", "-u",           "d",    "-p", "x",
                                  "--test",          "staffing-xml", input_, "-M", archive_};
    if (force) args.push_back("-F");
    return args;
  }

  static StandinService* service_;
  // The order of these members is fixed by their initialisers: the paths are built from dir_, and
  // target_ from archive_. Creating the fixture already writes in.xml and makes the archive
  // folder, which is why both names appear in the listings of dir_.
  TempDir dir_;
  std::string output_ = dir_.file("out.xml");
  std::string input_ = dir_.write("in.xml", INPUT);
  std::string archive_ = [this] {
    fs::create_directory(dir_.path() / "archive");
    return dir_.file("archive");
  }();
  std::string target_ = archive_ + "/in.xml";
};

StandinService* OutputSafety::service_ = nullptr;

// A fiu fault point (POSIX file call) and the errno it fails with.
struct FailingCall {
  const char* point;
  int error;
};

// Builds the case name from the function and the symbolic errno, so {"posix/io/oc/open", ENOSPC}
// contributes "open" and "ENOSPC". strerrorname_np is a glibc extension and returns null for an
// unknown number, so the tables must use real errno values.
std::string call_name(const FailingCall& call) {
  return case_name(
      {std::string_view(call.point).substr(std::string_view(call.point).rfind('/') + 1),
       strerrorname_np(call.error)});
}

struct ExportFailureCase {
  FailingCall call;
  int status;
};
const ExportFailureCase EXPORT_FAILURE_CASES[] = {
    {{"posix/io/oc/open", ENOSPC}, 3}, {{"posix/io/rw/write", ENOSPC}, 3},
    {{"posix/io/sync/fsync", EIO}, 3}, {{"posix/io/dir/rename", EIO}, 3},
    {{"posix/io/dir/unlink", EIO}, 0},  // the export removes nothing on success
};

class ExportFileCallFailure
    : public OutputSafety,
      public testing::WithParamInterface<std::tuple<ExportFailureCase, bool>> {};

TEST_P(ExportFileCallFailure, KeepsTheOldOutput) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const auto& [c, existing] = GetParam();
  if (existing) write_file(output_, "old");
  // The test folder is the match, so the shim leaves calls on paths elsewhere alone.
  const RunResult run =
      run_qdm_failing(c.call.point, c.call.error, dir_.path().string(), export_args(output_));
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.status == 0) {
    EXPECT_EQ(read_file(output_), DOCUMENT);
  } else {
    EXPECT_EQ(run.err, "ERROR: Unable to write file: " + output_ + " (" +
                           std::strerror(c.call.error) + ")\n");
    // A failed export must not create an output that was not there, nor remove one that was.
    EXPECT_EQ(fs::exists(output_), existing);
    if (existing) {
      EXPECT_EQ(read_file(output_), "old");
    }
  }
  // The listing is compared as a whole, so a leftover temporary file is an extra name and fails
  // the test.
  std::vector<std::string> expected{"archive", "in.xml"};
  if (existing || c.status == 0) expected.push_back("out.xml");
  EXPECT_EQ(names_in(dir_.path()), expected);
}

// Five failing calls, each with and without an old output, give ten cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFileCallFailure,
    testing::Combine(testing::ValuesIn(EXPORT_FAILURE_CASES), testing::Bool()),
    [](const auto& info) {
      const auto& c = std::get<0>(info.param);
      const auto& existing = std::get<1>(info.param);
      return case_name({call_name(c.call), existing ? "existing_output" : "new_output"});
    });

struct MoveFailureCase {
  FailingCall call;
  bool force;
};
// A failing fsync must stop the move: an unsynced copy is no copy yet.
const MoveFailureCase MOVE_FAILURE_CASES[] = {
    {{"posix/io/rw/write", ENOSPC}, false}, {{"posix/io/sync/fsync", EIO}, false},
    {{"posix/io/rw/write", ENOSPC}, true},  {{"posix/io/sync/fsync", EIO}, true},
    {{"posix/io/dir/rename", EIO}, true},
};

class MoveFileCallFailure : public OutputSafety,
                            public testing::WithParamInterface<MoveFailureCase> {};

TEST_P(MoveFileCallFailure, KeepsTheInputAndTheOldCopy) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const MoveFailureCase& c = GetParam();
  if (c.force) write_file(target_, "old");
  const RunResult run = run_qdm_failing(c.call.point, c.call.error, "/archive", move_args(c.force));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to copy/move file " + target_ + " (" +
                         std::strerror(c.call.error) + ")\n");
  EXPECT_EQ(read_file(input_), INPUT);
  // Without force the archive must be empty again, so a partial copy has to be removed. With force
  // only the old copy's name may remain, with no temporary file beside it.
  EXPECT_EQ(names_in(archive_),
            c.force ? std::vector<std::string>{"in.xml"} : std::vector<std::string>{});
  if (c.force) {
    EXPECT_EQ(read_file(target_), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveFileCallFailure, testing::ValuesIn(MOVE_FAILURE_CASES), [](const auto& info) {
      return case_name({call_name(info.param.call), info.param.force ? "forced" : "not_forced"});
    });

// The copy is finished before the input is deleted, so a failing delete leaves two whole files.
// The run still ends with status 3, because the move was not completed.
TEST_F(OutputSafety, FailingDeleteAfterAMoveKeepsTheInputAndTheCopy) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const RunResult run = run_qdm_failing("posix/io/dir/unlink", EIO, input_, move_args(false));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to delete file " + input_ + " (Input/output error)\n");
  EXPECT_EQ(read_file(input_), INPUT);
  EXPECT_EQ(read_file(target_), INPUT);
}

std::string force_name(const testing::TestParamInfo<bool>& info) {
  return info.param ? "forced" : "not_forced";
}

class FailingOpenOfTheCopy : public OutputSafety, public testing::WithParamInterface<bool> {};

TEST_P(FailingOpenOfTheCopy, KeepsTheInput) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const bool force = GetParam();
  if (force) write_file(target_, "old");
  // The shim is used directly here because fiu-run would fail every open, including that of the
  // input, and the run would never reach the copy. The slash after "/archive/" limits the match to
  // files inside the folder.
  const RunResult run =
      run_qdm(move_args(force), with_fault({"open", "/archive/", ENOSPC, 0, false, 0}));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to copy/move file " + target_ + " (No space left on device)\n");
  EXPECT_EQ(read_file(input_), INPUT);
  EXPECT_EQ(names_in(archive_),
            force ? std::vector<std::string>{"in.xml"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingOpenOfTheCopy, testing::Bool(), force_name);

struct KillCase {
  const char* step;
  Fault fault;
  bool force;
};
// The pattern and the skip pick the step. "/archive/" matches the copy but not the folder itself,
// while "/archive" matches both, so with one call skipped the kill falls on the sync of the folder
// that follows the sync of the copy. "After the copy" is the moment just before the first sync,
// and "after the sync" the moment when it has returned.
const KillCase KILL_CASES[] = {
    {"after the copy", {"fsync", "/archive/", 0, SIGKILL, false, 0}, false},
    {"after the sync", {"fsync", "/archive/", 0, SIGKILL, true, 0}, false},
    {"after the directory sync", {"fsync", "/archive", 0, SIGKILL, true, 1}, false},
    {"before the delete", {"unlink", "/in.xml", 0, SIGKILL, false, 0}, false},
    {"after the copy (forced)", {"fsync", "/archive/", 0, SIGKILL, false, 0}, true},
    {"before the rename", {"rename", "/archive/", 0, SIGKILL, false, 0}, true},
    {"before the delete (forced)", {"unlink", "/in.xml", 0, SIGKILL, false, 0}, true},
};

class KillDuringAMove : public OutputSafety, public testing::WithParamInterface<KillCase> {};

TEST_P(KillDuringAMove, LeavesTheInputOrACompleteCopy) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const KillCase& c = GetParam();
  if (c.force) write_file(target_, "old");
  const RunResult run = run_qdm(move_args(c.force), with_fault(c.fault));
  // A death by signal is reported as 128 plus its number, so SIGKILL, 9, gives 137. It cannot be
  // caught and no cleanup runs, which is why the archive listing is not checked here.
  EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
  // The kill comes before the delete in every case, so the input is whole.
  EXPECT_EQ(read_file(input_), INPUT);
  // The copy may be absent, but once it has its final name it must be complete. A forced run may
  // also still show the old copy, and anything in between fails.
  if (fs::exists(target_)) {
    const std::string copy = read_file(target_);
    EXPECT_TRUE(copy == INPUT || (c.force && copy == "old")) << copy;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KillDuringAMove, testing::ValuesIn(KILL_CASES),
                         [](const auto& info) { return case_name({info.param.step}); });

// sigabbrev_np, a glibc extension, gives the name without its prefix: SIGINT becomes "INT".
std::string signal_name(int signal) { return sigabbrev_np(signal); }

struct InterruptPoint {
  const char* call;
  bool after;
};
// The signal after the open arrives while the new file is being registered.
const InterruptPoint EXPORT_INTERRUPT_POINTS[] = {
    {"open", true}, {"write", false}, {"fsync", false}};

class InterruptedExport : public OutputSafety,
                          public testing::WithParamInterface<std::tuple<int, InterruptPoint>> {};

TEST_P(InterruptedExport, RemovesTheTemporaryFileAndEndsWithTheSignal) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const DefaultInterrupts defaults;
  const auto& [signal, point] = GetParam();
  write_file(output_, "old");
  // The match ".tmp-" ties the signal to the export's temporary file, so opening or writing other
  // files does not set it off.
  const RunResult run =
      run_qdm(export_args(output_), with_fault({point.call, ".tmp-", 0, signal, point.after, 0}));
  // The program has to clean up and still die by the signal, so that its parent sees the
  // interrupt: SIGTERM, 15, gives 143.
  EXPECT_EQ(run.status, 128 + signal) << run.err;
  EXPECT_EQ(read_file(output_), "old");
  // Unlike a kill, these signals leave time for cleanup, so no temporary name may remain.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"archive", "in.xml", "out.xml"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedExport,
    testing::Combine(testing::ValuesIn(DefaultInterrupts::SIGNALS),
                     testing::ValuesIn(EXPORT_INTERRUPT_POINTS)),
    [](const auto& info) {
      const auto& signal = std::get<0>(info.param);
      const auto& point = std::get<1>(info.param);
      return case_name({signal_name(signal), point.after ? "after" : "before", point.call});
    });

// Inputs large enough that the import runs every thread it has while the
// file is read and sent: the read-ahead and the second Base64 encoder, and for
// the CSV file the conversion of its second half. An interrupt that reached
// one of them could end the run before the new copy is registered for removal.
struct MovedInput {
  const char* name;
  const char* type;
};
const MovedInput MOVED_INPUTS[] = {{"in.xml", "staffing-xml"}, {"in.csv", "staffing-csv"}};

std::string large_input(const MovedInput& input) {
  const bool csv = std::string_view(input.name).ends_with(".csv");
  std::string text = csv ? "Id;Name\n" : "<rows>\n";
  // CSV grows to at least 5 MiB (5,242,880 bytes) and XML to at least 300 KiB (307,200 bytes). The
  // loop adds whole rows, so the text passes the limit by less than one row, not counting the
  // closing XML tag.
  const size_t size = csv ? 5u << 20 : 300u << 10;
  for (int row = 0; text.size() < size; ++row) {
    const std::string id = std::to_string(row);
    text += csv ? id + ";name " + id + "\n" : "<row>" + id + "</row>\n";
  }
  return csv ? text : text + "</rows>\n";
}

// The signal right after the open arrives before the new copy is registered.
const InterruptPoint MOVE_INTERRUPT_POINTS[] = {{"open", true}, {"write", false}};

class InterruptedMove
    : public OutputSafety,
      public testing::WithParamInterface<std::tuple<int, InterruptPoint, bool, MovedInput>> {};

TEST_P(InterruptedMove, KeepsTheInputAndTheOldCopyAndEndsWithTheSignal) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const DefaultInterrupts defaults;
  const auto& [signal, point, force, moved] = GetParam();
  const std::string bytes = large_input(moved);
  // These cases write their own input and build their own arguments, since move_args always names
  // the small in.xml as staffing-xml. For the XML case the file takes the place of the fixture's
  // in.xml.
  const std::string input = dir_.write(moved.name, bytes);
  const std::string target = archive_ + "/" + moved.name;
  if (force) write_file(target, "old");
  std::vector<std::string> args{"import:employee", "-u",       "d",   "-p", "x",
                                "--test",          moved.type, input, "-M", archive_};
  if (force) args.push_back("-F");
  const RunResult run =
      run_qdm(args, with_fault({point.call, "/archive/", 0, signal, point.after, 0}));
  EXPECT_EQ(run.status, 128 + signal) << run.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(read_file(input) == bytes);
  EXPECT_EQ(names_in(archive_),
            force ? std::vector<std::string>{moved.name} : std::vector<std::string>{});
  if (force) {
    EXPECT_EQ(read_file(target), "old");
  }
}

// Three signals, two points, forced or not, and two inputs give 24 cases.
INSTANTIATE_TEST_SUITE_P(Cases, InterruptedMove,
                         testing::Combine(testing::ValuesIn(DefaultInterrupts::SIGNALS),
                                          testing::ValuesIn(MOVE_INTERRUPT_POINTS), testing::Bool(),
                                          testing::ValuesIn(MOVED_INPUTS)),
                         [](const auto& info) {
                           const auto& point = std::get<1>(info.param);
                           return case_name({signal_name(std::get<0>(info.param)),
                                             point.after ? "after" : "before", point.call,
                                             std::get<2>(info.param) ? "forced" : "not_forced",
                                             std::get<3>(info.param).name});
                         });

// A CSV import converts the file twice, once to count the XML's length and
// again while it is sent, and writes no file on the way: a signal at a read
// of either pass ends the run with the signal and leaves nothing behind, in
// the temporary folder (here a folder of the test's) or beside the input.
// Reads of the input to let through before a read of the count and before
// one of the sending. The count of a small file reads its byte order marks,
// its first bytes and one block; that of a large one also finds the middle's
// line end, looks for quotes before it, reads the header again and converts
// the halves in blocks of 1 MiB; the sending reads blocks of 256 KiB.
struct CsvInput {
  const char* name;
  size_t size;
  int reads_before_count;
  int reads_before_send;
};
const CsvInput CSV_INPUTS[] = {{"small", 4u << 10, 2, 3}, {"two_parts", 5u << 20, 2, 18}};

std::string csv_of_size(size_t size) {
  std::string text = "Id;Name\n";
  for (int row = 0; text.size() < size; ++row) text += std::to_string(row) + ";name\n";
  return text;
}

const char* const CONVERSION_PASSES[] = {"count", "send"};

class InterruptedCsvConversion
    : public OutputSafety,
      public testing::WithParamInterface<std::tuple<int, const char*, CsvInput>> {
 protected:
  TempDir temporary_dir_;
};

TEST_P(InterruptedCsvConversion, LeavesNoFileAndEndsWithTheSignal) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const DefaultInterrupts defaults;
  const auto& [signal, pass, input] = GetParam();
  const std::string path = dir_.write("in.csv", csv_of_size(input.size));
  const bool counting = std::string_view(pass) == "count";
  RunOptions options = with_fault({"read", "in.csv", 0, signal, false,
                                   counting ? input.reads_before_count : input.reads_before_send});
  options.env["TMPDIR"] = temporary_dir_.path().string();
  const RunResult run =
      run_qdm({"import:employee", "-u", "d", "-p", "x", "--test", "staffing-csv", path}, options);
  EXPECT_EQ(run.status, 128 + signal) << run.err;
  EXPECT_EQ(names_in(temporary_dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"archive", "in.csv", "in.xml"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedCsvConversion,
                         testing::Combine(testing::ValuesIn(DefaultInterrupts::SIGNALS),
                                          testing::ValuesIn(CONVERSION_PASSES),
                                          testing::ValuesIn(CSV_INPUTS)),
                         [](const auto& info) {
                           return case_name({signal_name(std::get<0>(info.param)),
                                             std::get<1>(info.param),
                                             std::get<2>(info.param).name});
                         });

// True once a temporary file of the export is in `directory`; false when the
// program `pid` ended before one came.
bool temporary_file_appears(const fs::path& directory, int pid) {
  for (;;) {
    for (const std::string& name : names_in(directory)) {
      if (name.find(".tmp-") != std::string::npos) return true;
    }
    siginfo_t info{};
    // WNOWAIT leaves an ended child uncollected, so the runner can still fetch its exit status.
    // With WNOHANG the call returns at once, and si_pid stays 0 while the program is running,
    // which is why info is zeroed first. An error from waitid also counts as the end, so the loop
    // cannot spin forever on a lost process.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// No fault injection: the interrupt comes while the download is still
// running. A Windows program gets it as the console's Ctrl-C event (Wine
// makes that of SIGINT), on a thread of its own while the temporary file is
// still open.
TEST_F(OutputSafety, InterruptDuringTheDownloadRemovesTheTemporaryFile) {
  const DefaultInterrupts defaults;
  write_file(output_, "old");
  bool interrupted = false;
  RunOptions options;
  options.while_running = [&](int pid) {
    interrupted = temporary_file_appears(dir_.path(), pid) && ::kill(pid, SIGINT) == 0;
  };
  const RunResult run =
      run_qdm({"export", service_->base_url() + "/slow.xml", output_, "-F"}, options);
  ASSERT_TRUE(interrupted) << run.err;
  // A Windows program ends with STATUS_CONTROL_C_EXIT (0xC000013A), of which
  // Wine gives its Unix parent the low byte.
  EXPECT_EQ(run.status, program_under_test().windows ? 0x3A : 128 + SIGINT) << run.err;
  EXPECT_EQ(read_file(output_), "old");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"archive", "in.xml", "out.xml"}));
}

// A link that leads to nothing yet names where the output belongs: the file
// is made there, and the link stays, with or without --force.
TEST_F(OutputSafety, ALinkToNothingGetsItsFileMadeAndStaysALink) {
  QDM_SKIP_ON_WINDOWS("symbolic links are the POSIX ones here");
  fs::create_directory(dir_.path() / "real");
  for (const bool force : {false, true}) {
    const std::string link = dir_.file(force ? "forced.xml" : "link.xml");
    const std::string target = dir_.file(force ? "real/forced.xml" : "real/out.xml");
    fs::create_symlink(force ? "real/forced.xml" : "real/out.xml", link);
    std::vector<std::string> args{"export", service_->base_url() + "/doc.xml", link};
    if (force) args.push_back("-F");
    const RunResult run = run_qdm(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link)) << force;
    EXPECT_EQ(fs::read_symlink(link), force ? "real/forced.xml" : "real/out.xml");
    EXPECT_EQ(read_file(target), DOCUMENT) << force;
  }
  EXPECT_EQ(names_in(dir_.path() / "real"), (std::vector<std::string>{"forced.xml", "out.xml"}));
}

TEST_F(OutputSafety, SpecialFilesAreWrittenIntoNotReplaced) {
  QDM_SKIP_ON_WINDOWS("FIFOs and links to /proc/self/fd are POSIX files");
  const std::string link = dir_.file("stdout");
  // The link resolves in the process that opens it, so it leads to the child's own standard output
  // and the document arrives in run.out.
  fs::create_symlink("/proc/self/fd/1", link);
  RunResult run = run_qdm({"export", service_->base_url() + "/doc.xml", link});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, DOCUMENT);
  EXPECT_TRUE(fs::is_symlink(link));

  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is opened before the program starts. O_NONBLOCK lets this open return without
  // a writer, and with a reader present the program's open does not block either. The 52 bytes of
  // the document fit in the pipe's buffer, so the program can finish before anything is read.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run = run_qdm({"export", service_->base_url() + "/doc.xml", fifo});
  ASSERT_EQ(run.status, 0) << run.err;
  char received[256] = {};
  // One byte less than the buffer is read, so the zeroed last byte ends the string for the
  // comparison below.
  EXPECT_EQ(::read(reader, received, sizeof received - 1),
            static_cast<ssize_t>(std::strlen(DOCUMENT)));
  EXPECT_STREQ(received, DOCUMENT);
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"archive", "fifo", "in.xml", "stdout"}));
}

// The output as given, and the file whose old contents must survive.
struct ReplacedOutput {
  // The two paths differ for a link and are equal for a plain file, and the tests use that to tell
  // the cases apart.
  std::string given;
  std::string file;
};

struct IndirectOutputCase {
  const char* what;
  // Creates the files in the folder of the running test, so it is called from the test body and
  // not when the cases are registered.
  ReplacedOutput (*make)(const TempDir& dir);
};
// A link replaces the file it leads to, beside that file; a name with no room
// for the temporary suffix gets a shorter temporary name.
const IndirectOutputCase INDIRECT_OUTPUT_CASES[] = {
    {"link to a file in another folder",
     [](const TempDir& dir) {
       fs::create_directory(dir.path() / "real");
       const ReplacedOutput output{dir.file("link.xml"), dir.write("real/out.xml", "old")};
       // The link's target is relative and is resolved from the folder that holds the link.
       fs::create_symlink("real/out.xml", output.given);
       return output;
     }},
    {"250 byte name",
     [](const TempDir& dir) {
       // Linux file systems usually allow 255 bytes for a name. 250 leaves 5, which ".tmp-" alone
       // would use up.
       const std::string path = dir.write(std::string(250, 'n'), "old");
       return ReplacedOutput{path, path};
     }},
};

class IndirectOutput : public OutputSafety, public testing::WithParamInterface<IndirectOutputCase> {
 protected:
  // Every file under the test's folder, with its path below it.
  std::vector<std::string> files_below() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      files.push_back(fs::relative(entry.path(), dir_.path()).string());
    }
    // Directory iteration has no fixed order, and the lists from before and after a run are
    // compared directly.
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_P(IndirectOutput, IsReplacedAsAWhole) {
  QDM_SKIP_ON_WINDOWS("symbolic links and the longest name are the POSIX ones here");
  const ReplacedOutput output = GetParam().make(dir_);
  // Taken after the case has made its files and before the run, so the same list afterwards proves
  // that nothing was left behind or lost.
  const std::vector<std::string> files = files_below();
  struct stat old_status {};
  ASSERT_EQ(::stat(output.file.c_str(), &old_status), 0);
  const RunResult run = run_qdm(export_args(output.given));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output.file), DOCUMENT);
  struct stat new_status {};
  ASSERT_EQ(::stat(output.file.c_str(), &new_status), 0);
  // The old file still exists while its replacement is being written, so the two have different
  // inodes. An unchanged number means that the old file was overwritten.
  EXPECT_NE(new_status.st_ino, old_status.st_ino) << "written in place";
  EXPECT_EQ(fs::is_symlink(output.given), output.given != output.file);
  EXPECT_EQ(files_below(), files);
}

TEST_P(IndirectOutput, FailingWriteKeepsTheOldContents) {
  QDM_SKIP_ON_WINDOWS(POSIX_FAULTS);
  const ReplacedOutput output = GetParam().make(dir_);
  const std::vector<std::string> files = files_below();
  const RunResult run =
      run_qdm_failing("posix/io/rw/write", ENOSPC, dir_.path().string(), export_args(output.given));
  EXPECT_EQ(run.status, 3);
  // The message names the path as the user gave it, not the file a link leads to.
  EXPECT_EQ(run.err,
            "ERROR: Unable to write file: " + output.given + " (No space left on device)\n");
  EXPECT_EQ(read_file(output.file), "old");
  EXPECT_EQ(files_below(), files);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndirectOutput, testing::ValuesIn(INDIRECT_OUTPUT_CASES),
                         [](const auto& info) { return case_name({info.param.what}); });

class OutputPermissions : public OutputSafety {
 protected:
  // A skip in SetUp also keeps the test body from running. Root is needed both to give files to
  // another owner and to start the program as that user.
  void SetUp() override {
    QDM_SKIP_ON_WINDOWS("files have no POSIX owner, group or permission bits");
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    if (run_program("/bin/sh", {"sh", "-c", "command -v setpriv"}).status != 0) {
      GTEST_SKIP() << "setpriv (util-linux) is missing";
    }
    // The folder is open to everyone and has no sticky bit, so its permissions alone would let the
    // other user replace any file in it. A refusal can then only come from the protection of the
    // file itself.
    fs::permissions(dir_.path(), fs::perms::all);
    // The build may lie in a folder that the other user cannot enter (a home
    // folder of root): that user runs a copy of the program.
    fs::permissions(bin_dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    fs::copy_file(QDM_BINARY, program_copy_);
  }
  RunResult export_as_nobody(const std::string& output) const {
    // The supplementary groups are dropped as well, or the process would keep root's groups and
    // the access they give. setpriv then becomes the program, so the status returned is the
    // program's own.
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  program_copy_};
    const std::vector<std::string> args = export_args(output);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", argv);
  }
  TempDir bin_dir_;
  std::string program_copy_ = bin_dir_.file("quorvia-data-manager");

  // The owner's number is used for the group too. A failed assertion leaves only this helper, and
  // the calling test goes on.
  static void give(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static struct stat status_of(const std::string& path) {
    struct stat status {};
    // lstat describes a link itself, not the file behind it.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status;
  }
};

struct RefusedOutputCase {
  const char* what;
  uid_t owner;
  mode_t mode;
};
// In the first row the user owns the file but has no write bit, and in the second root owns it and
// others may only read. The folder would allow a replacement in both.
const RefusedOutputCase REFUSED_OUTPUT_CASES[] = {
    {"own read-only file", NOBODY, 0444},
    {"another user's file in a writable folder", 0, 0644},
};

class RefusedOutput : public OutputPermissions,
                      public testing::WithParamInterface<RefusedOutputCase> {};

TEST_P(RefusedOutput, ForceDoesNotOverrideWriteProtection) {
  const RefusedOutputCase& c = GetParam();
  write_file(output_, "old");
  give(output_, c.owner, c.mode);
  const RunResult run = export_as_nobody(output_);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + output_ + " (Permission denied)\n");
  EXPECT_EQ(read_file(output_), "old");
  // A file that had been replaced would now belong to the user who ran the export.
  EXPECT_EQ(status_of(output_).st_uid, c.owner);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOutput, testing::ValuesIn(REFUSED_OUTPUT_CASES),
                         [](const auto& info) { return case_name({info.param.what}); });

TEST_F(OutputPermissions, ForceReplacesTheUsersOwnWritableFile) {
  write_file(output_, "old");
  give(output_, NOBODY, 0640);
  const RunResult own = export_as_nobody(output_);
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(read_file(output_), DOCUMENT);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(status_of(output_).st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"archive", "in.xml", "out.xml"}));
}

// Nothing can replace the file: writing into it is the only way left.
TEST_F(OutputPermissions, WritableFileInAFolderThatTakesNoNewFileIsWrittenInto) {
  const fs::path folder = dir_.path() / "closed";
  fs::create_directory(folder);
  // The folder belongs to root and others may only read and enter it, so the other user can create
  // no temporary file there. The file itself is theirs and writable.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string output = (folder / "out.xml").string();
  write_file(output, "old");
  give(output, NOBODY, 0644);
  const ino_t inode = status_of(output).st_ino;
  const RunResult run = export_as_nobody(output);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), DOCUMENT);
  // Here the same inode is the wanted result: it shows that the existing file was written into.
  EXPECT_EQ(status_of(output).st_ino, inode);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.xml"});
}

TEST_F(OutputPermissions, ReplacementKeepsOwnerGroupAndMode) {
  write_file(output_, "old");
  // The export below runs as root, so a new file would belong to root unless the ownership were
  // carried over. Mode 0604 is one that a common umask such as 022 would not produce by itself.
  give(output_, NOBODY, 0604);
  const RunResult run = run_qdm(export_args(output_));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output_), DOCUMENT);
  const struct stat status = status_of(output_);
  EXPECT_EQ(status.st_uid, NOBODY);
  EXPECT_EQ(status.st_gid, NOBODY);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
}

TEST_F(OutputPermissions, LinksInStickyFoldersAreFollowedOnlyAsTheKernelAllows) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  // The expected refusal comes from the kernel, so the test makes sense only where this setting
  // can be read and is 1.
  if (!(setting >> protected_symlinks) || protected_symlinks != 1) {
    GTEST_SKIP() << "the kernel does not protect links in sticky folders here "
                    "(fs.protected_symlinks is not 1)";
  }
  const std::string victim = dir_.write("victim.xml", "keep");
  const fs::path shared = dir_.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string link = (shared / "out.xml").string();
  fs::create_symlink(victim, link);
  // lchown changes the link and not the file it leads to. In a sticky folder that everyone may
  // write to, the kernel follows a link only if it belongs to the process's user or to the
  // folder's owner. Both are root here and the link is not, so even root's export is refused.
  ASSERT_EQ(::lchown(link.c_str(), NOBODY, NOBODY), 0);
  const RunResult run = run_qdm(export_args(link));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + link + " (Permission denied)\n");
  EXPECT_EQ(read_file(victim), "keep");
}

}  // namespace
