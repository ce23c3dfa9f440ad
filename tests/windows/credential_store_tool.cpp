// Puts a generic credential into the Windows Credential Manager of the
// account that runs it, the way "cmdkey /generic:NAME /user:USER /pass:PASSWORD"
// does, and takes it out again: the end-to-end tests of cred:NAME run it
// under Wine before and after the program.
//
//   qdm-test-credential write NAME USER PASSWORD
//   qdm-test-credential delete NAME
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// wincred.h takes its types from windows.h.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <cstdio>
#include <cwchar>

namespace {

// cmdkey keeps the password as UTF-16 without a terminator, for the
// account's logons on this machine.
bool write_credential(wchar_t* name, wchar_t* user, wchar_t* password) {
  CREDENTIALW credential = {};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = name;
  credential.UserName = user;
  credential.CredentialBlobSize = static_cast<DWORD>(std::wcslen(password) * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<BYTE*>(password);
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != FALSE;
}

bool delete_credential(const wchar_t* name) {
  return CredDeleteW(name, CRED_TYPE_GENERIC, 0) != FALSE || GetLastError() == ERROR_NOT_FOUND;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool done = false;
  if (argc == 5 && std::wcscmp(argv[1], L"write") == 0) {
    done = write_credential(argv[2], argv[3], argv[4]);
  } else if (argc == 3 && std::wcscmp(argv[1], L"delete") == 0) {
    done = delete_credential(argv[2]);
  } else {
    std::fputs("usage: qdm-test-credential write NAME USER PASSWORD | delete NAME\n", stderr);
    return 2;
  }
  if (!done) std::fprintf(stderr, "qdm-test-credential: error %lu\n", GetLastError());
  return done ? 0 : 1;
}
