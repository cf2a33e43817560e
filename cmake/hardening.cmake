# Hardened and reproducible compiles.
#
# TALLYCARD_HARDENING (on for optimised builds without sanitizers) adds what
# Debian's `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all:
# a position-independent executable, the strong stack protector, stack clash
# probes, FORTIFY checks on the C library's buffer functions, format-string
# checks, control-flow protection (CET) where the compiler has it, and a
# read-only relocation table resolved at start-up (full RELRO with BIND_NOW).
# Each flag is only added when the toolchain takes it.
#
# Optimised builds without sanitizers, hardened or not: source and build
# paths are mapped to fixed names, so the paths that end up in the program
# (std::source_location in handler abort lines) and in the object files do
# not depend on where the tree was checked out; two builds of one commit in
# two folders are the same. Debug and sanitizer builds keep the real paths,
# for debuggers and stack traces.
#
# Include before the components.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(optimised_release OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT TALLYCARD_SANITIZE
   AND NOT TALLYCARD_FUZZ)
  set(optimised_release ON)
endif()
option(TALLYCARD_HARDENING "Compile and link with the hardening flags" ${optimised_release})

if(optimised_release)
  # The build folder may sit inside the source folder (build/): GCC tries
  # the last map given first, so the build folder's comes second.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)
endif()

if(TALLYCARD_HARDENING)
  # -fPIE for every object, the static libraries' too: they only ever go
  # into executables. (CMake's POSITION_INDEPENDENT_CODE would compile the
  # libraries with -fPIC, whose calls between global functions may not be
  # inlined, as a shared library's could be interposed.)
  check_cxx_compiler_flag(-fPIE TALLYCARD_HAS_PIE)
  check_linker_flag(CXX -pie TALLYCARD_HAS_PIE_LINK)
  if(TALLYCARD_HAS_PIE AND TALLYCARD_HAS_PIE_LINK)
    add_compile_options(-fPIE)
    add_link_options(-pie)
  else()
    message(WARNING "No position-independent executables with this toolchain.")
  endif()

  # -Werror=format-security is only taken together with -Wformat.
  foreach(flags -fstack-protector-strong -fstack-clash-protection -fcf-protection
                "-Wformat -Werror=format-security" -Wdate-time)
    string(MAKE_C_IDENTIFIER "TALLYCARD_HAS${flags}" has)
    check_cxx_compiler_flag("${flags}" ${has})
    if(${has})
      separate_arguments(flags)
      add_compile_options(${flags})
    endif()
  endforeach()
  # The level the build machine's compiler may predefine gives way to ours.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)

  check_linker_flag(CXX "LINKER:-z,relro,-z,now" TALLYCARD_HAS_BIND_NOW)
  if(TALLYCARD_HAS_BIND_NOW)
    add_link_options(LINKER:-z,relro,-z,now)
  endif()
endif()
