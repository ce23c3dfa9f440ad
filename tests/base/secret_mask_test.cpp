#include "base/secret_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

struct MaskCase {
  std::string text;
  std::string shown;
};

std::string field_masked(const std::string& url) {
  return text_with_ranges_masked(url, url_field_user_information(url), MaskStyle::FIXED);
}

std::string text_masked(const std::string& text) {
  return text_with_ranges_masked(text, url_user_information_in_text(text), MaskStyle::FIXED);
}

// A password holding what ends a URL's authority ('/', '?', '#', a blank), an
// '@' or a whole URL of its own; and URLs whose '@' belongs to no user.
const MaskCase FIELD_CASES[] = {
    {"https://u:pw@h/x", "https://********@h/x"},
    {"https://u:pa/ss@h/x", "https://********@h/x"},
    {"https://u:pa#ss@h/x", "https://********@h/x"},
    {"https://u:pa?ss@h/x", "https://********@h/x"},
    {"https://u:pa ss@h:8/x", "https://********@h:8/x"},
    {"https://u:p@ss@h/x", "https://********@h/x"},
    {"https://u:Hunter2://x@Tail@h/x", "https://********@h/x"},
    {"https://u:a?b=c@d/e@127.0.0.1:9", "https://********"},
    {"https://u@h/x", "https://********@h/x"},
    {"u:pw@h:1/x", "********@h:1/x"},
    {"https://u:pw@[::1]:8/x", "https://********@[::1]:8/x"},
    {"https://u:pw@h/x?mail=a@b.example", "https://********@h/x?mail=a@b.example"},
    {"https://u:pw/", "https://u:pw/"},
    {"https://u:p/w@", "https://********"},
    {"https://h/x?mail=a@b.example", "https://h/x?mail=a@b.example"},
    {"https://h/a@b", "https://h/a@b"},
    {"https://[::1]:8/x", "https://[::1]:8/x"},
    {"https://h/x?next=https://v:pw@g/y", "https://h/x?next=https://********@g/y"},
    {"out-%Y.csv", "out-%Y.csv"},
};

class UrlFieldUserInformation : public testing::TestWithParam<MaskCase> {};

TEST_P(UrlFieldUserInformation, IsHiddenUpToTheLastAtBeforeTheHost) {
  EXPECT_EQ(field_masked(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlFieldUserInformation, testing::ValuesIn(FIELD_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.text});
                         });

// libcurl's lines and the program's messages: a URL reaches to the quote
// that opened it, or to the end of its line.
const MaskCase TEXT_CASES[] = {
    {"Unsupported proxy syntax in 'http://agent:Px SECRET@127.0.0.1:1'",
     "Unsupported proxy syntax in 'http://********@127.0.0.1:1'"},
    {"Unsupported proxy syntax in 'http://agent:it's@127.0.0.1:1'",
     "Unsupported proxy syntax in 'http://********@127.0.0.1:1'"},
    {"Unsupported proxy syntax in 'agent:Px/SECRET@127.0.0.1:1'",
     "Unsupported proxy syntax in '********@127.0.0.1:1'"},
    {"Unsupported proxy syntax in 'agent:Px?SECRET@127.0.0.1:1'",
     "Unsupported proxy syntax in '********@127.0.0.1:1'"},
    {"Unsupported proxy syntax in 'agent:Px@SECRET@127.0.0.1:1'",
     "Unsupported proxy syntax in '********@127.0.0.1:1'"},
    {"Issue another request to this URL: 'http://u:(p]w@h/x'",
     "Issue another request to this URL: 'http://********@h/x'"},
    {"Location: http://u:@'pw/y@z@h/x\r\n", "Location: http://********@h/x\r\n"},
    {"Location: http://u:12'pw@h/x\r\n", "Location: http://********@h/x\r\n"},
    {"Location: http://u:12 pw@h/x\r\n", "Location: http://********@h/x\r\n"},
    {"Location: http://u:p@w'u:x@h/x\r\n", "Location: http://********@h/x\r\n"},
    {"Location: https://u:Hunter2://x@Tail@h/x", "Location: https://********@h/x"},
    {std::string("in http://u:2\0x@h/x", 19), "in http://********@h/x"},
    {"http://u:S3cret@h:1/x and https://v@h/", "http://********@h:1/x and https://********@h/"},
    {"Issue another request to this URL: 'http://u:@h/x'",
     "Issue another request to this URL: 'http://********@h/x'"},
    {"Could not resolve host: 'h.example'", "Could not resolve host: 'h.example'"},
    {"Issue another request to this URL: 'http://bob:pw@h:1/in'",
     "Issue another request to this URL: 'http://********@h:1/in'"},
    {"Failed to connect to http://u:pa/ss@h/x port 80\nnext http://v:w@g/",
     "Failed to connect to http://********@h/x port 80\nnext http://********@g/"},
    {"Connected to h (127.0.0.1) port 80", "Connected to h (127.0.0.1) port 80"},
    {"see http://h.example/x or mail a@b.example", "see http://h.example/x or mail a@b.example"},
    {"Referer: https://bob:pw@h/x\r\nHost: h", "Referer: https://********@h/x\r\nHost: h"},
};

class UrlUserInformationInText : public testing::TestWithParam<MaskCase> {};

TEST_P(UrlUserInformationInText, IsHiddenInEveryUrlOfTheText) {
  EXPECT_EQ(text_masked(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlUserInformationInText, testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.text});
                         });

TEST(UrlFieldPassword, IsWhatFollowsTheUserName) {
  const auto password = [](const std::string& url) {
    const TextRange range = url_field_password(url);
    return url.substr(range.from, range.to - range.from);
  };
  EXPECT_EQ(password("https://u:pa/ss@h/x"), "pa/ss");
  EXPECT_EQ(password("agent:p:w@proxy:3128"), "p:w");
  EXPECT_EQ(password("http://agent:Px SECRET@127.0.0.1:1"), "Px SECRET");
  EXPECT_EQ(password("https://u@h/x"), "");
  EXPECT_EQ(password("https://h/x?mail=a@b.example"), "");
  // No host to tell where it ends: all of it may be the password.
  EXPECT_EQ(password("https://u:p/w@"), "p/w@");
}

// The maskings of one text never see each other's results: a secret inside
// another, or one that holds a URL's markers, is hidden whole.
TEST(SecretMasker, HidesAllSecretsInOnePassOverTheOriginalText) {
  for (const std::vector<std::string>& secrets :
       {std::vector<std::string>{"Summer", "MySummerCar99"},
        std::vector<std::string>{"MySummerCar99", "Summer"}}) {
    const SecretMasker masker(secrets);
    EXPECT_EQ(masker.url_field("https://h/x?token=MySummerCar99&b=Summer"),
              "https://h/x?token=********&b=********");
    EXPECT_EQ(masker.message("token MySummerCar99 and Summer"), "token ******** and ********");
  }
  const SecretMasker hunter({"Hunter2://x@Tail"});
  EXPECT_EQ(hunter.url_field("https://u:Hunter2://x@Tail@h/x"), "https://********@h/x");
  EXPECT_EQ(hunter.message("said Hunter2://x@Tail."), "said ********.");
  // Overlapping places of one secret run into one mask.
  EXPECT_EQ(SecretMasker({"aba"}).message("xababay"), "x********y");
  EXPECT_EQ(SecretMasker({"", "pw"}).message("no secret"), "no secret");
}

TEST(SecretMasker, MessageWordsHidesASecretOnlyWhereItIsAWordOfItsOwn) {
  const SecretMasker masker({"x", "Pw-0f"});
  EXPECT_EQ(masker.message_words("Invalid type specified: Pw-0f"),
            "Invalid type specified: ********");
  EXPECT_EQ(masker.message_words("does not exist: t/x/in.xml, Pw-0fx"),
            "does not exist: t/********/in.xml, Pw-0fx");
  EXPECT_EQ(masker.message("does not exist"), "does not e********ist");
}

TEST(TextWithRangesMasked, KeepsTheLengthWhenAskedTo) {
  EXPECT_EQ(text_with_ranges_masked("abcdef", {{1, 3}, {2, 4}}, MaskStyle::SAME_LENGTH), "a***ef");
  EXPECT_EQ(text_with_ranges_masked("abcdef", {{4, 9}}, MaskStyle::FIXED), "abcd********");
}

}  // namespace
