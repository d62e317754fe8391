# Third-party libraries, built from the Debian source packages that
# scripts/fetch-deps.sh unpacks into the deps cache. One place for both
# toolchains: the same targets exist in the native and the Windows build.
set(PALPATCH_DEPS_DIR "$ENV{PALPATCH_DEPS}" CACHE PATH "folder holding the unpacked zstd, lz4 and cjson sources")
if(NOT PALPATCH_DEPS_DIR)
  set(PALPATCH_DEPS_DIR "$ENV{HOME}/.cache/palpatch/deps" CACHE PATH "" FORCE)
endif()
foreach(dep zstd lz4 cjson)
  if(NOT EXISTS "${PALPATCH_DEPS_DIR}/${dep}/.ok")
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-deps.sh
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not fetch the third-party sources (scripts/fetch-deps.sh)")
    endif()
    break()
  endif()
endforeach()

set(ZSTD_DIR  ${PALPATCH_DEPS_DIR}/zstd/lib)
set(LZ4_DIR   ${PALPATCH_DEPS_DIR}/lz4/lib)
set(CJSON_DIR ${PALPATCH_DEPS_DIR}/cjson)

# zstd, decompression only, with the legacy frame formats 0.5 to 0.7.
file(GLOB ZSTD_COMMON_SRC ${ZSTD_DIR}/common/*.c)
file(GLOB ZSTD_DECOMP_SRC ${ZSTD_DIR}/decompress/*.c)
file(GLOB ZSTD_COMP_SRC   ${ZSTD_DIR}/compress/*.c)
set(ZSTD_LEGACY_SRC ${ZSTD_DIR}/legacy/zstd_v05.c ${ZSTD_DIR}/legacy/zstd_v06.c ${ZSTD_DIR}/legacy/zstd_v07.c)
set(ZSTD_DEFS ZSTD_LEGACY_SUPPORT=5 ZSTD_DISABLE_ASM=1 ZSTD_MULTITHREAD=0 XXH_NAMESPACE=ZSTD_)

add_library(dep_zstd_dec STATIC ${ZSTD_COMMON_SRC} ${ZSTD_DECOMP_SRC} ${ZSTD_LEGACY_SRC})
target_include_directories(dep_zstd_dec SYSTEM PUBLIC ${ZSTD_DIR} PRIVATE ${ZSTD_DIR}/common ${ZSTD_DIR}/legacy)
target_compile_definitions(dep_zstd_dec PRIVATE ${ZSTD_DEFS})
set_target_properties(dep_zstd_dec PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Full zstd (compression too) for the pack tool, tests and benchmarks.
add_library(dep_zstd STATIC ${ZSTD_COMMON_SRC} ${ZSTD_DECOMP_SRC} ${ZSTD_COMP_SRC} ${ZSTD_LEGACY_SRC})
target_include_directories(dep_zstd SYSTEM PUBLIC ${ZSTD_DIR} PRIVATE ${ZSTD_DIR}/common ${ZSTD_DIR}/legacy)
target_compile_definitions(dep_zstd PRIVATE ${ZSTD_DEFS})
set_target_properties(dep_zstd PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(dep_lz4 STATIC ${LZ4_DIR}/lz4.c ${LZ4_DIR}/lz4hc.c)
target_include_directories(dep_lz4 SYSTEM PUBLIC ${LZ4_DIR})
set_target_properties(dep_lz4 PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(dep_cjson STATIC ${CJSON_DIR}/cJSON.c)
target_include_directories(dep_cjson SYSTEM PUBLIC ${CJSON_DIR})
set_target_properties(dep_cjson PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  # The DLL re-exports cJSON's functions under their own names.
  target_compile_definitions(dep_cjson PUBLIC CJSON_HIDE_SYMBOLS)
endif()

# Extensions that the tests of the fuzz build need too.
foreach(t dep_zstd_dec dep_zstd dep_lz4 dep_cjson)
  target_compile_options(${t} PRIVATE -w)
endforeach()

# GoogleTest from Debian's googletest package, for both toolchains.
if(NOT PALPATCH_FUZZ AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
