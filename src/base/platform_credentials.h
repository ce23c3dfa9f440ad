// Secrets that the system keeps for the account running the program: on
// Windows the generic credentials of the Credential Manager (cmdkey
// /generic:NAME), elsewhere the credentials systemd hands a service
// (LoadCredential=NAME:PATH puts them in $CREDENTIALS_DIRECTORY).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#if defined(_WIN32)
// wincred.h takes its types from windows.h.
// clang-format off
#include "base/platform_windows.h"
#include <wincred.h>
// clang-format on

#include "base/platform_wide.h"
#endif

namespace platform {

struct StoredCredential {
  std::string user_name;  // empty where the store keeps none (systemd)
  std::string secret;
};

enum class CredentialOutcome {
  found,
  missing,   // no such credential, or one that cannot be read
  no_store,  // this run cannot reach the store at all
};

struct CredentialLookup {
  CredentialOutcome outcome = CredentialOutcome::missing;
  StoredCredential credential;
};

#if defined(_WIN32)

// What to check when the store cannot be reached.
inline constexpr const char* CREDENTIAL_STORE_HINT =
    "  This logon has no credential store: let Task Scheduler store the account's password "
    "(not \"Do not store password\")";

namespace credentials_detail {

// cmdkey and the Credential Manager keep a password as UTF-16 without a
// terminator; some writers add one, and nothing after a zero counts.
inline std::optional<std::string> secret_of_blob(const CREDENTIALW& credential) {
  if (credential.CredentialBlobSize % sizeof(wchar_t) != 0) return std::nullopt;
  std::wstring blob(credential.CredentialBlobSize / sizeof(wchar_t), L'\0');
  if (!blob.empty())
    std::memcpy(blob.data(), credential.CredentialBlob, blob.size() * sizeof(wchar_t));
  blob.resize(std::wcslen(blob.c_str()));
  std::optional<std::string> secret = from_wide(blob);
  SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
  return secret;
}

using CredentialHandle = std::unique_ptr<CREDENTIALW, decltype(&CredFree)>;

}  // namespace credentials_detail

inline CredentialLookup read_stored_credential(const std::string& name) {
  const std::optional<std::wstring> target = to_wide(name);
  if (!target || target->empty()) return {};
  CREDENTIALW* found = nullptr;
  const bool read = CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &found) != FALSE;
  const credentials_detail::CredentialHandle credential(found, &CredFree);
  if (!read) {
    if (GetLastError() == ERROR_NO_SUCH_LOGON_SESSION) return {CredentialOutcome::no_store, {}};
    return {};
  }
  const wchar_t* user = credential->UserName ? credential->UserName : L"";
  std::optional<std::string> user_name = from_wide(user);
  std::optional<std::string> secret = credentials_detail::secret_of_blob(*credential);
  if (!user_name || !secret) return {};
  return {CredentialOutcome::found, {std::move(*user_name), std::move(*secret)}};
}

#else

inline constexpr const char* CREDENTIAL_STORE_HINT =
    "  CREDENTIALS_DIRECTORY is not set: cred:NAME reads the credentials systemd passes to a "
    "service (LoadCredential=)";

namespace credentials_detail {

// The name comes from the command line: it must stay a file of the
// credentials directory, never lead out of it.
inline bool is_credential_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos;
}

// The first line, as file: reads a password: a credential written by echo or
// an editor ends in a line feed that is not part of the secret.
inline std::optional<std::string> first_line_of(const std::string& path) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                                &std::fclose);
  if (!file) return std::nullopt;
  std::string line;
  for (int c = std::fgetc(file.get()); c != EOF && c != '\n' && c != '\r' && c != '\0';
       c = std::fgetc(file.get())) {
    line.push_back(static_cast<char>(c));
  }
  // POSIX opens a directory for reading; only the read fails.
  if (std::ferror(file.get())) return std::nullopt;
  return line;
}

}  // namespace credentials_detail

inline CredentialLookup read_stored_credential(const std::string& name) {
  if (!credentials_detail::is_credential_name(name)) return {};
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  if (directory == nullptr || *directory == '\0') return {CredentialOutcome::no_store, {}};
  std::optional<std::string> secret =
      credentials_detail::first_line_of(std::string(directory) + "/" + name);
  if (!secret) return {};
  return {CredentialOutcome::found, {"", std::move(*secret)}};
}

#endif

}  // namespace platform
