# The configure step's apply of quickjs.patch (apply_patch.cmake), on copies
# of the fetched sources: the copy as fetched takes it and gives the build's
# changed sources; a copy with one line of a hunk's context changed, and one
# that already has the changes, are refused, naming the patch and the
# rejected hunk, and the output folder stays as it was.
# cmake -DAPPLY=<apply_patch.cmake> -DPATCH=<quickjs.patch> -DSOURCES=<fetched>
#   -DPATCHED=<the build's changed sources> -DWORK=<scratch folder> -P <this>
cmake_minimum_required(VERSION 3.25)
set(files quickjs.c libbf.c libregexp.c libunicode.c)
file(REMOVE_RECURSE "${WORK}")
file(READ "${PATCH}" patch_text)

# The line in the patch file of the hunk that holds `text`.
function(hunk_line_of text out)
  string(FIND "${patch_text}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the patch has no line ${text}")
  endif()
  string(SUBSTRING "${patch_text}" 0 ${at} before)
  string(FIND "${before}" "\n@@ " hunk REVERSE)
  math(EXPR hunk "${hunk} + 1")
  string(SUBSTRING "${patch_text}" 0 ${hunk} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks line)
  math(EXPR line "${line} + 1")
  set(${out} ${line} PARENT_SCOPE)
endfunction()

# Applies the patch to the files of `from` into WORK/out, which holds a
# stand-in quickjs.c before; its outcome and messages in the caller's
# `result` and `said`.
function(apply from)
  file(REMOVE_RECURSE "${WORK}/out")
  file(WRITE "${WORK}/out/quickjs.c" "kept")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DPATCH=${PATCH}" "-DFROM=${from}" "-DTO=${WORK}/out" "-DFILES=${files}"
            -P "${APPLY}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE said
    ERROR_VARIABLE said)
  set(result "${result}" PARENT_SCOPE)
  set(said "${said}" PARENT_SCOPE)
endfunction()

function(expect_refused case from hunk_text file)
  apply("${from}")
  hunk_line_of("${hunk_text}" line)
  if(result EQUAL 0)
    message(FATAL_ERROR "${case}: the patch applied")
  endif()
  # The message is wrapped where it is long: compared without line breaks.
  string(REGEX REPLACE "[ \n]+" " " flat "${said}")
  foreach(expected "${PATCH} does not apply to the sources in ${from}" "${PATCH}:${line}: ${file}, hunk @@ ")
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${case}: the message does not say \"${expected}\":\n${said}")
    endif()
  endforeach()
  file(READ "${WORK}/out/quickjs.c" kept)
  if(NOT kept STREQUAL "kept" OR EXISTS "${WORK}/out.staging")
    message(FATAL_ERROR "${case}: the output folder changed")
  endif()
  message(STATUS "${case}: refused, naming ${PATCH}:${line}")
endfunction()

# As fetched: the build's changed sources.
apply("${SOURCES}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the patch does not apply to the fetched sources:\n${said}")
endif()
foreach(file IN LISTS files)
  file(SHA256 "${WORK}/out/${file}" made)
  file(SHA256 "${PATCHED}/${file}" built)
  if(NOT made STREQUAL built)
    message(FATAL_ERROR "${file} differs from the build's changed copy")
  endif()
endforeach()

# One line of a hunk's context changed, in a file section past the first.
file(MAKE_DIRECTORY "${WORK}/changed")
foreach(file IN LISTS files)
  file(COPY "${SOURCES}/${file}" DESTINATION "${WORK}/changed")
endforeach()
file(READ "${WORK}/changed/quickjs.c" text)
string(REPLACE "#define JS_INTERRUPT_COUNTER_INIT 10000\n" "#define JS_INTERRUPT_COUNTER_INIT 20000\n" changed "${text}")
if(changed STREQUAL text)
  message(FATAL_ERROR "the line to change is not in quickjs.c")
endif()
file(WRITE "${WORK}/changed/quickjs.c" "${changed}")
expect_refused("one changed line" "${WORK}/changed" "\n-#define JS_INTERRUPT_COUNTER_INIT 10000\n" quickjs.c)

# Sources that have the changes already: the first hunk is refused.
expect_refused("already changed" "${PATCHED}" "\n+static void zyk_throw_regexp_failure(JSContext *ctx);\n" quickjs.c)

file(REMOVE_RECURSE "${WORK}")
