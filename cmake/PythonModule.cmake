# The Python module `sqlite`: one shared library per interpreter, built for the interpreter the
# build targets (Python3_EXECUTABLE) and once more for CPython 3.7 when one runs on this machine.
# Each build compiles src/python against that interpreter's headers and links the static
# libraries below it; the only exported symbol is PyInit_sqlite.

find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module
             OPTIONAL_COMPONENTS Development.Embed)

# Where the tests import the modules from.
set(NY_PYTHON_MODULE_DIR ${CMAKE_BINARY_DIR}/python)
set(NY_PYTHON37_MODULE_DIR ${CMAKE_BINARY_DIR}/python3.7)

# ny_python_config(<interpreter> <include-var> <suffix-var>): the header folder and the extension
# suffix of an interpreter, empty when it does not run or has no headers.
function(ny_python_config python include_var suffix_var)
  set(${include_var} "" PARENT_SCOPE)
  set(${suffix_var} "" PARENT_SCOPE)
  execute_process(
    COMMAND ${python} -c
      "import sysconfig; print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX'))"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  list(LENGTH lines count)
  if(NOT count EQUAL 2)
    return()
  endif()
  list(GET lines 0 include)
  list(GET lines 1 suffix)
  if(EXISTS ${include}/Python.h)
    set(${include_var} ${include} PARENT_SCOPE)
    set(${suffix_var} ${suffix} PARENT_SCOPE)
  endif()
endfunction()

# A CPython 3.7 that actually runs: python3.7 on the path (a pyenv shim may only say that the
# command is not found), else pyenv's own 3.7 installs. NY_PYTHON37 names one explicitly.
function(ny_find_python37 out_var)
  set(candidates ${NY_PYTHON37} python3.7)
  execute_process(COMMAND pyenv root OUTPUT_VARIABLE pyenv_root RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND pyenv_root)
    file(GLOB pyenv_pythons ${pyenv_root}/versions/3.7*/bin/python3.7)
    list(APPEND candidates ${pyenv_pythons})
  endif()
  foreach(candidate ${candidates})
    execute_process(
      COMMAND ${candidate} -c "import sys; print('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND version STREQUAL "3.7")
      # The shim resolves to a real interpreter only in the caller's environment; keep that one.
      execute_process(COMMAND ${candidate} -c "import sys; print(sys.executable)"
                      OUTPUT_VARIABLE executable OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(${out_var} ${executable} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

ny_python_config(${Python3_EXECUTABLE} NY_PYTHON_INCLUDE_DIR NY_PYTHON_EXT_SUFFIX)
if(NOT NY_PYTHON_INCLUDE_DIR)
  message(FATAL_ERROR "${Python3_EXECUTABLE} has no development headers (python3-dev)")
endif()

set(NY_PYTHON37_EXECUTABLE "")
ny_find_python37(python37)
if(python37)
  ny_python_config(${python37} NY_PYTHON37_INCLUDE_DIR NY_PYTHON37_EXT_SUFFIX)
  if(NY_PYTHON37_INCLUDE_DIR)
    set(NY_PYTHON37_EXECUTABLE ${python37})
    message(STATUS "CPython 3.7: ${NY_PYTHON37_EXECUTABLE}")
  endif()
endif()

# ny_python_module(<objects> <module> <include-dir> <suffix> <output-dir>): the layer's sources
# compiled against one interpreter's headers as the object library <objects>, and the module
# <module> made of them and of what they reach of our static libraries and the engine, named
# sqlite<suffix> in <output-dir>, exporting PyInit_sqlite alone. Call it after the folders of all
# those libraries.
function(ny_python_module objects module include suffix outdir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/python/*.cpp)
  add_library(${objects} OBJECT ${sources})
  target_include_directories(${objects} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${objects} SYSTEM PUBLIC ${include})
  target_compile_options(${objects} PRIVATE ${NY_WARNINGS})
  target_link_libraries(${objects} PUBLIC sqlite access sqlite3_engine)

  add_library(${module} MODULE $<TARGET_OBJECTS:${objects}>)
  ny_link_module(${module})
  ny_export_only(${module} PyInit_sqlite)
  set_target_properties(${module} PROPERTIES
    PREFIX "" OUTPUT_NAME sqlite SUFFIX ${suffix} LIBRARY_OUTPUT_DIRECTORY ${outdir})
endfunction()
