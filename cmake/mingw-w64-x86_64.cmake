# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with MinGW-w64, for a program that brings
# its own runtime: no C or C++ runtime library is linked, so nothing may
# need exceptions, RTTI or unwind tables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(korvox_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${korvox_mingw_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${korvox_mingw_prefix}-g++)
set(CMAKE_RC_COMPILER ${korvox_mingw_prefix}-windres)

# Headers and libraries from the MinGW-w64 tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${korvox_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -ffreestanding stops the compiler assuming a C library; -fbuiltin gives
# back the inline expansion of memcpy and memset, which the codec relies on
# for its word loads, and whose out-of-line calls the runtime provides.
# Sections per function let the linker drop what the program never calls.
set(korvox_freestanding_flags
  "-ffreestanding -fbuiltin -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${korvox_freestanding_flags}")
set(CMAKE_CXX_FLAGS_INIT "${korvox_freestanding_flags} -fno-rtti -fno-threadsafe-statics")

# The compiler driver brings the system libraries that a hosted program
# needs by itself; a program linked with -nostdlib names its own.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
