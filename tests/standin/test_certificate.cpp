/*
 * Makes a throw-away TLS identity: an EC key and a certificate signed with that same key, written
 * as two PEM files into a new directory under the system's temporary path. The constructors choose
 * the names, then write_identity generates, signs and writes; the destructor removes the
 * directory, so the object must outlive every use of the paths. A failing OpenSSL step ends in
 * fail(), which throws, and the constructor then clears away what was already written.
 */
#include "standin/test_certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <random>
#include <stdexcept>

namespace qdm_standin {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// Seconds. The start of validity is set back by this much, so a slightly slow clock does not find
// the certificate not yet valid.
constexpr long kHour = 3600;
// 4 * 24 * 3600 = 345600 seconds, counted from the moment of creation.
constexpr long kValidity = 4 * 24 * kHour;

// An extension by its OpenSSL number, with the value in the syntax of OpenSSL's configuration
// files.
struct ExtensionRow {
  int nid;
  const char* value;
};
// What a client needs to accept the certificate both as the server's and as
// its own trust anchor.
constexpr std::array<ExtensionRow, 4> kExtensions = {{
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,digitalSignature,keyCertSign"},
    {NID_ext_key_usage, "serverAuth"},
    {NID_subject_key_identifier, "hash"},
}};

// The names the certificate is good for: its common name and its subject
// alternative names.
struct CertificateNames {
  std::string common_name;
  std::string alternative_names;
};

// Adds the earliest error in OpenSSL's queue for this thread, which is normally the root cause of
// the failed step.
[[noreturn]] void fail(const std::string& what) {
  std::array<char, 256> reason{};
  ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
  throw std::runtime_error("test certificate: " + what + ": " + reason.data());
}

KeyPtr make_key() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  if (!key) fail("key generation");
  return key;
}

// X509_add_ext stores a copy, so the extension made here is still freed here; -1 appends it at the
// end.
void add_extension(X509* cert, X509V3_CTX& context, const ExtensionRow& row) {
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, row.nid, row.value),
                         &X509_EXTENSION_free);
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) fail(row.value);
}

void add_extensions(X509* cert, const CertificateNames& names) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is its own issuer, so it stands for both. The "hash" value is computed from
  // its public key, which must therefore be set before the extensions are added.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  for (const ExtensionRow& row : kExtensions) add_extension(cert, context, row);
  add_extension(cert, context, {NID_subject_alt_name, names.alternative_names.c_str()});
}

CertPtr make_certificate(EVP_PKEY* key, const CertificateNames& names) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) fail("certificate");
  std::random_device random;
  // With 32-bit random values the serial has at most 56 bits, so it is never negative. A random
  // one tells apart certificates that share an issuer name.
  const auto serial = (static_cast<int64_t>(random()) << 24) ^ random();
  // Points into the certificate, which keeps ownership; it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The chain stops at the first failure. The issuer comes last because the name is copied: before
  // the CN entry is added, the copy would be empty.
  const bool built =
      X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), serial) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidity) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(names.common_name.c_str()),
                                 -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), name) == 1;
  if (!built) fail("certificate fields");
  add_extensions(cert.get(), names);
  // The signature covers all fields and extensions, so nothing may change after it. X509_sign
  // returns the signature's size, hence the test against 0.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) fail("signing");
  return cert;
}

BioPtr open_for_writing(const std::filesystem::path& path) {
  BioPtr file(BIO_new_file(path.string().c_str(), "w"), &BIO_free_all);
  if (!file) fail("cannot write " + path.string());
  return file;
}

// create_directory returns false without an error when the name is already taken; the loop then
// draws another. A real error throws instead of looping forever. Access is limited to the owner
// because the key is stored there unencrypted.
std::filesystem::path make_private_directory() {
  std::random_device random;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("quorvia-standin-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      return candidate;
    }
    if (error) throw std::runtime_error("test certificate: " + error.message());
  }
}

// Both files are flushed and closed when the function returns, so they are complete once the
// constructor is done. The key is written without a cipher, so loading it needs no passphrase.
void write_identity(const CertificateNames& names, const std::string& cert_path,
                    const std::string& key_path) {
  const KeyPtr key = make_key();
  const CertPtr cert = make_certificate(key.get(), names);
  const BioPtr cert_file = open_for_writing(cert_path);
  const BioPtr key_file = open_for_writing(key_path);
  if (PEM_write_bio_X509(cert_file.get(), cert.get()) != 1) fail("writing the certificate");
  if (PEM_write_bio_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
      1) {
    fail("writing the key");
  }
}

}  // namespace

// Clients match a literal address against IP entries, not DNS ones, so the two names need
// different prefixes.
TestCertificate::TestCertificate() : TestCertificate("127.0.0.1", "IP:127.0.0.1,DNS:localhost") {}

// The prefix makes this a DNS entry, so other_host has to be a host name, not an address.
TestCertificate::TestCertificate(const std::string& other_host)
    : TestCertificate(other_host, "DNS:" + other_host) {}

TestCertificate::TestCertificate(const std::string& common_name,
                                 const std::string& alternative_names)
    : directory_(make_private_directory()) {
  try {
    write_identity({common_name, alternative_names}, cert_path(), key_path());
  } catch (...) {
    // The destructor does not run when this constructor throws, so the directory is removed here.
    // The error_code overload keeps a failed removal from replacing the original exception.
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
    throw;
  }
}

TestCertificate::~TestCertificate() {
  // Removal errors are ignored, since a destructor must not throw.
  std::error_code error;
  std::filesystem::remove_all(directory_, error);
}

}  // namespace qdm_standin
