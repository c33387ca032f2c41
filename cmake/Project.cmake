# Helpers shared by every folder: one static library per source folder, one test program per
# test folder.

option(NY_WERROR "Treat compiler warnings in our own code as errors (the builds make test runs)" OFF)
set(NY_WARNINGS -Wall -Wextra)
if(NY_WERROR)
  list(APPEND NY_WARNINGS -Werror)
endif()
set(NY_SANITIZE_FLAGS)
if(NY_SANITIZE AND NY_SANITIZE_THREAD)
  message(FATAL_ERROR "NY_SANITIZE and NY_SANITIZE_THREAD cannot be combined")
endif()
if(NY_SANITIZE)
  set(NY_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(NY_SANITIZE_THREAD)
  set(NY_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(NY_SANITIZE_FLAGS)
  add_compile_options(${NY_SANITIZE_FLAGS})
  add_link_options(${NY_SANITIZE_FLAGS})
endif()

# ny_library(<name> [DEPS <targets>...]): a static library of every .cpp in the current folder and
# its subfolders, with src/ on the include path.
function(ny_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose code has not arrived yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${NY_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ny_link_module(<target>): links into the shared library <target> what its own code reaches of
# the provider's libraries and the engine, as the Python module is linked: no more, so none of
# the security library comes in. Nothing of ours registers itself at load; the start-up calls
# (sqlite/LiteStartUp.h) reach what must run.
function(ny_link_module target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${target} PRIVATE sqlite access sqlite3_engine)
endfunction()

# ny_export_only(<target> <symbol>): the shared library or module exports <symbol> and nothing
# else. Our code and the engine are compiled with hidden visibility; this also hides what that
# cannot (instantiations of standard-library templates keep default visibility), so that no other
# library in the process binds to anything of ours.
function(ny_export_only target symbol)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  file(WRITE ${map} "{\n  global: ${symbol};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# The OpenSSL configuration every openssl program and Python ssl peer of the tests reads.
set(NY_TEST_OPENSSL_CONF ${PROJECT_SOURCE_DIR}/tests/support/openssl.cnf)

# ny_test(<name> [DEPS <targets>...] [ENVIRONMENT <VAR=value>...] [EXCLUDE <files>...]): one
# GoogleTest program of every source in the current folder but the EXCLUDE ones (built into
# something else). Each of its suites is a CTest test of its own,
# <name>.<Suite>, so that a failure names its suite and ctest -j spreads the suites over the
# cores: the program lists them once it is linked, and CTest reads the list when it runs.
find_package(GTest REQUIRED)
function(ny_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;ENVIRONMENT;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(program ${name}_tests)
  add_executable(${program} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${program} PRIVATE ${NY_WARNINGS})
  target_compile_definitions(${program} PRIVATE NY_TEST_OPENSSL_CONF="${NY_TEST_OPENSSL_CONF}")
  target_link_libraries(${program} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)

  # Listing runs no case: a leak report of the sanitizer build must not make it fail.
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${program}.suites)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ${ARG_ENVIRONMENT} ASAN_OPTIONS=detect_leaks=0
            ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUTPUT=${list_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/ListSuites.cmake
    VERBATIM)
  set(environment "NY_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}"
                  "OPENSSL_CONF=${NY_TEST_OPENSSL_CONF}" ${ARG_ENVIRONMENT})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[${list_file}]==])
  file(STRINGS [==[${list_file}]==] suites)
  foreach(suite IN LISTS suites)
    if(suite STREQUAL \"*\")
      set(test_name ${name})
      set(filter \"*\")
    else()
      set(test_name ${name}.\${suite})
      set(filter \${suite}.*)
    endif()
    add_test(\${test_name} [==[$<TARGET_FILE:${program}>]==] --gtest_brief=1
             --gtest_filter=\${filter})
    set_tests_properties(\${test_name} PROPERTIES ENVIRONMENT [==[${environment}]==])
  endforeach()
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
