# Initial cache (cmake -C) of a Windows build against the static libraries of
# scripts/windows-deps.sh. Without these macros the libraries' headers declare
# their functions as DLL imports; the system libraries at the end are what the
# static archives call.
set(OPENSSL_USE_STATIC_LIBS TRUE CACHE BOOL "")
set(ZLIB_USE_STATIC_LIBS TRUE CACHE BOOL "")
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "")
set(ZLIB_LIBRARY_RELEASE /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "")
set(QDM_STATIC_MACROS "-DLIBXML_STATIC -DLIBXSLT_STATIC -DLIBEXSLT_STATIC -DCURL_STATICLIB")
set(CMAKE_C_FLAGS "${QDM_STATIC_MACROS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${QDM_STATIC_MACROS}" CACHE STRING "")
set(QDM_SYSTEM_LIBRARIES "-lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32 -lkernel32")
set(CMAKE_C_STANDARD_LIBRARIES "${QDM_SYSTEM_LIBRARIES}" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "${QDM_SYSTEM_LIBRARIES}" CACHE STRING "")
