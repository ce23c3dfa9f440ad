// On Windows the program trusts the roots of the system's certificate store
// when QDM_CA_BUNDLE names no bundle. Under Wine the current user's root store
// lives in Wine's registry, where regedit puts the stand-in's CA for the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/standin_service.h"

namespace {

using namespace qdm_test;
using qdm_standin::StandinService;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Decodes only the first certificate in the PEM text and returns its DER bytes, or an empty string
// when parsing or encoding fails. The BIO reads straight from pem's memory, so pem must outlive
// it.
std::string der_of_pem(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<X509, X509Free> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return "";
  // Starting from null makes i2d_X509 allocate the buffer itself, so it has to be released with
  // OPENSSL_free once copied.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) return "";
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// The format must give exactly two digits per byte, since digits holds two characters and the
// terminator. The separator goes between bytes only, never at the ends.
std::string hex(const std::string& bytes, const char* format, const char* separator) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast, a byte such as 0x80 could be widened as a negative int, print as
    // FFFFFF80 and be cut to FF.
    std::snprintf(digits, sizeof digits, format, static_cast<unsigned char>(bytes[i]));
    if (i > 0) text += separator;
    text += digits;
  }
  return text;
}

// Emits the lowest byte first whatever the host's byte order: 32 becomes 20 00 00 00.
std::string little_endian32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

// The registry key of a certificate in the current user's root store: named
// by its SHA-1 thumbprint, its "Blob" the serialized certificate (property 32,
// the encoded certificate itself).
struct RootStoreEntry {
  std::string key;
  std::string blob;
};

RootStoreEntry root_store_entry(const std::string& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(der.data(), der.size(), digest, &digest_length, EVP_sha1(), nullptr);
  const std::string thumbprint =
      hex(std::string(reinterpret_cast<char*>(digest), digest_length), "%02X", "");
  const uint32_t CERTIFICATE_PROPERTY = 32;
  // The blob is a 12-byte header of three little-endian words (32, 1 and the DER length) followed
  // by the DER bytes. The length must match the bytes after it.
  return {"HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
              thumbprint,
          little_endian32(CERTIFICATE_PROPERTY) + little_endian32(1) +
              little_endian32(static_cast<uint32_t>(der.size())) + der};
}

class WindowsTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    QDM_SKIP_UNLESS_WINDOWS();
    ASSERT_FALSE(program_under_test().launcher.empty()) << "a Windows program runs under wine";
    entry_ = root_store_entry(der_of_pem(read_file(service_.ca_bundle_path())));
    ASSERT_FALSE(entry_.blob.empty());
    xml_ = dir_.write("staff.xml", "<a>1</a>\n");
  }
  void TearDown() override {
    // The minus sign makes regedit delete the key. GoogleTest calls TearDown even after SetUp
    // skips or fails, so added_ keeps regedit from running when nothing was imported.
    if (added_) run_regedit("[-" + entry_.key + "]\n");
  }

  // The change file is named relative to the working directory, so regedit needs no translation of
  // a Unix path.
  void run_regedit(const std::string& change) {
    dir_.write("change.reg", "REGEDIT4\n\n" + change);
    RunOptions options;
    options.working_directory = dir_.path().string();
    const std::string& wine = program_under_test().launcher.front();
    const RunResult run = run_program(wine, {wine, "regedit", "/S", "change.reg"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  RunResult import_without_bundle() {
    RunOptions options;
    options.env["QDM_CA_BUNDLE"] = std::nullopt;
    return run_qdm({"--svc-url", service_.base_url(), "import:employee", "-u", "demo", "-p", "pw",
                    "staffing-xml", xml_},
                   options);
  }

  StandinService service_{true};
  TempDir dir_;
  RootStoreEntry entry_;
  std::string xml_;
  bool added_ = false;
};

TEST_F(WindowsTrust, TheSystemStoreDecidesWithoutABundle) {
  // The refused import has to come first, while the store still lacks the certificate; the same
  // command later succeeds with only the registry changed.
  const RunResult untrusted = import_without_bundle();
  EXPECT_EQ(untrusted.status, 2) << untrusted.err;
  EXPECT_NE(untrusted.err.find("SSL peer certificate"), std::string::npos) << untrusted.err;
  // No request may have arrived: the connection must fail before any HTTP is sent, so the final
  // count of 1 belongs to the trusted run alone.
  EXPECT_TRUE(service_.requests().empty());

  // The value's text starts hex:20,00,00,00,01,00,00,00, followed by the length and certificate.
  run_regedit("[" + entry_.key + "]\n\"Blob\"=hex:" + hex(entry_.blob, "%02x", ",") + "\n");
  added_ = true;
  const RunResult trusted = import_without_bundle();
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(service_.requests().size(), 1u);
}

}  // namespace
