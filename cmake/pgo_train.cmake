# The training step of the profile-guided build (cmake -P; see pgo.cmake):
# runs the trainer against the instrumented server with a clean profile
# folder, then writes the flags file for the optimised compile, or leaves it
# empty, with a warning, when training failed.
#   -DTRAINER= -DSERVER= -DPROFILE_DIR= -DFLAGS_FILE= -DBUILD_DIR=

file(REMOVE_RECURSE ${PROFILE_DIR})
execute_process(
  COMMAND ${TRAINER} ${SERVER}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors
  TIMEOUT 300)
file(GLOB_RECURSE profiles ${PROFILE_DIR}/*.gcda)
if(result EQUAL 0 AND profiles)
  # Quoted, for build folders with blanks in their paths.
  file(WRITE ${FLAGS_FILE}
    "\"-fprofile-use=${PROFILE_DIR}\" \"-fprofile-prefix-path=${BUILD_DIR}\" "
    "-fprofile-partial-training -Wno-missing-profile\n")
else()
  message(WARNING "The training run failed (${result}): ${errors}"
                  "The server is built without a profile.")
  file(WRITE ${FLAGS_FILE} "")
endif()
