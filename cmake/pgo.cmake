# Profile-guided optimisation of the release build (GCC).
#
# A release build first builds an instrumented copy of the server in
# <build>/pgo/build (a nested build of this project with
# TALLYCARD_PGO_STAGE=generate), runs tools/pgo/tallycard_train against it on
# 127.0.0.1 for a few seconds, and then compiles the server's libraries with
# the profile that run wrote to <build>/pgo/profile. The compiler then knows
# which branches serving takes, and lays the hot paths out together, apart
# from the error paths.
#
# The profile-use flags reach the compiler through <build>/pgo/flags.rsp,
# which the training step writes: when training fails the file is left empty,
# the build goes on without a profile and says so. TALLYCARD_PGO=OFF builds
# without the training step.
#
# Include before the components (for the stage's link options); call
# tallycard_pgo_apply() after them.
#
# TALLYCARD_PGO_PROFILE=DIR builds with the profile in DIR instead of
# training: the branch counts of a training run differ a little from run to
# run, so the Debian package and the container image, which must come out
# the same from the same source, use the profile committed in
# packaging/pgo/ (`make profile` writes it anew). A profile that no longer
# fits the source (a changed function) fails the build, so a stale one
# cannot go unnoticed.

set(TALLYCARD_PGO_STAGE "" CACHE STRING "generate inside the instrumented build")
set(TALLYCARD_PGO_PROFILE_DIR "" CACHE PATH "where the instrumented build writes its profile")
set(TALLYCARD_PGO_PROFILE "" CACHE PATH "a profile to build with instead of training")
mark_as_advanced(TALLYCARD_PGO_STAGE TALLYCARD_PGO_PROFILE_DIR)

# A committed profile is written and used by builds in <tree>/obj that give
# the compiler relative source paths (cmake/relative_paths.sh): the profile
# names functions by those paths. `make profile` writes it that way.
option(TALLYCARD_PGO_RELATIVE_PATHS "compile with source paths relative to the build folder"
       OFF)
if(TALLYCARD_PGO_PROFILE OR TALLYCARD_PGO_RELATIVE_PATHS)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/relative_paths.sh ${PROJECT_SOURCE_DIR})
endif()

# -fprofile-prefix-path, which lets two build folders share a profile, came with GCC 11.
set(pgo_compiler OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 11)
  set(pgo_compiler ON)
endif()
set(pgo_default OFF)
if(pgo_compiler AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TALLYCARD_SANITIZE
   AND NOT TALLYCARD_FUZZ)
  set(pgo_default ON)
endif()
option(TALLYCARD_PGO "Optimise the release build with a profile of a training run" ${pgo_default})
if(TALLYCARD_PGO AND NOT pgo_compiler)
  message(WARNING "TALLYCARD_PGO needs GCC 11 or later; building without a profile.")
  set(TALLYCARD_PGO OFF)
endif()

if(TALLYCARD_PGO_STAGE STREQUAL "generate")
  # Every program of the instrumented build links the profiling runtime,
  # since the instrumented libraries need it wherever they go.
  add_link_options(-fprofile-generate)
endif()

# The libraries and the program whose code serves requests; object paths are
# taken relative to the build folder, so that both builds name a unit's
# profile alike.
function(tallycard_pgo_apply)
  set(targets tallycard_log tallycard_text tallycard_net tallycard_cli tallycard_embed tallycard_tmpl
      tallycard_http tallycard_server tallycard_app tallycard)
  if(TALLYCARD_PGO_STAGE STREQUAL "generate")
    foreach(target IN LISTS targets)
      target_compile_options(${target} PRIVATE
        -fprofile-generate=${TALLYCARD_PGO_PROFILE_DIR} -fprofile-prefix-path=${PROJECT_BINARY_DIR})
    endforeach()
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/pgo ${PROJECT_BINARY_DIR}/tools/pgo)
    return()
  endif()
  if(NOT TALLYCARD_PGO)
    return()
  endif()

  if(TALLYCARD_PGO_PROFILE)
    file(GLOB profiles ${TALLYCARD_PGO_PROFILE}/*.gcda)
    if(NOT profiles)
      message(FATAL_ERROR "TALLYCARD_PGO_PROFILE: no profile in ${TALLYCARD_PGO_PROFILE}")
    endif()
    foreach(target IN LISTS targets)
      target_compile_options(${target} PRIVATE
        -fprofile-use=${TALLYCARD_PGO_PROFILE} -fprofile-prefix-path=${PROJECT_BINARY_DIR}
        -fprofile-partial-training -Wno-missing-profile -Wno-error=coverage-mismatch
        # The debug information would record these options, with the
        # tree's absolute path in them.
        -gno-record-gcc-switches)
    endforeach()
    return()
  endif()

  include(ExternalProject)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(root ${PROJECT_BINARY_DIR}/pgo)
  set(flags ${root}/flags.rsp)
  set(server ${root}/build/tallycard)
  set(trainer ${root}/build/tools/pgo/tallycard_train)
  ExternalProject_Add(tallycard_pgo_instrumented
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${root}/build
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_CACHE_ARGS
      -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}
      -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
      -DCMAKE_CXX_FLAGS_${config}:STRING=${CMAKE_CXX_FLAGS_${config}}
      -DTALLYCARD_TESTS:BOOL=OFF
      -DTALLYCARD_HARDENING:BOOL=${TALLYCARD_HARDENING}
      -DTALLYCARD_PGO:BOOL=OFF
      -DTALLYCARD_LTO:BOOL=OFF
      -DTALLYCARD_PGO_STAGE:STRING=generate
      -DTALLYCARD_PGO_PROFILE_DIR:PATH=${root}/profile
    # Only what the training run needs.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tallycard tallycard_train
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${server} ${trainer}
    EXCLUDE_FROM_ALL ON)
  # The compile lines name the flags file, so it exists from configuring on.
  if(NOT EXISTS ${flags})
    file(WRITE ${flags} "")
  endif()
  add_custom_command(
    OUTPUT ${flags}
    COMMAND ${CMAKE_COMMAND} -DTRAINER=${trainer} -DSERVER=${server} -DPROFILE_DIR=${root}/profile
            -DFLAGS_FILE=${flags} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
    DEPENDS tallycard_pgo_instrumented ${server} ${trainer} ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
    COMMENT "Training the server for the profile-guided build"
    VERBATIM)
  add_custom_target(tallycard_pgo_profile DEPENDS ${flags})
  foreach(target IN LISTS targets)
    target_compile_options(${target} PRIVATE @${flags})
    add_dependencies(${target} tallycard_pgo_profile)
  endforeach()
endfunction()
