# Test helpers shared by every folder.
#
# palpatch_add_gtest(NAME name SOURCES ... LIBS ... [CODEPAGES 936 932 ...])
#   One ctest entry per code page (a Windows test runs once per LC_ALL);
#   natively there is one entry and CODEPAGES is ignored. Per-test discovery
#   is avoided on purpose: under Wine every process costs about a second.
enable_testing()

set(PALPATCH_LOCALE_936   zh_CN.UTF-8)
set(PALPATCH_LOCALE_932   ja_JP.UTF-8)
set(PALPATCH_LOCALE_1252  en_US.UTF-8)
# Wine 8 derives the ANSI code page from LC_ALL; C.UTF-8 gives 1252. Locales
# that Windows gives no ANSI code page (Hindi, Georgian, Armenian) get 65001.
set(PALPATCH_LOCALE_65001 hi_IN.UTF-8)

function(palpatch_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;CODEPAGES;ARGS" ${ARGN})
  if(NOT TARGET gtest)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gmock gtest_main)
  if(WIN32)
    if(NOT T_CODEPAGES)
      set(T_CODEPAGES 936)
    endif()
    foreach(cp ${T_CODEPAGES})
      add_test(NAME ${T_NAME}.cp${cp} COMMAND ${T_NAME} ${T_ARGS})
      set_tests_properties(${T_NAME}.cp${cp} PROPERTIES
        ENVIRONMENT "PALPATCH_CODEPAGE=${cp};LC_ALL=${PALPATCH_LOCALE_${cp}}"
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()
