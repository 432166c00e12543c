# Cross build for 64-bit ARM Linux with Debian's cross compiler and the arm64
# (multiarch) libraries under /usr/lib/aarch64-linux-gnu. The binaries run on this
# machine under qemu-aarch64, which ctest and the tests use as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "")

# The multiarch headers and libraries live under / itself, beside the native ones.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L / makes qemu load the arm64 dynamic loader and libraries of the multiarch
# tree, the ones the binaries were linked against. (With the cross compiler's tree
# /usr/aarch64-linux-gnu instead, its loader meets the multiarch libc of another
# version and pthread_create never returns.)
find_program(DULK_QEMU_AARCH64 qemu-aarch64)
if(NOT DULK_QEMU_AARCH64)
  set(DULK_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${DULK_QEMU_AARCH64} -L /)
