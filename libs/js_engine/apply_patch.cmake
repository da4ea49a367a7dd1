# zyk_apply_patch(<patch> <from> <to> <file>...): the files of folder <from>,
# changed by <patch> (a unified diff whose paths start with a/ and b/), put
# in folder <to>. GNU patch applies it, with no fuzz, to copies in a staging
# folder; a file in <to> is rewritten only when its text changed. A hunk that
# does not apply stops with a fatal error naming the patch and the hunk (its
# line in the patch file), and leaves <to> as it was.
# As a script: cmake -DPATCH=<patch> -DFROM=<from> -DTO=<to> -DFILES=<a;b>
# -P apply_patch.cmake.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The line at which the <hunk>-th hunk of the <section>-th file section of a
# patch's text begins (both counted from 1), and the hunk's header.
function(zyk_patch_hunk_line text section hunk line_var header_var)
  set(rest "\n${text}")
  set(consumed 0)
  set(marks)
  foreach(i RANGE 1 ${section})
    list(APPEND marks "\n+++ ")
  endforeach()
  foreach(i RANGE 1 ${hunk})
    list(APPEND marks "\n@@ ")
  endforeach()
  foreach(mark IN LISTS marks)
    string(FIND "${rest}" "${mark}" at)
    if(at EQUAL -1)
      set(${line_var} "" PARENT_SCOPE)
      return()
    endif()
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    math(EXPR consumed "${consumed} + ${at}")
  endforeach()
  string(SUBSTRING "\n${text}" 0 ${consumed} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks line)
  string(FIND "${rest}" "\n" end)
  string(SUBSTRING "${rest}" 0 ${end} header)
  set(${line_var} ${line} PARENT_SCOPE)
  set(${header_var} "${header}" PARENT_SCOPE)
endfunction()

function(zyk_apply_patch patch from to)
  find_program(ZYK_PATCH_PROGRAM patch)
  if(NOT ZYK_PATCH_PROGRAM)
    message(FATAL_ERROR "GNU patch is needed to apply ${patch}: run scripts/setup.sh")
  endif()
  set(staging "${to}.staging")
  file(REMOVE_RECURSE "${staging}")
  file(MAKE_DIRECTORY "${staging}")
  foreach(file IN LISTS ARGN)
    file(COPY "${from}/${file}" DESTINATION "${staging}")
  endforeach()
  # --force: a hunk that looks already applied fails like any other instead
  # of being taken as reversed.
  execute_process(
    COMMAND "${ZYK_PATCH_PROGRAM}" -p1 --force --fuzz=0 --no-backup-if-mismatch --reject-file=- -i "${patch}"
    WORKING_DIRECTORY "${staging}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE said
    ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE "${staging}")
    file(READ "${patch}" text)
    # Each file section of the patch begins with "patching file"; its failed
    # hunks follow.
    string(REPLACE ";" "," said_list "${said}")
    string(REPLACE "\n" ";" said_list "${said_list}")
    set(section 0)
    set(failed "")
    foreach(said_line IN LISTS said_list)
      if(said_line MATCHES "^patching file (.*)")
        math(EXPR section "${section} + 1")
        set(file "${CMAKE_MATCH_1}")
      elseif(said_line MATCHES "^Hunk #([0-9]+) FAILED")
        zyk_patch_hunk_line("${text}" ${section} ${CMAKE_MATCH_1} line header)
        string(APPEND failed "\n  ${patch}:${line}: ${file}, hunk ${header}")
      endif()
    endforeach()
    string(STRIP "${said}" said)
    string(REPLACE "\n" "\n  " said "${said}")
    message(FATAL_ERROR "${patch} does not apply to the sources in ${from}; rejected:${failed}\n"
                        "GNU patch said:\n  ${said}")
  endif()
  foreach(file IN LISTS ARGN)
    configure_file("${staging}/${file}" "${to}/${file}" COPYONLY)
  endforeach()
  file(REMOVE_RECURSE "${staging}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zyk_apply_patch("${PATCH}" "${FROM}" "${TO}" ${FILES})
endif()
