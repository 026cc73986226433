# One ctest case of a fuzz target: a fresh work folder (so start-up time does not grow from run
# to run), then the target over it and the seed corpus. Called as
#   cmake -DBINARY=... -DWORK=... -DSEEDS=... -DOPTIONS=a|b|c -P run_briefly.cmake
# A finding fails the case; the input stays in WORK until the next run.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND ${BINARY} ${options} -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} ended with ${result}; the input is in ${WORK}")
endif()
