// The UTF-8 and UTF-16 forms of names, arguments and paths on Windows.
#if defined(_WIN32)
#include "base/platform_wide.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/files.h"
#include "base/platform_path.h"
#include "support/test_support.h"

namespace {

struct TextCase {
  const char* name;
  const char* utf8;
  const wchar_t* utf16;
};
const TextCase TEXT_CASES[] = {
    {"polish", "\xC5\x81\xC3\xB3\x64\xC5\xBA.csv", L"\x0141\x00F3\x0064\x017A.csv"},
    {"japanese", "\xE7\xB5\xA6\xE4\xB8\x8E", L"\x7D66\x4E0E"},
    {"beyond_the_basic_plane", "\xF0\x9D\x84\x9E", L"\xD834\xDD1E"},
    {"empty", "", L""},
};

class WideText : public testing::TestWithParam<TextCase> {};

TEST_P(WideText, ConvertsBothWays) {
  const TextCase& c = GetParam();
  EXPECT_EQ(platform::to_wide(c.utf8), std::wstring(c.utf16));
  EXPECT_EQ(platform::from_wide(c.utf16), std::string(c.utf8));
  EXPECT_EQ(platform::argument_from_wide(c.utf16), std::string(c.utf8));
}

INSTANTIATE_TEST_SUITE_P(Cases, WideText, testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A name must never turn into another: every text that is no UTF-8 is refused.
TEST(WideText, RefusesBytesThatAreNoUtf8) {
  const std::vector<std::string> texts = {"\xFF", "a\xC5", "\xC0\xAF", "\xED\xA0\x80",
                                          "\xF4\x90\x80\x80"};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(platform::to_wide(texts[i]), std::nullopt) << "text " << i;
  }
}

TEST(WideText, RefusesLoneSurrogates) {
  EXPECT_EQ(platform::from_wide(L"\xD800"), std::nullopt);
  EXPECT_EQ(platform::from_wide(L"a\xDC00z"), std::nullopt);
  EXPECT_EQ(platform::from_wide(L"\xDD1E\xD834"), std::nullopt);
}

// An argument with a lone surrogate keeps it, distinct from every other
// argument, in a form that no file call takes.
TEST(WideText, ArgumentKeepsALoneSurrogateAsNoUtf8) {
  const std::string first = platform::argument_from_wide(L"in\\\xD800.csv");
  const std::string second = platform::argument_from_wide(L"in\\\xD801.csv");
  EXPECT_NE(first, second);
  EXPECT_EQ(first, "in\\\xED\xA0\x80.csv");
  EXPECT_EQ(platform::to_wide(first), std::nullopt);
  EXPECT_FALSE(file_is_regular(first.c_str()));
}

TEST(WideText, DisplayShowsWhatIsNoUtf8AsReplacementCharacter) {
  EXPECT_EQ(platform::to_wide_for_display("a\xFFz"), std::wstring(L"a\xFFFDz"));
}

struct SystemPathCase {
  const char* name;
  const char* path;
  const wchar_t* expected;
};
const SystemPathCase SYSTEM_PATH_CASES[] = {
    {"drive", "C:\\jobs\\in\\staff.csv", L"\\\\?\\C:\\jobs\\in\\staff.csv"},
    {"slashes_and_dots", "C:/jobs/./out/../in/staff.csv", L"\\\\?\\C:\\jobs\\in\\staff.csv"},
    {"share", "\\\\server\\hr\\staff.csv", L"\\\\?\\UNC\\server\\hr\\staff.csv"},
    {"already_long", "\\\\?\\C:\\jobs\\staff.csv", L"\\\\?\\C:\\jobs\\staff.csv"},
    {"device", "NUL", L"NUL"},
    {"non_ascii", "C:\\\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2",
     L"\\\\?\\C:\\\x0410\x0440\x0445\x0438\x0432"},
};

class SystemPath : public testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPath, IsTheLongFormOfTheFullPath) {
  EXPECT_EQ(platform::system_path(GetParam().path), std::wstring(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemPath, testing::ValuesIn(SYSTEM_PATH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemPath, RefusesANameThatIsNoUtf8) {
  EXPECT_EQ(platform::system_path("C:\\in\\\xFF.csv"), std::nullopt);
}

// A file under a folder chain longer than 260 characters, named in UTF-8.
TEST(SystemPath, FilesBeyond260CharactersAreWrittenAndRead) {
  const qdm_test::TempDir dir;
  std::string folder = dir.path().string();
  for (int level = 0; level < 5; ++level) {
    folder += "\\Geh\xC3\xA4lter_M\xC3\xA4rz_" + std::to_string(level) +
              "_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(platform::system_path(folder.c_str()).has_value(), true);
    std::filesystem::create_directory(*platform::system_path(folder.c_str()));
  }
  ASSERT_GT(folder.size(), 260u);
  EXPECT_TRUE(file_is_directory(folder.c_str()));
  const std::string file = folder + "\\\xC5\x81\xC3\xB3\x64\xC5\xBA.csv";
  file_write_replace(*qdm_test::text_buffer("Id;Name\n"), file.c_str());
  EXPECT_TRUE(file_is_regular(file.c_str()));
  EXPECT_TRUE(file_is_readable(file.c_str()));
  EXPECT_EQ(qdm_test::text_of(*file_read(file.c_str())), "Id;Name\n");
  EXPECT_EQ(file_delete(file.c_str()), 0);
  EXPECT_FALSE(file_is_regular(file.c_str()));
}

struct ReferenceCase {
  const char* name;
  const char* reference;
  std::optional<std::string> url_path;
};
const ReferenceCase REFERENCE_CASES[] = {
    {"drive_and_backslashes", "C:\\maps\\x.xml", "/C:/maps/x.xml"},
    {"drive_and_slashes", "C:/maps/x.xml", "/C:/maps/x.xml"},
    {"share", "\\\\server\\maps\\x.xml", "///server/maps/x.xml"},
    {"relative_with_backslashes", "..\\common\\x.xml", "../common/x.xml"},
    {"url", "file:///C:/maps/x.xml", std::nullopt},
    {"relative_url", "common/x.xml", std::nullopt},
    {"network_url", "http://example.invalid/x.xml", std::nullopt},
};

class UrlPathOfLocalName : public testing::TestWithParam<ReferenceCase> {};

TEST_P(UrlPathOfLocalName, IsTheUrlTheNameMeans) {
  EXPECT_EQ(platform::url_path_of_local_name(GetParam().reference), GetParam().url_path);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlPathOfLocalName, testing::ValuesIn(REFERENCE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalNameOfFileUrl, FindsTheDriveTheShareAndTheRootedName) {
  EXPECT_EQ(platform::local_name_of_file_url("", "/C:/maps/x.xml"), "C:/maps/x.xml");
  EXPECT_EQ(platform::local_name_of_file_url("localhost", "/C:/maps/x.xml"), "C:/maps/x.xml");
  EXPECT_EQ(platform::local_name_of_file_url("server", "/maps/x.xml"), "//server/maps/x.xml");
  EXPECT_EQ(platform::local_name_of_file_url(nullptr, "///server/maps/x.xml"),
            "//server/maps/x.xml");
  EXPECT_EQ(platform::local_name_of_file_url(nullptr, "/maps/x.xml"), "/maps/x.xml");
}

}  // namespace
#endif
