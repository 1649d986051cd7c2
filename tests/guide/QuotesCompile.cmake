# Checks that every C++ block of a Markdown guide is quoted from the given sources, which the
# build compiles, so that the guide cannot show code that does not build. A block matches when
# its lines appear as consecutive whole lines of one source, compared without their
# indentation (a guide shows a member function unindented).
#   cmake -DGUIDE=guide.md "-DSOURCES=a.cpp;b.cpp" -P QuotesCompile.cmake
cmake_minimum_required(VERSION 3.25)

# `text` without the blanks at the start and end of each of its lines, and framed by newlines so
# that a search finds whole lines only.
function(strip_indentation text out)
  string(REGEX REPLACE "[ \t]*\n[ \t]*" "\n" text "${text}")
  string(REGEX REPLACE "^[ \t]+" "" text "${text}")
  set(${out} "\n${text}\n" PARENT_SCOPE)
endfunction()

set(quotable "")
foreach(source IN LISTS SOURCES)
  file(READ ${source} text)
  strip_indentation("${text}" text)
  string(APPEND quotable "${text}")
endforeach()

file(READ ${GUIDE} rest)
set(blocks 0)
set(missing 0)
while(TRUE)
  string(FIND "${rest}" "```cpp\n" open)
  if(open EQUAL -1)
    break()
  endif()
  math(EXPR open "${open} + 7")
  string(SUBSTRING "${rest}" ${open} -1 rest)
  string(FIND "${rest}" "\n```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${GUIDE}: a C++ block is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} block)
  string(SUBSTRING "${rest}" ${close} -1 rest)
  math(EXPR blocks "${blocks} + 1")
  strip_indentation("${block}" stripped)
  string(FIND "${quotable}" "${stripped}" found)
  if(found EQUAL -1)
    math(EXPR missing "${missing} + 1")
    message(SEND_ERROR "${GUIDE}: C++ block ${blocks} is not in ${SOURCES}:\n${block}")
  endif()
endwhile()

if(blocks EQUAL 0)
  message(FATAL_ERROR "${GUIDE} has no C++ block")
endif()
if(missing GREATER 0)
  message(FATAL_ERROR "${missing} of ${blocks} C++ blocks are not quoted from the sources")
endif()
