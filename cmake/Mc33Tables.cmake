# Turns remesh/data/mc33-tables.txt into C++ arrays, in script mode:
#
#   cmake -DMC33_INPUT=<data file> -DMC33_README=<README with the sha256> -DMC33_OUTPUT=<.inc> -P Mc33Tables.cmake
#
# Every table must be present under its published name and shape, with the declared number of rows
# of the declared length and every value within -128..127; the first fault stops the script with a
# message naming the table. The file's sha256 must match the one recorded in the README (checked
# last, so that a broken copy is reported by what is broken). MC33_README may be omitted to check
# the blocks alone.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED MC33_INPUT OR NOT DEFINED MC33_OUTPUT)
  message(FATAL_ERROR "mc33 tables: MC33_INPUT and MC33_OUTPUT must be set")
endif()

# Name and shape of each table, in the order of the file.
set(expected_tables
  cases:256x2 tiling1:16x3 tiling2:24x6 test3:24 tiling3_1:24x6 tiling3_2:24x12 test4:8 tiling4_1:8x6
  tiling4_2:8x18 tiling5:48x9 test6:48x3 tiling6_1_1:48x9 tiling6_1_2:48x27 tiling6_2:48x15 test7:16x5
  tiling7_1:16x9 tiling7_2:16x3x15 tiling7_3:16x3x27 tiling7_4_1:16x15 tiling7_4_2:16x27 tiling8:6x6
  tiling9:8x12 test10:6x3 tiling10_1_1:6x12 tiling10_1_1_:6x12 tiling10_1_2:6x24 tiling10_2:6x24
  tiling10_2_:6x24 tiling11:12x12 test12:24x4 tiling12_1_1:24x12 tiling12_1_1_:24x12 tiling12_1_2:24x24
  tiling12_2:24x24 tiling12_2_:24x24 test13:2x7 subconfig13:64 tiling13_1:2x12 tiling13_1_:2x12
  tiling13_2:2x6x18 tiling13_2_:2x6x18 tiling13_3:2x12x30 tiling13_3_:2x12x30 tiling13_4:2x4x36
  tiling13_5_1:2x4x18 tiling13_5_2:2x4x30 tiling14:12x12)

if(NOT EXISTS "${MC33_INPUT}")
  message(FATAL_ERROR "mc33 tables: ${MC33_INPUT} does not exist")
endif()
file(STRINGS "${MC33_INPUT}" lines)

# Collect the blocks: for each table its shape and its rows (each row a comma-separated string).
set(found_tables "")
set(current "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^table ([A-Za-z0-9_]+) ([0-9x]+)$")
    set(current "${CMAKE_MATCH_1}")
    if(current IN_LIST found_tables)
      message(FATAL_ERROR "mc33 tables: table ${current} appears twice")
    endif()
    list(APPEND found_tables "${current}")
    set(shape_${current} "${CMAKE_MATCH_2}")
    set(rows_${current} "")
    continue()
  endif()
  if(current STREQUAL "")
    message(FATAL_ERROR "mc33 tables: values before the first table: '${line}'")
  endif()
  if(NOT line MATCHES "^-?[0-9]+( -?[0-9]+)*$")
    message(FATAL_ERROR "mc33 tables: table ${current} has a malformed row: '${line}'")
  endif()
  string(REPLACE " " "," row "${line}")
  list(APPEND rows_${current} "${row}")
endforeach()

# Check every expected table and write its array.
set(output "// Generated from remesh/data/mc33-tables.txt by cmake/Mc33Tables.cmake; do not edit.\n")
string(APPEND output "// The published lookup tables of Marching Cubes 33, indexed as published.\n\n")
set(table_list "")
foreach(entry IN LISTS expected_tables)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 shape)
  if(NOT name IN_LIST found_tables)
    message(FATAL_ERROR "mc33 tables: table ${name} is missing")
  endif()
  if(NOT shape_${name} STREQUAL shape)
    message(FATAL_ERROR "mc33 tables: table ${name} has shape ${shape_${name}}, expected ${shape}")
  endif()
  string(REPLACE "x" ";" dims "${shape}")
  list(LENGTH dims rank)
  list(GET dims -1 row_length)
  set(row_count 1)
  if(rank GREATER 1)
    math(EXPR last "${rank} - 2")
    foreach(k RANGE 0 ${last})
      list(GET dims ${k} d)
      math(EXPR row_count "${row_count} * ${d}")
    endforeach()
  endif()
  set(rows "${rows_${name}}")
  list(LENGTH rows actual_rows)
  if(NOT actual_rows EQUAL row_count)
    message(FATAL_ERROR "mc33 tables: table ${name} has ${actual_rows} rows, expected ${row_count}")
  endif()

  # Rows of the last dimension; in three dimensions they are grouped by the first index.
  set(rows_per_group 1)
  if(rank EQUAL 3)
    list(GET dims 1 rows_per_group)
  endif()
  set(body "")
  set(index 0)
  foreach(row IN LISTS rows)
    string(REPLACE "," ";" values "${row}")
    list(LENGTH values length)
    if(NOT length EQUAL row_length)
      message(FATAL_ERROR "mc33 tables: table ${name} row ${index} has ${length} values, expected ${row_length}")
    endif()
    foreach(v IN LISTS values)
      if(v LESS -128 OR v GREATER 127)
        message(FATAL_ERROR "mc33 tables: table ${name} row ${index} has the value ${v}, outside -128..127")
      endif()
    endforeach()
    string(REPLACE "," ", " text "${row}")
    if(rank EQUAL 1)
      string(APPEND body "    ${text}\n")
    elseif(rank EQUAL 2)
      string(APPEND body "    {${text}},\n")
    else()
      math(EXPR position "${index} % ${rows_per_group}")
      if(position EQUAL 0)
        string(APPEND body "    {")
      endif()
      string(APPEND body "{${text}}")
      math(EXPR next "${position} + 1")
      if(next EQUAL rows_per_group)
        string(APPEND body "},\n")
      else()
        string(APPEND body ",\n     ")
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  string(REPLACE "x" "][" brackets "${shape}")
  string(APPEND output "inline constexpr int8_t ${name}[${brackets}] = {\n${body}};\n\n")
  string(APPEND table_list " \\\n  TABLE(${name})")
endforeach()
string(APPEND output "// Every table, for code that walks them all.\n#define MESHVANE_MC33_TABLES(TABLE)${table_list}\n")

if(DEFINED MC33_README)
  file(SHA256 "${MC33_INPUT}" actual_hash)
  file(READ "${MC33_README}" readme)
  if(NOT readme MATCHES "sha256 of `mc33-tables.txt`: `([0-9a-f]+)`")
    message(FATAL_ERROR "mc33 tables: ${MC33_README} records no sha256 of mc33-tables.txt")
  endif()
  if(NOT actual_hash STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "mc33 tables: sha256 of ${MC33_INPUT} is ${actual_hash}, the README records ${CMAKE_MATCH_1}")
  endif()
endif()

# Rewrite only on change, so an unchanged table costs no recompilation.
set(previous "")
if(EXISTS "${MC33_OUTPUT}")
  file(READ "${MC33_OUTPUT}" previous)
endif()
if(NOT previous STREQUAL output)
  file(WRITE "${MC33_OUTPUT}" "${output}")
endif()
