/*
 * Checks reading, writing, replacing, copying and deleting files, and building file names from
 * templates, on real files in a temporary folder made for each test. Failures show up in two ways:
 * file_read, FileReader and file_write end the run, which run_end_of turns into a status and a
 * message, while the copy and delete functions return -1 and leave the reason in errno. The
 * replacement tests also look at inodes, permission bits, links and the folder listing, because
 * the right contents alone would not show whether the file was swapped or written in place, or
 * whether a temporary file stayed behind.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/platform_path.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::names_in;
using qdm_test::TempDir;

namespace fs = std::filesystem;

// Sets the umask for one test, so that created files get known permissions.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one, which is the only way to learn it. The mask
  // belongs to the whole process, so the destructor has to put it back for the tests that follow.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// lstat does not follow links, so for a link this gives the status of the link itself. A failed
// call is reported with the path and leaves the zeroed struct.
struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Takes a plain function pointer, so the actions passed in cannot capture and get the path as
// their argument. The trace adds that path to failures reported while the action runs.
RunEnd run_end_of(void (*action)(const std::string&), const std::string& path) {
  SCOPED_TRACE(path);
  return qdm_test::run_end_of([&] { action(path); });
}

std::string today(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns the number of bytes written, without the closing zero byte, and that count
  // becomes the length of the string.
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

TEST(FileRead, GivesTheWholeFileInTheTextConvention) {
  TempDir dir;
  std::string contents(40000, '\0');
  // The letters repeat every 26 bytes, so a block read twice, left out or put in the wrong place
  // changes the text unless it is shifted by a multiple of 26.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
  const std::string path = dir.write("in.bin", contents);

  ByteBufferPtr buffer = file_read(path.c_str());
  // The capacity counts one zero byte after the contents: 40000 + 1. used() leaves that byte out.
  EXPECT_EQ(buffer->capacity, 40001);
  EXPECT_EQ(std::string(buffer->data, 40000), contents);
  EXPECT_EQ(buffer->data[40000], '\0');
  EXPECT_EQ(buffer->used(), 40000);
}

TEST(FileRead, EmptyFileGivesCapacityOneAndAZeroByte) {
  TempDir dir;
  ByteBufferPtr buffer = file_read(dir.write("empty", "").c_str());
  EXPECT_EQ(buffer->capacity, 1);
  EXPECT_EQ(buffer->data[0], '\0');
}

TEST(FileRead, FailuresEndTheRunWithStatusOne) {
  TempDir dir;
  const std::string missing = dir.file("missing.csv");
  const RunEnd open_failure =
      run_end_of([](const std::string& path) { file_read(path.c_str()); }, missing);
  EXPECT_EQ(open_failure.status, 1);
  EXPECT_EQ(open_failure.message,
            "Unable to read file " + missing + " (" + std::strerror(ENOENT) + ")");

  // A directory opens but cannot be read.
  const RunEnd read_failure =
      run_end_of([](const std::string& path) { file_read(path.c_str()); }, dir.path().string());
  EXPECT_EQ(read_failure.status, 1);
  EXPECT_EQ(read_failure.message,
            "Unable to read file " + dir.path().string() + ": " + std::strerror(EISDIR));
}

TEST(FileRead, FileThatEndsBeforeItsSizeIsAReadFailure) {
  TempDir dir;
  const std::string path = dir.write("short.bin", "abc");
  // The reader is opened while the file has 3 bytes, and the file is cut to 1 byte before the
  // read. Reading then meets the end of the file, which sets no errno, so the message carries a
  // text of its own instead of a system error.
  FileReader file(path.c_str());
  std::filesystem::resize_file(path, 1);
  char bytes[3];
  const RunEnd end = qdm_test::run_end_of([&] { file.read_exactly(bytes, 3); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Unable to read file " + path + ": File changed while it was read");
}

TEST(FileWrite, WritesCapacityMinusOneBytes) {
  TempDir dir;
  ByteBufferPtr buffer = buffer_create(0);
  // An empty text has capacity 1, so 0 bytes are written. The target must still be emptied: "old
  // contents" may not survive a write of nothing.
  buffer_set_text(*buffer, "", 0);
  const std::string path = dir.write("out.txt", "old contents");
  EXPECT_EQ(file_write(*buffer, path.c_str()), 0);
  EXPECT_EQ(qdm_test::read_file(path), "");

  // The carriage return counts and arrives unchanged: 4 bytes in, 4 bytes in the file, with no
  // conversion of line ends.
  buffer_set_text(*buffer, "a\r\nb", 4);
  EXPECT_EQ(file_write(*buffer, path.c_str()), 4);
  EXPECT_EQ(qdm_test::read_file(path), "a\r\nb");
}

TEST(FileWrite, FailureEndsTheRunWithStatusThree) {
  TempDir dir;
  // The parent folder does not exist, so opening the target fails with ENOENT even for a user who
  // may write everywhere.
  const std::string path = dir.file("no-such-dir") + PATH_SEPARATOR + "out.txt";
  const RunEnd end = run_end_of(
      [](const std::string& target) {
        ByteBufferPtr buffer = buffer_create(0);
        buffer_set_text(*buffer, "x", 1);
        file_write(*buffer, target.c_str());
      },
      path);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.message, "Unable to write file: " + path + " (" + std::strerror(ENOENT) + ")");
}

TEST(FileWriteReplace, ReplacesTheTargetAndLeavesNoTemporaryBehind) {
  TempDir dir;
  const std::string path = dir.write("out.xml", "old");
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, "new contents", 12);
  EXPECT_EQ(file_write_replace(*buffer, path.c_str()), 12);
  EXPECT_EQ(qdm_test::read_file(path), "new contents");
  // Counts the entries of the folder; a temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Pieces go to a temporary file at once; the target changes only at commit,
// and an output given up on leaves nothing behind, whether the target was
// missing, a regular file or a link.
TEST(OutputFile, PiecesReplaceTheTargetOnlyWhenCommitted) {
  for (const bool through_link : {false, true}) {
    TempDir dir;
    const std::string real = dir.write("out.xml", "old");
    const std::string path = through_link ? dir.file("link.xml") : real;
    if (through_link) fs::create_symlink(real, path);
    const std::string missing = dir.file("new.xml");
    // Each output is destroyed at the end of the loop body without a commit, once for an existing
    // target and once for a missing one. Afterwards the old text must be there and new.xml must
    // not.
    for (const std::string& target : {path, missing}) {
      OutputFile output(target);
      output.write("new ", 4);
      output.write("contents", 8);
    }
    EXPECT_EQ(qdm_test::read_file(real), "old");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(names_in(dir.path()).size(), through_link ? 2u : 1u);

    OutputFile output(path);
    output.write("new ", 4);
    output.write("contents", 8);
    output.commit();
    EXPECT_EQ(qdm_test::read_file(real), "new contents");
    // After the commit the link is still a link and the file it leads to has the new text.
    // Renaming the temporary file over the link itself would have left "old" in the real file.
    EXPECT_EQ(fs::is_symlink(path), through_link);
    EXPECT_EQ(names_in(dir.path()).size(), through_link ? 2u : 1u);
  }
}

TEST(FileWriteReplace, KeepsPermissionsAndWritesThroughLinks) {
  TempDir dir;
  const std::string real = dir.write("real.xml", "old");
  // 0600 differs from the 0644 that a new file gets under the common umask 022, so the check at
  // the end can tell kept permissions from default ones.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = dir.file("link.xml");
  fs::create_symlink(real, link);
  ByteBufferPtr buffer = qdm_test::text_buffer("new");
  file_write_replace(*buffer, link.c_str());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(qdm_test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Written in place, the file would keep its inode, and a failure halfway
// would leave it cut short.
TEST(FileWriteReplace, ReplacesTheFileAChainOfLinksLeadsToAndKeepsTheLinks) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory(dir.path() / "links");
  const std::string real = dir.write("real/out.xml", "old");
  // The old file still exists while its replacement is being written, so the two cannot share an
  // inode number. A different number afterwards therefore shows a swap and not a write in place.
  const ino_t old_inode = status_of(real).st_ino;
  const std::string first = dir.file("links/first.xml");
  const std::string second = dir.file("second.xml");
  // Relative link targets count from the folder of the link, not from the working directory:
  // links/first.xml leads to second.xml one level up, and that leads to real/out.xml.
  fs::create_symlink("../second.xml", first);
  fs::create_symlink("real/out.xml", second);
  file_write_replace(*qdm_test::text_buffer("new"), first.c_str());
  EXPECT_EQ(qdm_test::read_file(real), "new");
  EXPECT_NE(status_of(real).st_ino, old_inode);
  EXPECT_EQ(fs::read_symlink(first), "../second.xml");
  EXPECT_EQ(fs::read_symlink(second), "real/out.xml");
  // Neither the folder of the real file nor that of the first link may hold a leftover temporary
  // file.
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"out.xml"});
  EXPECT_EQ(names_in(dir.path() / "links"), std::vector<std::string>{"first.xml"});
}

// 250 bytes: the name with ".tmp-XXXXXXXX" after it is longer than a folder
// takes.
TEST(FileWriteReplace, ReplacesFilesWhoseNamesLeaveNoRoomForTheTemporarySuffix) {
  TempDir dir;
  // The suffix is 13 bytes long, so the full temporary name would take 263 bytes, while the usual
  // Linux file systems allow 255. The name has to be shortened for the temporary file only; the
  // target keeps all 250.
  const std::string name(250, 'n');
  const std::string path = dir.write(name, "old");
  const std::string source = dir.write("in.csv", "copied");
  const ino_t old_inode = status_of(path).st_ino;
  file_write_replace(*qdm_test::text_buffer("new"), path.c_str());
  EXPECT_EQ(qdm_test::read_file(path), "new");
  EXPECT_NE(status_of(path).st_ino, old_inode);
  ASSERT_EQ(file_copy_replace(source.c_str(), path.c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(qdm_test::read_file(path), "copied");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.csv", name}));
}

TEST(OutputFile, TemporaryNameOfALongNameIsCutBetweenCharacters) {
  TempDir dir;
  // The name has 1 + 124 * 2 = 249 bytes. With 13 bytes for the suffix, 255 - 13 = 242 bytes are
  // left, and a cut at 242 would fall inside a two-byte character, so 1 + 120 * 2 = 241 are kept.
  // The single "x" in front is what makes the limit fall in the middle of a character.
  std::string name = "x";
  for (int i = 0; i < 124; ++i) name += "\u00e9";  // two bytes each in UTF-8
  const std::string path = dir.write(name, "old");
  // Not committed before the checks, so the temporary file is still in the folder when the names
  // are listed.
  OutputFile output(path);
  output.write("new", 3);
  std::string kept = "x";
  for (int i = 0; i < 120; ++i) kept += "\u00e9";  // 241 bytes: one more byte would split one
  std::vector<std::string> names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // Takes out the target, which leaves the temporary name as the only entry.
  std::erase(names, name);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].substr(0, kept.size() + 5), kept + ".tmp-");
  // 13 is ".tmp-" with 5 bytes and 8 more characters, of which only the number is checked.
  EXPECT_EQ(names[0].size(), kept.size() + 13);
}

TEST(FileWriteReplace, KeepsThePermissionBitsOfTheReplacedFile) {
  // Under this mask a file created with 0666 gets 0644. The other four modes in the list can
  // therefore only come from the replaced file.
  const ScopedUmask umask(022);
  for (const mode_t mode : {0644, 0600, 0604, 0640, 0755}) {
    TempDir dir;
    const std::string path = dir.write("out.xml", "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    file_write_replace(*qdm_test::text_buffer("new"), path.c_str());
    EXPECT_EQ(qdm_test::read_file(path), "new");
    // 07777 keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type that st_mode also holds.
    EXPECT_EQ(status_of(path).st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.xml"});
  }
}

TEST(FileWriteReplace, KeepsTheOwnerAndGroupOfTheReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const std::string path = dir.write("out.xml", "old");
  // The ids differ from those of root, which runs this test, so a replacement file that was merely
  // created would show user 0.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  file_write_replace(*qdm_test::text_buffer("new"), path.c_str());
  EXPECT_EQ(qdm_test::read_file(path), "new");
  EXPECT_EQ(status_of(path).st_uid, 65534u);
  EXPECT_EQ(status_of(path).st_gid, 65534u);
}

TEST(FileWriteReplace, WritesIntoFifosAndLinksToDescriptorsInsteadOfReplacingThem) {
  TempDir dir;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string link = dir.file("stdout");
  // This link leads to the open write end of the pipe, as /dev/stdout does for standard output. A
  // rename over it would cut the reader off from the data.
  fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), link);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until someone has it open for reading, so the reader must
  // come first. With O_NONBLOCK its own open returns at once instead of waiting for a writer.
  const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);

  for (const auto& [path, reader] : {std::pair{link, ends[0]}, std::pair{fifo, fifo_reader}}) {
    EXPECT_EQ(file_write_replace(*qdm_test::text_buffer("data"), path.c_str()), 4);
    // Filled with zeros, so the 4 bytes read are followed by a zero byte and can be compared as a
    // C string.
    char received[16] = {};
    EXPECT_EQ(::read(reader, received, sizeof received), 4) << path;
    EXPECT_STREQ(received, "data");
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "stdout"}));
  for (const int fd : {ends[0], ends[1], fifo_reader}) ::close(fd);
}

TEST(FileWriteReplace, WritesIntoADeviceNodeInsteadOfReplacingIt) {
  TempDir dir;
  const std::string device = dir.file("null");
  // Major 1, minor 3 is the null device on Linux. Creating a node needs privileges that a test run
  // often lacks, so a refusal skips the test.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot create a device node: " << std::strerror(errno);
  }
  // A node can be created and still refuse to open, for example on a file system mounted with
  // nodev. Trying it first keeps that from looking like a failure of file_write_replace.
  const int probe = ::open(device.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes do not open here: " << std::strerror(errno);
  ::close(probe);
  EXPECT_EQ(file_write_replace(*qdm_test::text_buffer("data"), device.c_str()), 4);
  // A replacement by rename would have left a regular file under this name.
  EXPECT_TRUE(S_ISCHR(status_of(device).st_mode));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"null"});
}

TEST(FileCopy, CopiesIntoANewFile) {
  TempDir dir;
  const std::string contents(10000, 'q');
  const std::string source = dir.write("in.csv", contents);
  const std::string target = dir.file("copy.csv");
  EXPECT_EQ(file_copy(source.c_str(), target.c_str()), 0);
  EXPECT_EQ(qdm_test::read_file(target), contents);
}

TEST(FileCopy, ExistingTargetFailsWithEexistAndStaysUnchanged) {
  TempDir dir;
  const std::string source = dir.write("in.csv", "new");
  const std::string target = dir.write("copy.csv", "old");
  // Cleared first, so that the value checked below must come from this call and not from an
  // earlier one.
  errno = 0;
  EXPECT_EQ(file_copy(source.c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(qdm_test::read_file(target), "old");
}

TEST(FileCopy, MissingSourceFailsWithItsErrnoAndCreatesNothing) {
  TempDir dir;
  const std::string target = dir.file("copy.csv");
  errno = 0;
  EXPECT_EQ(file_copy(dir.file("missing.csv").c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // A copy that created its target before opening the source would leave an empty file here.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FileCopy, FailedReadRemovesThePartialTargetAndKeepsTheReadErrno) {
  TempDir dir;
  // A folder can be opened for reading, but read fails on it with EISDIR, so the copy gets past
  // the open and fails later. The errno seen by the caller must still be that of the read,
  // whatever the removal of the target did after it.
  const std::string source = dir.file("source-dir");
  std::filesystem::create_directory(source);
  const std::string target = dir.file("copy.csv");
  errno = 0;
  EXPECT_EQ(file_copy(source.c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FileCopy, CopiesAndReplacementsGetPermissions0640) {
  const ScopedUmask umask(022);
  // Both functions have the same signature, so one loop covers them. The mode 0640 is set on the
  // source and expected on the target, where the default under this mask would be 0644.
  for (const auto copy : {file_copy, file_copy_replace}) {
    TempDir dir;
    const std::string source = dir.write("in.csv", "data");
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const std::string target = dir.file("copy.csv");
    // file_copy refuses an existing target, so only the replacing function gets one.
    if (copy == file_copy_replace) qdm_test::write_file(target, "old");
    ASSERT_EQ(copy(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(qdm_test::read_file(target), "data");
    EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.csv", "in.csv"}));
  }
}

TEST(FileCopyReplace, FailedCopyLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // Again a folder as source, so the failure comes while reading. The old target must be untouched
  // at that point, which holds only if the copy is built elsewhere first.
  const std::string source = dir.file("source-dir");
  fs::create_directory(source);
  const std::string target = dir.write("copy.csv", "old");
  errno = 0;
  EXPECT_EQ(file_copy_replace(source.c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(qdm_test::read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.csv", "source-dir"}));
}

TEST(FileDelete, RemovesTheFileOrFailsWithErrno) {
  TempDir dir;
  const std::string path = dir.write("gone.csv", "x");
  EXPECT_EQ(file_delete(path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  errno = 0;
  // The second call finds nothing to delete, which counts as a failure and not as success.
  EXPECT_EQ(file_delete(path.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileTests, DistinguishRegularFilesDirectoriesAndMissingPaths) {
  TempDir dir;
  const std::string file = dir.write("f.txt", "x");
  const std::string directory = dir.path().string();
  const std::string missing = dir.file("missing");
  EXPECT_TRUE(file_is_regular(file.c_str()));
  EXPECT_FALSE(file_is_regular(directory.c_str()));
  EXPECT_FALSE(file_is_regular(missing.c_str()));
  EXPECT_TRUE(file_is_directory(directory.c_str()));
  EXPECT_FALSE(file_is_directory(file.c_str()));
  EXPECT_FALSE(file_is_directory(missing.c_str()));
  EXPECT_TRUE(file_is_readable(file.c_str()));
  EXPECT_TRUE(file_is_writable(directory.c_str()));
  EXPECT_FALSE(file_is_readable(missing.c_str()));
  EXPECT_FALSE(file_is_writable(missing.c_str()));
}

TEST(NameTemplate, WithoutPercentIsReturnedUnchangedInBothModes) {
  // Without a percent sign the expansion is skipped as a whole, and with it the replacement of
  // characters: quotes, apostrophes and separators stay, even in name mode. The tests below show
  // the same characters changing once a "%" is present.
  for (const TemplateMode mode : {TemplateMode::name_mode, TemplateMode::path_mode}) {
    EXPECT_EQ(file_name_from_template("in.csv", "backup.csv", mode), "backup.csv");
    EXPECT_EQ(file_name_from_template("in.csv", "old\\backup's \"x\"/y.csv", mode),
              "old\\backup's \"x\"/y.csv");
  }
}

TEST(NameTemplate, NameModeInsertsTheSourceNameForDoubledPercentF) {
  // The date is taken before and after the call, so the test also passes when midnight falls in
  // between.
  const std::string before = today("%Y%m%d");
  // Two steps work together here: the time expansion turns "%%" into "%", which leaves "%f", and
  // name mode then puts the source name in its place.
  const auto name = file_name_from_template("in.csv", "%Y%m%d_%%f", TemplateMode::name_mode);
  const std::string after = today("%Y%m%d");
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(*name == before + "_in.csv" || *name == after + "_in.csv") << *name;
  // The source name is inserted as it is, even with characters that the
  // expansion itself would replace, and a "%f" inside it stays.
  EXPECT_EQ(file_name_from_template("a'%f.csv", "x_%%f", TemplateMode::name_mode), "x_a'%f.csv");
  // Path mode leaves the placeholder alone.
  EXPECT_EQ(file_name_from_template("in.csv", "x_%%f", TemplateMode::path_mode), "x_%f");
}

TEST(NameTemplate, SeparatorsBecomeUnderscoresInNameModeOnly) {
  const std::string year = today("%Y");
  // Each separator turns into one underscore, so "\x/y" after the year becomes "_x_y".
  EXPECT_EQ(file_name_from_template("in.csv", "%Y\\x/y", TemplateMode::name_mode), year + "_x_y");
  EXPECT_EQ(file_name_from_template("in.csv", "D:\\out/%Y.xml", TemplateMode::path_mode),
            "D:\\out/" + year + ".xml");
}

TEST(NameTemplate, LineFeedsQuotesAndApostrophesBecomeUnderscoresInBothModes) {
  for (const TemplateMode mode : {TemplateMode::name_mode, TemplateMode::path_mode}) {
    // Character by character: the line feed and the quote after "a" give "__", the quote and the
    // apostrophe after "b" give "__", and the apostrophe after "c" gives "_". "%%" shrinks to "%",
    // and the characters after it stay, although Windows does not allow them in names.
    EXPECT_EQ(file_name_from_template("in.csv", "a\n\"b\"'c'%%:*?<>|", mode), "a__b__c_%:*?<>|");
  }
}

TEST(NameTemplate, ExpansionOf1024BytesOrMoreGivesNoResult) {
  // The leading "%%" is needed to start the expansion at all, since a template without a percent
  // sign is returned unchanged at any length. It yields one byte, so 1 + 1022 = 1023 is the
  // longest result and one more "a" gives none.
  const std::string fits = "%%" + std::string(1022, 'a');      // expands to 1023 bytes
  const std::string too_long = "%%" + std::string(1023, 'a');  // expands to 1024 bytes
  EXPECT_EQ(file_name_from_template("in.csv", fits.c_str(), TemplateMode::path_mode)->size(),
            1023u);
  EXPECT_FALSE(
      file_name_from_template("in.csv", too_long.c_str(), TemplateMode::path_mode).has_value());
}

}  // namespace
