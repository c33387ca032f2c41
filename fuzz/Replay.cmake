# Runs a fuzz target once over every file of its corpus: cmake -DFUZZER=... -DCORPUS=... -P.
file(GLOB inputs LIST_DIRECTORIES false ${CORPUS}/*)
if(NOT inputs)
  message(FATAL_ERROR "empty corpus: ${CORPUS}")
endif()
list(LENGTH inputs count)
execute_process(COMMAND ${FUZZER} -runs=1 ${inputs}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "${FUZZER} failed on its corpus (${result})")
endif()
message("${count} inputs replayed")
