# Link-time optimisation for the optimised builds: the request path runs
# through many small libraries (parser, router, response, template engine),
# and inlining across them takes a few per cent off the instructions per
# request (bench/README.md has the figures). Sanitizer and fuzzing builds
# keep the plain link, for their stack traces and their build time.
# Included after cmake/hardening.cmake, whose `optimised_release` it shares.
include(CheckIPOSupported)

option(TALLYCARD_LTO "Optimise across the libraries at link time" ${optimised_release})

if(TALLYCARD_LTO)
  check_ipo_supported(RESULT lto_supported OUTPUT lto_output LANGUAGES CXX)
  if(lto_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    message(WARNING "No link-time optimisation with this toolchain: ${lto_output}")
    set(TALLYCARD_LTO OFF)
  endif()
endif()
