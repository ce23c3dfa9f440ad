// Names, titles and comments beyond ASCII (Polish, Japanese, Cyrillic,
// German) and paths longer than 260 characters, for every file the program
// reads or writes. A Windows program gets them as a Windows user types them;
// its runtime's ANSI code page holds none of the names, and a name it cannot
// hold becomes another one. The envelope the service gets must stay UTF-8.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/windows_names.h"
#include "standin/standin_service.h"
#include "support/case_name.h"
#include "support/terminal_run.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::RecordedRequest;
using qdm_standin::StandinService;

constexpr const char* PASSWORD = "Uni-Pw";
constexpr const char* CSV = "Id;Name\n1;Ada\n";
constexpr const char* DOCUMENT = "<?xml version=\"1.0\"?>\n<list><item>1</item></list>\n";
constexpr const char* STYLESHEET =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><mapped><xsl:value-of select=\"//a\"/></mapped></xsl:template>"
    "</xsl:stylesheet>";

// Wine turns the arguments and the environment into UTF-16 by the locale's
// character set, whatever locale the tests run in.
RunOptions utf8_locale() {
  RunOptions options;
  options.env["LC_ALL"] = "C.UTF-8";
  return options;
}

// The file `path` as its user types it: a Windows user with the drive and '\'.
std::string typed(const fs::path& path) {
  return program_under_test().windows ? "Z:" + backslashed(path.string()) : path.string();
}

// A strict parser refuses a request that is no UTF-8 ("Input is not proper UTF-8").
bool is_well_formed_utf8_xml(const std::string& text) {
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  return doc != nullptr;
}

// Folder names that make every path under them longer than 260 characters.
fs::path long_folder() {
  fs::path folder;
  for (int level = 0; level < 5; ++level) {
    folder /= "Gehälter_März_Überstunden_" + std::to_string(level) + "_abcdefghijklmnopqrstuvwxyz";
  }
  return folder;
}

// Where the name lies: the folder under the test's folder ("" for the
// test's folder itself) and the name without its extension.
struct NameCase {
  const char* label;
  fs::path (*folder)();
  const char* stem;
};
const NameCase NAME_CASES[] = {
    {"polish", [] { return fs::path(); }, "Łódź"},
    {"japanese", [] { return fs::path(); }, "給与"},
    {"cyrillic", [] { return fs::path(); }, "Архив"},
    {"german", [] { return fs::path(); }, "Müller_Gehälter"},
    {"longer_than_260", &long_folder, "Łódź"},
};

class UnicodeNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (program_under_test().windows) make_test_share();
    service_ = new StandinService(false);
    service_->serve_file("/doc.xml", DOCUMENT, "application/xml");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->clear_requests(); }

 public:
  static StandinService& service() { return *service_; }
  RunResult run(const std::vector<std::string>& args, RunOptions options = utf8_locale()) const {
    options.working_directory = dir_.path().string();
    return run_qdm(args, options);
  }
  RunResult import(const std::string& type, const std::string& file,
                   const std::vector<std::string>& extra = {},
                   const std::string& password = PASSWORD) const {
    std::vector<std::string> args{
        "--svc-url", service_->base_url(), "import:employee", "-u", "demo", "-p", password};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {type, file});
    return run(args);
  }
  // The single import the service received, checked to be UTF-8 XML.
  RecordedRequest received() const {
    const std::vector<RecordedRequest> requests = service_->requests();
    if (requests.size() != 1) {
      ADD_FAILURE() << requests.size() << " requests";
      return {};
    }
    EXPECT_TRUE(is_well_formed_utf8_xml(requests[0].body)) << requests[0].body;
    return requests[0];
  }

 protected:
  static StandinService* service_;
  TempDir dir_;
};

StandinService* UnicodeNames::service_ = nullptr;

// The wrong-file case: the ANSI form of "Łódź.csv" is "Lódz.csv", which
// lies beside it.
TEST_F(UnicodeNames, ImportsAndMovesTheNamedFileNotTheOneItsAnsiFormNames) {
  for (const char* folder : {"in", "out"}) fs::create_directory(dir_.path() / folder);
  const std::string named = dir_.write("in/Łódź.csv", "Id;Name\n1;Right\n");
  const std::string other = dir_.write("in/Lódz.csv", "Id;Name\n1;Wrong\n");
  const RunResult result =
      import("staffing-csv", typed(named), {"-M", typed(dir_.path() / "out"), "-v"});
  ASSERT_EQ(result.status, 0) << result.err;
  const RecordedRequest request = received();
  EXPECT_NE(request.decoded.at("File").find("<String>Right</String>"), std::string::npos)
      << request.decoded.at("File");
  EXPECT_EQ(request.decoded.at("Filename"), "Łódź.xml");
  EXPECT_EQ(names_in(dir_.path() / "in"), std::vector<std::string>{"Lódz.csv"});
  EXPECT_EQ(names_in(dir_.path() / "out"), std::vector<std::string>{"Łódź.csv"});
  EXPECT_EQ(read_file(other), "Id;Name\n1;Wrong\n");
}

TEST_F(UnicodeNames, TitleCommentAndFileNameReachTheEnvelopeAsUtf8) {
  const std::string input = dir_.write("Müller_Gehälter.csv", CSV);
  const RunResult result =
      import("staffing-csv", typed(input), {"-t", "Gehälter März", "-c", "Überstunden"});
  ASSERT_EQ(result.status, 0) << result.err;
  const RecordedRequest request = received();
  EXPECT_EQ(request.decoded.at("Title"), "Gehälter März");
  EXPECT_EQ(request.decoded.at("Comments"), "Überstunden");
  EXPECT_EQ(request.decoded.at("Filename"), "Müller_Gehälter.xml");
}

TEST_F(UnicodeNames, PasswordFromAnEnvironmentVariableKeepsItsCharacters) {
  RunOptions options = utf8_locale();
  options.env["QDM_TEST_UNICODE_PASSWORD"] = "Pässwört-給与";
  options.working_directory = dir_.path().string();
  const RunResult result = run_qdm(
      {"--svc-url", service_->base_url(), "import:employee", "-u", "demo", "-p",
       "env:QDM_TEST_UNICODE_PASSWORD", "staffing-csv", typed(dir_.write("staff.csv", CSV))},
      options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(received().decoded.at("AuthenticationKey"), "Pässwört-給与");
}

// The bundle is read by the TLS library, which takes the name as UTF-8.
TEST_F(UnicodeNames, CaBundleNamedBeyondAsciiMakesTheStandInTrusted) {
  const StandinService service(true);
  fs::create_directory(dir_.path() / "Zertifikate_Übersicht");
  const std::string bundle =
      dir_.write("Zertifikate_Übersicht/証明書.pem", read_file(service.ca_bundle_path()));
  RunOptions options = utf8_locale();
  options.env["QDM_CA_BUNDLE"] = typed(bundle);
  options.working_directory = dir_.path().string();
  const RunResult result =
      run_qdm({"--svc-url", service.base_url(), "import:employee", "-u", "demo", "-p", PASSWORD,
               "staffing-csv", typed(dir_.write("staff.csv", CSV))},
              options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(service.requests().size(), 1u);
}

// The characters a console showed, without the control sequences Wine's
// console writes around them and the line ends it puts where a line wraps.
std::string shown_characters(const std::string& terminal) {
  std::string shown;
  for (size_t i = 0; i < terminal.size(); ++i) {
    if (terminal[i] == '\x1b' && i + 1 < terminal.size() && terminal[i + 1] == '[') {
      i += 2;
      while (i < terminal.size() && !std::isalpha(static_cast<unsigned char>(terminal[i]))) ++i;
    } else if (terminal[i] != '\r' && terminal[i] != '\n') {
      shown += terminal[i];
    }
  }
  return shown;
}

// A console shows the characters themselves: the runtime's narrow writes
// would show the UTF-8 bytes as characters of the console's code page.
TEST_F(UnicodeNames, ConsoleShowsTheNameOfAMissingFile) {
  QDM_SKIP_UNLESS_WINDOWS();
  const std::string missing = typed(dir_.path() / "給与.csv");
  const std::vector<std::string> command = launch_command(
      program_under_test().program, {"--svc-url", service_->base_url(), "import:employee", "-u",
                                     "demo", "-p", PASSWORD, "staffing-csv", missing});
  const TerminalRunResult result =
      run_program_on_terminal(command.front(), command, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(shown_characters(result.terminal)
                .find("ERROR: The specified file does not exist or is not readable: " + missing),
            std::string::npos)
      << result.terminal;
}

// Every file the program reads or writes, under a name of each case.
struct FileRole {
  const char* name;
  // Runs the program on the file or folder `path` (beside the test's own
  // files in `folder`) and checks what it did.
  void (*check)(const UnicodeNames& test, const fs::path& folder, const fs::path& path);
};

void check_input(const UnicodeNames& test, const fs::path&, const fs::path& path) {
  const fs::path input = path.string() + ".csv";
  write_file(input, CSV);
  const RunResult result = test.import("staffing-csv", typed(input));
  ASSERT_EQ(result.status, 0) << result.err;
  const RecordedRequest request = test.received();
  EXPECT_NE(request.decoded.at("File").find("<String>Ada</String>"), std::string::npos);
  EXPECT_EQ(request.decoded.at("Filename"), input.stem().string() + ".xml");
}

// The archive folder takes the name; -C keeps the input, -M removes it.
void check_archive(const UnicodeNames& test, const fs::path& folder, const fs::path& path,
                   const char* option) {
  fs::create_directories(path);
  const fs::path input = folder / "staff.csv";
  write_file(input, CSV);
  const RunResult result = test.import("staffing-csv", typed(input), {option, typed(path), "-v"});
  ASSERT_EQ(result.status, 0) << result.err;
  test.received();
  EXPECT_EQ(read_file((path / "staff.csv").string()), CSV);
  EXPECT_EQ(fs::exists(input), std::string(option) == "-C");
  const std::string separator = program_under_test().windows ? "\\" : "/";
  EXPECT_NE(result.out.find("Copyied file " + typed(input) + " to " + typed(path) + separator +
                            "staff.csv\n"),
            std::string::npos)
      << result.out;
}

void check_stylesheet(const UnicodeNames& test, const fs::path& folder, const fs::path& path) {
  const fs::path stylesheet = path.string() + ".xsl";
  write_file(stylesheet, STYLESHEET);
  const fs::path data = folder / "staff.xml";
  write_file(data, "<a>42</a>\n");
  const RunResult result =
      test.import("staffing-xml", typed(data), {"--xml-conv", typed(stylesheet)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(test.received().decoded.at("File").find("<mapped>42</mapped>"), std::string::npos);
}

void check_export_target(const UnicodeNames& test, const fs::path&, const fs::path& path) {
  const fs::path output = path.string() + ".xml";
  const std::string url = UnicodeNames::service().base_url() + "/doc.xml";
  const RunResult result = test.run({"export", url, typed(output), "-v"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(output.string()), DOCUMENT);
  EXPECT_EQ(result.out, "Data exported from " + url + "\nData written to " + typed(output) + "\n");
}

void check_run_log(const UnicodeNames& test, const fs::path& folder, const fs::path& path) {
  const fs::path log = path.string() + ".log";
  const fs::path input = folder / "staff.csv";
  write_file(input, CSV);
  const RunResult result = test.import("staffing-csv", typed(input), {"--log-file", typed(log)});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(fs::exists(log));
  EXPECT_NE(read_file(log.string()).find("\tstatus=0\t"), std::string::npos);
}

void check_password_file(const UnicodeNames& test, const fs::path& folder, const fs::path& path) {
  const fs::path secret = path.string() + ".txt";
  write_file(secret, "Pässwört\r\n");
  const fs::path input = folder / "staff.csv";
  write_file(input, CSV);
  const RunResult result = test.import("staffing-csv", typed(input), {}, "file:" + typed(secret));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(test.received().decoded.at("AuthenticationKey"), "Pässwört");
}

const FileRole FILE_ROLES[] = {
    {"input", &check_input},
    {"copy_archive", [](const UnicodeNames& t, const fs::path& f,
                        const fs::path& p) { check_archive(t, f, p, "-C"); }},
    {"move_archive", [](const UnicodeNames& t, const fs::path& f,
                        const fs::path& p) { check_archive(t, f, p, "-M"); }},
    {"stylesheet", &check_stylesheet},
    {"export_target", &check_export_target},
    {"run_log", &check_run_log},
    {"password_file", &check_password_file},
};

void PrintTo(const FileRole& role, std::ostream* out) { *out << role.name; }

class UnicodeNamePath : public UnicodeNames,
                        public testing::WithParamInterface<std::tuple<FileRole, NameCase>> {};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

TEST_P(UnicodeNamePath, IsTheFileTheProgramUses) {
  const auto& [role, name] = GetParam();
  const fs::path folder = dir_.path() / name.folder();
  fs::create_directories(folder);
  role.check(*this, folder, folder / name.stem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeNamePath,
    testing::Combine(testing::ValuesIn(FILE_ROLES), testing::ValuesIn(NAME_CASES)),
    [](const auto& info) {
      return case_name({std::get<0>(info.param).name, std::get<1>(info.param).label});
    });

// How a stylesheet names another file, in xsl:include or document(): the
// target as the stylesheet's author writes it, given the folder of the
// stylesheet. Windows users write drive letters, '\' and shares.
struct ReferenceCase {
  const char* name;
  std::string (*reference)(const fs::path& target, const fs::path& stylesheet_folder);
  bool windows_only;
};
const ReferenceCase REFERENCE_CASES[] = {
    {"drive_and_backslashes",
     [](const fs::path& target, const fs::path&) { return "Z:" + backslashed(target.string()); },
     true},
    {"drive_and_slashes",
     [](const fs::path& target, const fs::path&) { return "Z:" + target.string(); }, true},
    {"absolute_with_slashes",
     [](const fs::path& target, const fs::path&) { return target.string(); }, false},
    {"relative_with_backslashes",
     [](const fs::path& target, const fs::path& folder) {
       return backslashed(target.lexically_relative(folder).string());
     },
     true},
    {"relative_with_slashes",
     [](const fs::path& target, const fs::path& folder) {
       return target.lexically_relative(folder).string();
     },
     false},
    {"on_a_share",
     [](const fs::path& target, const fs::path&) { return SHARE + backslashed(target.string()); },
     true},
};

void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }

class UnicodeNameStylesheetReference
    : public UnicodeNames,
      public testing::WithParamInterface<std::tuple<ReferenceCase, bool>> {};

// The stylesheet lies in one folder, the file it refers to in another whose
// name is no ASCII.
TEST_P(UnicodeNameStylesheetReference, ReadsTheReferredFile) {
  const auto& [c, by_include] = GetParam();
  if (c.windows_only) QDM_SKIP_UNLESS_WINDOWS();
  fs::create_directories(dir_.path() / "maps" / "Przekształcenie");
  const fs::path maps = dir_.path() / "maps";
  const fs::path target = maps / "Przekształcenie" / (by_include ? "część.xsl" : "słownik.xml");
  std::string body;
  if (by_include) {
    write_file(target,
               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:template name=\"part\"><part>included</part></xsl:template></xsl:stylesheet>");
    body = "<xsl:include href=\"" + c.reference(target, maps) +
           "\"/><xsl:template match=\"/\"><mapped><xsl:call-template name=\"part\"/></mapped>"
           "</xsl:template>";
  } else {
    write_file(target, "<words><word>looked up</word></words>");
    body = "<xsl:template match=\"/\"><mapped><xsl:value-of select=\"document('" +
           c.reference(target, maps) + "')//word\"/></mapped></xsl:template>";
  }
  const std::string stylesheet = (maps / "map.xsl").string();
  write_file(stylesheet,
             "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
                 body + "</xsl:stylesheet>");
  const std::string data = dir_.write("staff.xml", "<a/>");
  const RunResult result = import("staffing-xml", typed(data), {"--xml-conv", typed(stylesheet)});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string expected = by_include ? "<part>included</part>" : "<mapped>looked up</mapped>";
  EXPECT_NE(received().decoded.at("File").find(expected), std::string::npos)
      << received().decoded.at("File");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnicodeNameStylesheetReference,
                         testing::Combine(testing::ValuesIn(REFERENCE_CASES), testing::Bool()),
                         [](const auto& info) {
                           return case_name({std::get<0>(info.param).name,
                                             std::get<1>(info.param) ? "include" : "document"});
                         });

// What a stylesheet reads stays on this machine, however it is named.
TEST_F(UnicodeNames, StylesheetMayNotReadFromTheNetwork) {
  const std::string url = service_->base_url() + "/doc.xml";
  const std::string stylesheet = dir_.write(
      "Przekształcenie.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><mapped><xsl:value-of select=\"document('" +
          url + "')//item\"/></mapped></xsl:template></xsl:stylesheet>");
  const RunResult result = import("staffing-xml", typed(dir_.write("staff.xml", "<a/>")),
                                  {"--xml-conv", typed(stylesheet)});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ERROR: Unable to apply stylesheet\n");
  EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
