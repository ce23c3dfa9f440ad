/*
 * Runs the handling of an input file after its import on real files in a temporary directory. The
 * fixture writes the input, records its identity and creates an archive directory; a test then
 * adjusts settings or files, calls the handler and checks the status, the message and what is left
 * on disk. The rule behind most tests is that a failed step must leave the input in place. The
 * last part crosses several ways of changing the input after its identity was taken with the copy,
 * move and delete actions.
 */
#include "commands/file_handling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <tuple>

#include "base/diagnostics.h"
#include "base/files.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qdm_test::TempDir;

class FileHandling : public ::testing::Test {
 protected:
  // Force, verbose and the rename template stay at their defaults, so a test that needs them sets
  // them on the returned copy.
  RunSettings settings_for(int32_t actions) {
    RunSettings settings;
    settings.file_actions = actions;
    settings.target_directory = archive_;
    return settings;
  }
  // Returns the status the run ended with; the message is handed out only when the caller passes a
  // place for it.
  int expect_failure(const RunSettings& settings, std::string* message = nullptr) {
    const RunEnd end = qdm_test::run_end_of([&] { handle(settings); });
    if (message) *message = end.message;
    return end.status;
  }

  // Passes the identity recorded at set-up, not a fresh one, so that whatever a test does to the
  // input in between counts as a change.
  void handle(const RunSettings& settings) const { handle_input_file(settings, input_, imported_); }
  static FileIdentity identity_of(const std::string& path) {
    FileIdentity identity;
    // EXPECT and not ASSERT, because ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(file_identity(path.c_str(), identity)) << path;
    return identity;
  }

  // Members are initialised in the order they are declared, and the later ones use the earlier:
  // the input needs the directory, and the identity needs the written input. Keep this order.
  TempDir dir_;
  std::string input_ = dir_.write("in.csv", "a;b\n1;2\n");
  FileIdentity imported_ = identity_of(input_);
  std::string archive_ = [this] {
    fs::create_directory(dir_.path() / "archive");
    return dir_.file("archive");
  }();
};

TEST_F(FileHandling, MoveCopiesThenDeletesTheInput) {
  handle(settings_for(FILE_ACTION_MOVE));
  EXPECT_FALSE(fs::exists(input_));
  EXPECT_EQ(qdm_test::read_file(archive_ + "/in.csv"), "a;b\n1;2\n");
}

TEST_F(FileHandling, ExistingTargetWithoutForceKeepsTheInput) {
  qdm_test::write_file(archive_ + "/in.csv", "old");
  std::string message;
  // The refused copy must also stop the delete that a move would do next; otherwise the only copy
  // of the new data would be lost.
  EXPECT_EQ(expect_failure(settings_for(FILE_ACTION_MOVE), &message), 3);
  EXPECT_EQ(message, "Unable to copy/move file " + archive_ + "/in.csv (File already exists)");
  EXPECT_TRUE(fs::exists(input_));
  EXPECT_EQ(qdm_test::read_file(archive_ + "/in.csv"), "old");
}

TEST_F(FileHandling, ForceReplacesTheTargetAndReportsEachStep) {
  qdm_test::write_file(archive_ + "/in.csv", "old");
  RunSettings settings = settings_for(FILE_ACTION_MOVE);
  settings.force = 1;
  settings.verbose = 1;
  testing::internal::CaptureStdout();
  handle(settings);
  const std::string target = archive_ + "/in.csv";
  // The output is compared whole, so the order overwrite, copy, delete and the exact wording are
  // both fixed here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Overwriting file " + target +
                                                        "\nCopyied file " + input_ + " to " +
                                                        target + "\nDeleted file " + input_ + "\n");
  EXPECT_EQ(qdm_test::read_file(target), "a;b\n1;2\n");
}

TEST_F(FileHandling, MovingAFileOntoItselfNeverDeletesIt) {
  RunSettings settings = settings_for(FILE_ACTION_MOVE);
  settings.target_directory = dir_.path().string();
  // With force set, an existing target is no reason to refuse, so the failure has to come from
  // recognising the source as its own target.
  settings.force = 1;
  std::string message;
  EXPECT_EQ(expect_failure(settings, &message), 3);
  EXPECT_EQ(message, "Unable to copy/move file " + dir_.path().string() + "/in.csv" +
                         " (Source and target are the same file)");
  EXPECT_EQ(qdm_test::read_file(input_), "a;b\n1;2\n");
}

// Other spellings of the input's own directory, and a second name of the
// input itself: the file's identity decides, not the path's text.
TEST_F(FileHandling, TargetThatIsTheInputUnderAnotherNameIsNeverDeleted) {
  fs::create_directory_symlink(dir_.path(), dir_.path() / "alias");
  // Three spellings of one directory: a trailing dot, a step into the archive and back, and the
  // symbolic link made above. The message repeats the spelling given, not a resolved path.
  const std::string own_directory_names[] = {
      dir_.path().string() + "/.", dir_.path().string() + "/archive/..", dir_.file("alias")};
  for (const std::string& directory : own_directory_names) {
    SCOPED_TRACE(directory);
    RunSettings settings = settings_for(FILE_ACTION_MOVE);
    settings.target_directory = directory;
    settings.force = 1;
    std::string message;
    EXPECT_EQ(expect_failure(settings, &message), 3);
    EXPECT_EQ(message, "Unable to copy/move file " + directory + "/in.csv" +
                           " (Source and target are the same file)");
    EXPECT_EQ(qdm_test::read_file(input_), "a;b\n1;2\n");
  }
  // A hard link has its own path, and resolving links does not lead back to the input, so
  // comparing even resolved paths would miss it. Overwriting it would write to the input's own
  // data.
  fs::create_hard_link(input_, archive_ + "/in.csv");
  RunSettings settings = settings_for(FILE_ACTION_MOVE);
  settings.force = 1;
  EXPECT_EQ(expect_failure(settings), 3);
  EXPECT_EQ(qdm_test::read_file(input_), "a;b\n1;2\n");
}

TEST_F(FileHandling, RenameTemplateNamesTheCopyAndKeepsItInTheDirectory) {
  RunSettings settings = settings_for(FILE_ACTION_COPY | FILE_ACTION_RENAME);
  // The year depends on the clock, so the pattern accepts four digits. The slash turns into an
  // underscore, which keeps the file directly in the archive, and %%f ends up as the input's name:
  // for 2024 the result is 2024_in.csv.
  settings.rename_template = "%Y/%%f";
  EXPECT_TRUE(std::regex_match(copy_target_path(settings, input_),
                               std::regex(".*/archive/\\d{4}_in\\.csv")));
  // Without placeholders the template is the whole name, and nothing of the input's name is added.
  settings.rename_template = "plain.csv";
  EXPECT_EQ(copy_target_path(settings, input_), archive_ + "/plain.csv");
}

TEST_F(FileHandling, RenameTemplateThatCannotBeExpandedEndsWithStatus3) {
  RunSettings settings = settings_for(FILE_ACTION_MOVE | FILE_ACTION_RENAME);
  // With the year filled in, the name would be 1104 characters long. The run must fail on it, not
  // go on with a shortened or empty name.
  settings.rename_template = std::string(1100, 'x') + "%Y";
  EXPECT_EQ(expect_failure(settings), 3);
  EXPECT_TRUE(fs::exists(input_));
}

TEST_F(FileHandling, TargetThatIsADirectoryFailsTheCopyAndKeepsTheInput) {
  // Gives the system's text "File exists", unlike the "File already exists" reported for a regular
  // file when force is off.
  fs::create_directory(archive_ + "/in.csv");
  std::string message;
  EXPECT_EQ(expect_failure(settings_for(FILE_ACTION_MOVE), &message), 3);
  EXPECT_EQ(message, "Unable to copy/move file " + archive_ + "/in.csv (File exists)");
  EXPECT_TRUE(fs::exists(input_));
}

TEST_F(FileHandling, DeleteFailureNamesTheInput) {
  RunSettings settings = settings_for(FILE_ACTION_DELETE);
  // A missing input is reported with the system's own reason and not as a changed file.
  fs::remove(input_);
  std::string message;
  EXPECT_EQ(expect_failure(settings, &message), 3);
  EXPECT_EQ(message, "Unable to delete file " + input_ + " (No such file or directory)");
}

// Each change shows in one of the compared properties alone: size, time,
// file.
struct InputChange {
  const char* what;
  void (*change)(const std::string& input);
};
const InputChange INPUT_CHANGES[] = {
    {"grown at the same time",
     [](const std::string& input) {
       const auto written = fs::last_write_time(input);
       qdm_test::write_file(input, "a;b\n1;2\n3;4\n");
       // Writing updates the time, so it is put back; only the size, 12 bytes instead of 8, still
       // differs.
       fs::last_write_time(input, written);
     }},
    {"rewritten at the same size",
     [](const std::string& input) {
       const auto written = fs::last_write_time(input);
       qdm_test::write_file(input, "a;b\n5;6\n");
       // Set explicitly, since a rewrite straight after the first write could get the same time on
       // a file system with coarse timestamps.
       fs::last_write_time(input, written + std::chrono::seconds(1));
     }},
    {"replaced by a file of the same size and time",
     [](const std::string& input) {
       const auto written = fs::last_write_time(input);
       // Renamed, not removed: while the old file exists, its inode number cannot be given to the
       // new one, so the two are sure to differ.
       fs::rename(input, input + ".old");
       qdm_test::write_file(input, "a;b\n1;2\n");
       fs::last_write_time(input, written);
     }},
};

struct ChangedInputAction {
  const char* name;
  int32_t actions;
  const char* reason_prefix;  // the message up to the file name
  // True when the message ends in the target's path, false when it names the input.
  bool names_target;
};
const ChangedInputAction CHANGED_INPUT_ACTIONS[] = {
    {"copy", FILE_ACTION_COPY, "Unable to copy/move file ", true},
    {"move", FILE_ACTION_MOVE, "Unable to copy/move file ", true},
    {"delete", FILE_ACTION_DELETE, "Unable to delete file ", false},
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChangedInput
    : public FileHandling,
      public testing::WithParamInterface<std::tuple<InputChange, ChangedInputAction>> {};

TEST_P(ChangedInput, IsLeftWhereItIs) {
  const auto& [change, action] = GetParam();
  change.change(input_);
  // Read after the change, because the handler must preserve the new content, not what the fixture
  // wrote.
  const std::string changed = qdm_test::read_file(input_);
  std::string message;
  EXPECT_EQ(expect_failure(settings_for(action.actions), &message), 3);
  const std::string named = action.names_target ? archive_ + "/in.csv" : input_;
  EXPECT_EQ(message, action.reason_prefix + named + " (File changed while it was imported)");
  EXPECT_EQ(qdm_test::read_file(input_), changed);
  // The change has to be noticed without leaving a copy behind, not even a partial one.
  EXPECT_TRUE(fs::is_empty(archive_));
}

// Combines each change with each action, nine tests in all; a new row in either table is picked up
// by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedInput,
    testing::Combine(testing::ValuesIn(INPUT_CHANGES), testing::ValuesIn(CHANGED_INPUT_ACTIONS)),
    [](const auto& info) {
      // The change texts contain spaces, which test names may not, so both parts go through
      // case_name.
      return qdm_test::case_name({std::get<0>(info.param).what, std::get<1>(info.param).name});
    });

}  // namespace
