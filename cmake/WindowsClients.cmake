# The Windows client libraries (OVClient.dll, Vistrel-2002.dll) and their
# tests' 32-bit stand-ins, built by mingw-w64 as a project of their own
# (cmake/windows/) with its own toolchain, so none of this build's flags
# (the sanitizers' above all) reach them. The libraries land in the program
# folder's "windows" folder (bin/windows/), which the program names to Wine
# games; the stand-ins beside the other Wine stand-ins. Without the i686
# mingw-w64 compilers nothing is built, and the tests that need them skip.
set(ORVANE_WINDOWS_DIR ${ORVANE_BIN_DIR}/windows)
set(ORVANE_WINDOWS_STANDINS ${CMAKE_BINARY_DIR}/tests/wine)
find_program(ORVANE_MINGW32_CC i686-w64-mingw32-gcc)
find_program(ORVANE_MINGW32_CXX i686-w64-mingw32-g++)
if(ORVANE_MINGW32_CC AND ORVANE_MINGW32_CXX)
  include(ExternalProject)
  ExternalProject_Add(windows_clients
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/windows
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows-clients
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DORVANE_WINDOWS_DIR=${ORVANE_WINDOWS_DIR}
      -DORVANE_STANDINS_DIR=${ORVANE_WINDOWS_STANDINS}
      -DORVANE_WERROR=${ORVANE_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${ORVANE_WINDOWS_DIR}/OVClient.dll ${ORVANE_WINDOWS_DIR}/Vistrel-2002.dll
      ${ORVANE_WINDOWS_STANDINS}/ovgame32.exe ${ORVANE_WINDOWS_STANDINS}/fssim32.exe)
  set(ORVANE_WINDOWS_CLIENTS ON)
else()
  message(STATUS "No i686 mingw-w64 compilers: the Windows client libraries are not built")
  set(ORVANE_WINDOWS_CLIENTS OFF)
endif()

# orvane_uses_windows_clients(<test-target>...)
# A test with the Windows client libraries and their stand-ins: they are
# built first (when they can be), and the test learns where
# (WINDOWS_CLIENTS_DIR: the libraries' folder; the stand-ins are in
# WINE_STANDINS, see testing/wine/).
function(orvane_uses_windows_clients)
  foreach(t ${ARGN})
    if(TARGET ${t})
      if(TARGET windows_clients)
        add_dependencies(${t} windows_clients)
      endif()
      target_compile_definitions(${t} PRIVATE WINDOWS_CLIENTS_DIR="${ORVANE_WINDOWS_DIR}")
    endif()
  endforeach()
endfunction()
