// Where the certificates of TLS peers are checked when no bundle is named.
#pragma once

namespace platform {

#if defined(_WIN32)
// A TLS library built for Windows brings no store of its own; trusted roots
// live in the system's store, where administrators and group policy put them.
inline constexpr bool USE_SYSTEM_CERTIFICATE_STORE = true;
#else
// The TLS library's built-in paths already are the distribution's store.
inline constexpr bool USE_SYSTEM_CERTIFICATE_STORE = false;
#endif

}  // namespace platform
