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

# palpatch_add_fuzz(NAME n SOURCES ... LIBS ... [INSTRUMENT targets...] [INCLUDES dirs...])
#   In the fuzz preset (clang, PALPATCH_FUZZ=ON): the libFuzzer binary fuzz_<n>
#   with address and undefined-behaviour sanitizers, the INSTRUMENT libraries
#   compiled for coverage too. In the native and the Windows build:
#   fuzz_<n>_replay, the same target run over the seed corpus in ./corpus as an
#   ordinary test (under Wine in the Windows build, where sizes are 32 bits
#   wide as in the shipped module).
function(palpatch_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;INSTRUMENT;INCLUDES" ${ARGN})
  if(PALPATCH_FUZZ)
    set(san -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    foreach(t ${F_INSTRUMENT})
      target_compile_options(${t} PRIVATE ${san} -fsanitize=fuzzer-no-link)
    endforeach()
    set(exe fuzz_${F_NAME})
    add_executable(${exe} ${F_SOURCES})
    target_compile_options(${exe} PRIVATE ${san} -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE ${san} -fsanitize=fuzzer)
  else()
    set(exe fuzz_${F_NAME}_replay)
    add_executable(${exe} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${exe} COMMAND ${exe} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set_tests_properties(${exe} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  target_include_directories(${exe} PRIVATE ${F_INCLUDES})
  target_link_libraries(${exe} PRIVATE ${F_LIBS})
endfunction()

# Adds every subfolder that has a CMakeLists.txt: tests/, fuzz/ and bench/
# hold one folder per subsystem.
function(palpatch_add_subsystem_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
