# The libraries of a Windows build (cmake/mingw-w64.cmake): libsodium cross-built by
# scripts/lib/libsodium-mingw.sh into MIREL_WINDOWS_DEPS, OpenSSL for the tests' loopback
# HTTPS server and certificates only (scripts/lib/openssl-mingw.sh, same prefix), nlohmann-json from the system's own
# headers, GoogleTest compiled from the system's sources. The system's libraries (WinHTTP,
# CNG, CRYPT32) come with the compiler.
set(MIREL_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built libraries (libsodium)")
if(NOT MIREL_WINDOWS_DEPS)
  message(FATAL_ERROR "a Windows build needs -DMIREL_WINDOWS_DEPS=<prefix> (scripts/setup --windows)")
endif()

# pkg-config looks only at the cross-built prefix, never at the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${MIREL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# OpenSSL, static, for tests/support alone: the programs take TLS from WinHTTP and Schannel.
if(MIREL_BUILD_TESTS)
  foreach(part Crypto SSL)
    if(part STREQUAL "Crypto")
      set(file libcrypto)
    else()
      set(file libssl)
    endif()
    if(NOT EXISTS ${MIREL_WINDOWS_DEPS}/lib/${file}.a)
      message(FATAL_ERROR "${file}.a missing in ${MIREL_WINDOWS_DEPS} (scripts/setup --windows)")
    endif()
    add_library(OpenSSL::${part} STATIC IMPORTED)
    set_target_properties(OpenSSL::${part} PROPERTIES
      IMPORTED_LOCATION ${MIREL_WINDOWS_DEPS}/lib/${file}.a
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${MIREL_WINDOWS_DEPS}/include
      INTERFACE_INCLUDE_DIRECTORIES ${MIREL_WINDOWS_DEPS}/include)
  endforeach()
  set_target_properties(OpenSSL::SSL PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  set_target_properties(OpenSSL::Crypto PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
endif()

# The header-only JSON library: only its own folder, not the build machine's /usr/include.
set(MIREL_SYSTEM_HEADERS ${CMAKE_BINARY_DIR}/system-headers)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json headers missing (nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${MIREL_SYSTEM_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${MIREL_SYSTEM_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${MIREL_SYSTEM_HEADERS}
  INTERFACE_INCLUDE_DIRECTORIES ${MIREL_SYSTEM_HEADERS})

# mirel_windows_googletest(): GTest::gtest, gmock and gtest_main built from /usr/src/googletest.
macro(mirel_windows_googletest)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources missing (googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(name gtest gmock gtest_main gmock_main)
    if(NOT TARGET GTest::${name})
      add_library(GTest::${name} ALIAS ${name})
    endif()
  endforeach()
endmacro()
