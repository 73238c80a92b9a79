# Runs one fuzzer for a bounded time on a scratch copy of its seed corpus.
#   cmake -DFUZZER=<executable> -DSEEDS=<dir> -DWORK=<dir> -DSECONDS=<n>
#         [-DOPTIONS=<list>] -P run_fuzzer.cmake
# The run fails when the fuzzer reports anything (crash, sanitizer report,
# leak, timeout, out-of-memory); the input that caused it is kept in
# WORK/artifacts.
foreach(var FUZZER SEEDS WORK SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK}/corpus)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
if(NOT seeds)
  message(FATAL_ERROR "run_fuzzer.cmake: no seed inputs in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

execute_process(
  COMMAND ${FUZZER} ${OPTIONS} -max_total_time=${SECONDS}
          -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); inputs in ${WORK}/artifacts")
endif()
