#include "service/transfer_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/test_support.h"

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

std::string trace_block_text(const char* label, const std::string& bytes) {
  qdm_test::TemporaryStream out = qdm_test::temporary_stream();
  trace_block(out.get(), label, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return qdm_test::stream_contents(out.get());
}

std::string trace_output(curl_infotype type, const std::string& bytes) {
  std::string copy = bytes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(transfer_trace(nullptr, type, copy.data(), copy.size(), nullptr), 0);
  return testing::internal::GetCapturedStderr();
}

std::string blanks(size_t count) { return std::string(count, ' '); }

TEST(TraceBlock, EmptyBlockIsTheHeaderLineAlone) {
  EXPECT_EQ(trace_block_text("<<< Received data", ""), "<<< Received data (0 bytes)\n");
}

TEST(TraceBlock, RowsHold32BytesAndThe33rdStartsASecondRow) {
  const std::string hex_row =
      "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 "
      "51 52 53 54 55 56 57 58 59 5a 30 31 32 33 34 35 ";
  const std::string row = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  EXPECT_EQ(trace_block_text("L", row), "L (32 bytes)\n0000: " + hex_row + row + "\n");
  EXPECT_EQ(trace_block_text("L", row + "6"),
            "L (33 bytes)\n0000: " + hex_row + row + "\n0020: 36 " + blanks(31 * 3) + "6\n");
}

TEST(TraceBlock, BytesOutsideSpaceToDelShowAsFullStops) {
  const std::string bytes("\x7f\x80\x1f\x20\x7e\x00\xff", 7);
  EXPECT_EQ(trace_block_text("L", bytes),
            "L (7 bytes)\n0000: 7f 80 1f 20 7e 00 ff " + blanks(25 * 3) + "\x7f.. ~..\n");
}

TEST(TraceBlock, OffsetsAreLowerCaseHexWithAtLeastFourDigits) {
  const std::string text = trace_block_text("L", std::string(513, 'a'));
  EXPECT_NE(text.find("\n01e0: 61 "), std::string::npos);
  EXPECT_NE(text.find("\n0200: 61 " + blanks(31 * 3) + "a\n"), std::string::npos);
  EXPECT_EQ(text.size() - text.rfind("\n0200: "), 1u + 6 + 96 + 1 + 1);
}

TEST(TransferTrace, InfoTextGetsALineFeedOnlyWhenItHasNone) {
  EXPECT_EQ(trace_output(CURLINFO_TEXT, "Connected"), "=== Info: Connected\n");
  EXPECT_EQ(trace_output(CURLINFO_TEXT, "Connected\n"), "=== Info: Connected\n");
  EXPECT_EQ(trace_output(CURLINFO_TEXT, "a\nb"), "=== Info: a\nb");
}

struct KindCase {
  curl_infotype type;
  const char* header;
};
const KindCase KIND_CASES[] = {
    {CURLINFO_HEADER_IN, "<<< Received header (1 bytes)\n"},
    {CURLINFO_HEADER_OUT, ">>> Send header (1 bytes)\n"},
    {CURLINFO_DATA_IN, "<<< Received data (1 bytes)\n"},
    {CURLINFO_DATA_OUT, ">>> Send data (1 bytes)\n"},
    {CURLINFO_SSL_DATA_IN, "<<< Received data (ssl) (1 bytes)\n"},
    {CURLINFO_SSL_DATA_OUT, ">>> Send data (ssl) (1 bytes)\n"},
};

class TransferTraceKind : public testing::TestWithParam<KindCase> {};

TEST_P(TransferTraceKind, HasItsLabel) {
  EXPECT_EQ(trace_output(GetParam().type, "x"),
            std::string(GetParam().header) + "0000: 78 " + blanks(93) + "x\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferTraceKind, testing::ValuesIn(KIND_CASES),
                         [](const auto& info) {
                           const std::string header = info.param.header;
                           return qdm_test::case_name({header.substr(0, header.find(" (1"))});
                         });

#if defined(__GLIBC__)
// The trace goes to stderr, which is unbuffered: each write of the stream is
// a system call, so an item must reach it whole, not byte by byte.
ssize_t record_write(void* cookie, const char* data, size_t size) {
  static_cast<std::vector<std::string>*>(cookie)->emplace_back(data, size);
  return static_cast<ssize_t>(size);
}

TEST(TraceWriter, EachItemReachesAnUnbufferedStreamInOneWrite) {
  std::vector<std::string> writes;
  const cookie_io_functions_t functions{nullptr, record_write, nullptr, nullptr};
  File out(fopencookie(&writes, "w", functions), &std::fclose);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::setvbuf(out.get(), nullptr, _IONBF, 0), 0);
  TraceWriter writer(out.get());
  std::string data(1000, 'x');
  writer.write(CURLINFO_DATA_IN, data.data(), data.size());
  const std::string info = "Connected to host";
  writer.write(CURLINFO_TEXT, info.data(), info.size());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], trace_block_text("<<< Received data", data));
  EXPECT_EQ(writes[1], "=== Info: Connected to host\n");
}
#endif

TEST(TransferTrace, UnknownKindsPrintNothing) { EXPECT_EQ(trace_output(CURLINFO_END, "x"), ""); }

TEST(TransferTrace, OutgoingCredentialsAreMaskedIncomingDataIsNot) {
  const std::string body = "<AuthenticationKey>QQ</AuthenticationKey>";
  const std::string sent = trace_output(CURLINFO_DATA_OUT, body);
  EXPECT_EQ(sent.rfind(">>> Send data (41 bytes)\n", 0), 0u);
  EXPECT_EQ(sent.find("51 51"), std::string::npos);
  EXPECT_EQ(sent.find('Q'), std::string::npos);
  EXPECT_NE(sent.find("2a 2a"), std::string::npos);
  EXPECT_NE(trace_output(CURLINFO_DATA_IN, body).find("51 51"), std::string::npos);
}

struct MaskCase {
  std::string sent;
  std::string shown;
};
const MaskCase MASK_CASES[] = {
    {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nAccept: */*\r\n\r\n",
     "GET / HTTP/1.1\r\nAuthorization: ******************\r\nAccept: */*\r\n\r\n"},
    {"CONNECT h:443 HTTP/1.1\r\nproxy-authorization: Basic cDpx\r\n",
     "CONNECT h:443 HTTP/1.1\r\nproxy-authorization: **********\r\n"},
    {"Authorization:x", "Authorization:*"},
    {"X-Authorization: keep\r\n", "X-Authorization: keep\r\n"},
    {"<a><AuthenticationKey>s3cr&amp;t</AuthenticationKey></a>",
     "<a><AuthenticationKey>**********</AuthenticationKey></a>"},
    {"<AuthenticationKey></AuthenticationKey>", "<AuthenticationKey></AuthenticationKey>"},
    {"<AuthenticationKey>cut off", "<AuthenticationKey>*******"},
};

class MaskCredentials : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskCredentials, HidesHeaderAndElementValuesKeepingTheLength) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(mask_credentials(c.sent.data(), c.sent.size()), c.shown) << c.sent;
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskCredentials, testing::ValuesIn(MASK_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.sent});
                         });

// The character columns of a trace's rows, joined.
std::string shown_characters(const std::string& trace) {
  std::string shown;
  size_t start = 0;
  while (start < trace.size()) {
    const size_t end = trace.find('\n', start);
    const std::string line = trace.substr(start, end - start);
    if (line.size() > 102 && line[4] == ':') shown += line.substr(102);
    start = end == std::string::npos ? trace.size() : end + 1;
  }
  return shown;
}

TEST(TransferTrace, PasswordSplitAcrossSentPiecesStaysMasked) {
  // The second password looks like the start of the close marker for a while.
  for (const std::string password : {"Secret99", "ab</Aucd"}) {
    const std::string head = "<r><AuthenticationKey>";
    const std::string tail = "</AuthenticationKey><t>x</t></r>";
    const std::string body = head + password + tail;
    for (size_t split = 1; split < body.size(); ++split) {
      const std::string first = trace_output(CURLINFO_DATA_OUT, body.substr(0, split));
      const std::string shown =
          shown_characters(first + trace_output(CURLINFO_DATA_OUT, body.substr(split)));
      ASSERT_EQ(shown.size(), body.size());
      EXPECT_EQ(shown.substr(0, head.size() + password.size()), head + "********")
          << password << " split at " << split;
      // A close marker split between pieces may be masked in part; nothing after it is.
      EXPECT_EQ(shown.substr(shown.size() - 12), "<t>x</t></r>") << split;
    }
  }
}

// What a writer of its own prints for the trace items, one after the other.
struct TracePiece {
  curl_infotype type;
  std::string bytes;
};

std::string written(const std::vector<TracePiece>& pieces, const std::string* key_value) {
  qdm_test::TemporaryStream out = qdm_test::temporary_stream();
  TraceWriter writer(out.get());
  if (key_value != nullptr) writer.set_key_value(*key_value);
  for (const TracePiece& piece : pieces) {
    writer.write(piece.type, piece.bytes.data(), piece.bytes.size());
  }
  return qdm_test::stream_contents(out.get());
}

// The sum of the byte counts in the header lines of a trace's blocks.
size_t counted_bytes(const std::string& trace) {
  size_t total = 0;
  for (size_t at = trace.find(" bytes)\n"); at != std::string::npos;
       at = trace.find(" bytes)\n", at + 1)) {
    total += std::stoul(trace.substr(trace.rfind('(', at) + 1));
  }
  return total;
}

TEST(TraceWriter, KeyValueIsMaskedByItsOwnLengthWhereverTheBodyIsSplit) {
  // As the body carries them: unescaped, escaped, empty, and values that look
  // like the end of the element.
  const std::string values[] = {"ab</AuthenticationKey>SECRETTAIL",
                                "ab&lt;/AuthenticationKey&gt;SECRETTAIL", "", "</Au", "Pw"};
  const std::string head = "<r><AuthenticationKey>";
  const std::string tail = "</AuthenticationKey><t>x</t></r>";
  for (const std::string& value : values) {
    const std::string body = head + value + tail;
    const std::string shown_body = head + std::string(value.size(), '*') + tail;
    for (size_t first = 0; first <= body.size(); ++first) {
      for (size_t second = first; second <= body.size(); ++second) {
        const std::string trace = written({{CURLINFO_DATA_OUT, body.substr(0, first)},
                                           {CURLINFO_DATA_OUT, body.substr(first, second - first)},
                                           {CURLINFO_DATA_OUT, body.substr(second)}},
                                          &value);
        ASSERT_EQ(shown_characters(trace), shown_body)
            << value << " split at " << first << ", " << second;
        ASSERT_EQ(counted_bytes(trace), body.size());
      }
    }
  }
}

struct InfoTextCase {
  std::string text;
  std::string shown;
};
const InfoTextCase INFO_TEXT_CASES[] = {
    {"h2h3 [authorization: Basic Ym9iOkV4cDBydFB3]\n",
     "h2h3 [authorization: " + std::string(22, '*') + "]\n"},
    {"[HTTP/2] [1] [Authorization: Bearer a]b]\n",
     "[HTTP/2] [1] [Authorization: " + std::string(10, '*') + "]\n"},
    {"[HTTP/3] [0] [proxy-authorization: Basic cDpx]",
     "[HTTP/3] [0] [proxy-authorization: **********]"},
    {"h2h3 [referer: https://bob:Exp0rtPw@127.0.0.1:8443/open.xml]\n",
     "h2h3 [referer: https://************@127.0.0.1:8443/open.xml]\n"},
    {"Issue another request to this URL: 'http://u:p@ss@h?q=a@b'\n",
     "Issue another request to this URL: 'http://******@h?q=a@b'\n"},
    // A password that looks like a bracketed header line.
    {"Issue another request to this URL: 'http://bob:S3CRET[authorization:x@h/a'\n",
     "Issue another request to this URL: 'http://" + std::string(26, '*') + "@h/a'\n"},
    {"[HTTP/2] [1] [:path: http://bob:S3CRET[Proxy-Authorization:x]@h/a]\n",
     "[HTTP/2] [1] [:path: http://" + std::string(33, '*') + "@h/a]\n"},
    {"h2h3 [:authority: 127.0.0.1:8443]\n", "h2h3 [:authority: 127.0.0.1:8443]\n"},
    {"h2h3 [x-authorization: keep]\n", "h2h3 [x-authorization: keep]\n"},
    {"Server auth using Basic with user 'bob'\n", "Server auth using Basic with user 'bob'\n"},
    {"Connected to h (127.0.0.1) port 1 (#0) mailto:a@b",
     "Connected to h (127.0.0.1) port 1 (#0) mailto:a@b"},
};

class TraceWriterInfoText : public testing::TestWithParam<InfoTextCase> {};

TEST_P(TraceWriterInfoText, ShowsNoAuthorizationValueAndNoUrlCredentials) {
  const InfoTextCase& c = GetParam();
  EXPECT_EQ(written({{CURLINFO_TEXT, c.text}}, nullptr),
            "=== Info: " + c.shown + (c.shown.back() == '\n' ? "" : "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceWriterInfoText, testing::ValuesIn(INFO_TEXT_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.text});
                         });

TEST(WithUrlCredentialsMasked, HidesTheUserInformationOfEveryUrl) {
  EXPECT_EQ(with_url_credentials_masked("http://u:S3cret@h:1/x and https://v@h/"),
            "http://********@h:1/x and https://*@h/");
  EXPECT_EQ(with_url_credentials_masked("https://h/a@b"), "https://h/a@b");
}

TEST(TraceWriter, HeadersShowNoUrlCredentialsEitherWay) {
  const std::string sent = "GET /x HTTP/1.1\r\nReferer: https://bob:pw@h/x\r\n\r\n";
  const std::string received = "Location: https://bob:pw@h/y\r\n";
  const std::string trace =
      written({{CURLINFO_HEADER_OUT, sent}, {CURLINFO_HEADER_IN, received}}, nullptr);
  EXPECT_EQ(shown_characters(trace),
            "GET /x HTTP/1.1..Referer: https://******@h/x....Location: https://******@h/y..");
  EXPECT_EQ(counted_bytes(trace), sent.size() + received.size());
}

}  // namespace
