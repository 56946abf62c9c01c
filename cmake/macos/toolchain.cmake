# Cross-building for macOS x86-64 (11.0 and later) on Linux: zig's clang,
# Darwin's libc headers and libc++, zig's Mach-O linker (cmake/macos/bin).
# Apple's frameworks and libobjc are our own declarations and text stubs
# (src/platform/apple); the libraries come from Debian's source packages,
# built for macOS by scripts/build-macos-deps into the prefix below.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 20.0)  # Darwin 20: macOS 11

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/bin/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/bin/c++)
set(CMAKE_OBJCXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/bin/c++)
set(CMAKE_ASM_COMPILER ${CMAKE_CURRENT_LIST_DIR}/bin/cc)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/bin/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/bin/ranlib CACHE FILEPATH "")
# Debian's LLVM tools read and edit Mach-O files (scripts/install-deps).
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool llvm-install-name-tool-14 REQUIRED)
find_program(CMAKE_OTOOL NAMES llvm-otool llvm-otool-14 REQUIRED)
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "")
# libc++ with the availability annotations that Apple's own has: a library
# function that macOS 11's libc++ lacks (std::from_chars for floating point,
# say) is an error here, not a crash when a player's Mac loads the program.
set(CMAKE_CXX_FLAGS_INIT "-U_LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS -D_LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS=1")
set(CMAKE_OBJCXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT}")
# No SDK: the compiler brings Darwin's headers, the stubs the frameworks.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")

include(${CMAKE_CURRENT_LIST_DIR}/../UserCache.cmake)
set(BRISVAL_MACOS_DEPS "${BRISVAL_USER_CACHE}/macos-x86_64/prefix" CACHE PATH
  "The libraries built for macOS by scripts/build-macos-deps")
get_filename_component(BRISVAL_APPLE_LAYER "${CMAKE_CURRENT_LIST_DIR}/../../src/platform/apple" ABSOLUTE)

# Only the prefix is searched for libraries, headers and packages: nothing of
# this Linux system may end up in a macOS binary.
set(CMAKE_FIND_ROOT_PATH ${BRISVAL_MACOS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${BRISVAL_MACOS_DEPS}/lib/pkgconfig:${BRISVAL_MACOS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-F${BRISVAL_APPLE_LAYER}/stubs/Frameworks -L${BRISVAL_APPLE_LAYER}/stubs/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-F${BRISVAL_APPLE_LAYER}/stubs/Frameworks -L${BRISVAL_APPLE_LAYER}/stubs/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-F${BRISVAL_APPLE_LAYER}/stubs/Frameworks -L${BRISVAL_APPLE_LAYER}/stubs/lib")
