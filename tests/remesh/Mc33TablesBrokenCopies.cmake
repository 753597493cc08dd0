# Runs the table generator on broken copies of remesh/data/mc33-tables.txt: each must stop it with a
# message naming the table at fault, and the intact file must pass.
#
#   cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P Mc33TablesBrokenCopies.cmake
cmake_minimum_required(VERSION 3.25)

set(data "${SOURCE_DIR}/remesh/data/mc33-tables.txt")
set(readme "${SOURCE_DIR}/remesh/data/README.md")
set(generator "${SOURCE_DIR}/cmake/Mc33Tables.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(READ "${data}" content)

# Runs the generator on `text`; sets ok and message in the caller's scope.
function(run_generator name text)
  file(WRITE "${WORK_DIR}/${name}.txt" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMC33_INPUT=${WORK_DIR}/${name}.txt" "-DMC33_README=${readme}"
                          "-DMC33_OUTPUT=${WORK_DIR}/${name}.inc" -P "${generator}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${result} PARENT_SCOPE)
  set(message "${out}${err}" PARENT_SCOPE)
endfunction()

# Each broken copy: what to change and the text its failure must contain.
function(expect_failure name text expected)
  if(text STREQUAL content)
    message(FATAL_ERROR "${name}: the copy is not broken (the data file changed?)")
  endif()
  run_generator("${name}" "${text}")
  if(status EQUAL 0)
    message(FATAL_ERROR "${name}: the generator accepted a broken copy")
  endif()
  if(NOT message MATCHES "${expected}")
    message(FATAL_ERROR "${name}: the generator's message does not name '${expected}':\n${message}")
  endif()
  message(STATUS "${name}: stopped as expected")
endfunction()

run_generator(intact "${content}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "intact: the generator refused the data file:\n${message}")
endif()

string(REPLACE "table tiling7_2 16x3x15\n1 2 10 3 4 8 4 3 5 0 5 3 5 0 9\n"
               "table tiling7_2 16x3x15\n1 2 10 3 4 8 4 3 5 0 5 3 5 0\n" short_row "${content}")
expect_failure(short_row "${short_row}" "table tiling7_2 row 0 has 14 values, expected 15")

string(REGEX REPLACE "table test10 6x3\n[^t]*" "" missing_table "${content}")
expect_failure(missing_table "${missing_table}" "table test10 is missing")

string(REPLACE "table tiling8 6x6\n" "table tiling8 6x6\n9 8 10 10 8 11\n" extra_row "${content}")
expect_failure(extra_row "${extra_row}" "table tiling8 has 7 rows, expected 6")

string(REPLACE "table tiling1 16x3\n0 8 3\n" "table tiling1 16x3\n0 8 300\n" out_of_range "${content}")
expect_failure(out_of_range "${out_of_range}" "table tiling1 row 0 has the value 300")

# Well formed but not the recorded numbers.
string(REPLACE "table tiling1 16x3\n0 8 3\n" "table tiling1 16x3\n0 8 4\n" changed_value "${content}")
expect_failure(changed_value "${changed_value}" "sha256")
