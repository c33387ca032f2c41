# Run after a test program is linked: writes the names of its GoogleTest suites, one a line, to
# OUTPUT, for the CTest include file that registers one test per suite. A program that cannot
# list its cases leaves one line "*", so that CTest still runs it, whole, and shows why it fails.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests OUTPUT_VARIABLE listing
                RESULT_VARIABLE status ERROR_QUIET)
set(suites)
if(status EQUAL 0)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..." at the start of a line; cases are indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite ${CMAKE_MATCH_1})
      if(NOT suite MATCHES "^DISABLED_")
        list(APPEND suites ${suite})
      endif()
    endif()
  endforeach()
endif()
if(NOT suites)
  set(suites "*")
endif()
list(JOIN suites "\n" text)
file(WRITE ${OUTPUT}.new "${text}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
