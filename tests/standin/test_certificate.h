// A throw-away TLS identity for the stand-in: a fresh key and a self-signed
// certificate for 127.0.0.1 and localhost (or for one other host name only),
// valid from an hour ago for a few days, kept as PEM files in a private
// temporary directory that is removed with the object. The certificate file
// doubles as the CA bundle a client trusts.
#pragma once

#include <filesystem>
#include <string>

namespace qdm_standin {

class TestCertificate {
 public:
  TestCertificate();
  // Trusted like any other, but no good for a server on 127.0.0.1 or localhost.
  explicit TestCertificate(const std::string& other_host);
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
  ~TestCertificate();

  std::string cert_path() const { return (directory_ / "cert.pem").string(); }
  std::string key_path() const { return (directory_ / "key.pem").string(); }

 private:
  TestCertificate(const std::string& common_name, const std::string& alternative_names);

  std::filesystem::path directory_;
};

}  // namespace qdm_standin
