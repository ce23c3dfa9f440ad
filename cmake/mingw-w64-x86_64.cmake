# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, which has std::thread as MSVC has). The libraries come from
# the prefix that scripts/windows-deps.sh builds; pass it as
#   -DQDM_WINDOWS_DEPS=PREFIX
# Programs are linked statically, so that a folder holding the .exe files is
# all a Windows machine needs. Test programs run under Wine at build time
# (gtest_discover_tests) and in ctest through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QDM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QDM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QDM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QDM_MINGW_PREFIX}-windres)

# The toolchain file is read again for every try-compile project, where only
# variables forwarded through the environment are still known.
if(QDM_WINDOWS_DEPS)
  set(ENV{QDM_WINDOWS_DEPS} "${QDM_WINDOWS_DEPS}")
else()
  set(QDM_WINDOWS_DEPS "$ENV{QDM_WINDOWS_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QDM_MINGW_PREFIX} ${QDM_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives before import libraries, for the same reason as -static.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config must see the Windows libraries only, never the build machine's.
if(QDM_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${QDM_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
