# An embedded pack is part of the DLL, and Windows maps a DLL whole into the
# game's address space for as long as the game runs; a pack beside the game
# is read through small windows instead. Large packs get a warning.
#   include(): palpatch_check_embedded_pack(PATH)
#   script:    cmake -DPACK=PATH -P cmake/embedded_pack.cmake
set(PALPATCH_EMBED_WARN_BYTES 268435456)  # 256 MiB

function(palpatch_check_embedded_pack path)
  if(NOT path OR NOT EXISTS "${path}")
    return()
  endif()
  file(SIZE "${path}" size)
  if(size GREATER PALPATCH_EMBED_WARN_BYTES)
    math(EXPR mib "${size} / 1048576")
    message(WARNING "The pack to embed (${path}) is ${mib} MiB. An embedded pack is part of the patch DLL, "
      "and Windows maps the DLL whole into the game's address space for as long as the game runs: a 32-bit "
      "game has 2 GB of it, much of it spent on images. Above 256 MiB, ship the pack beside the game as "
      "BELQUIN_TW.PCK instead of embedding it: the patch then maps only its index "
      "and the entries the game has open.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  palpatch_check_embedded_pack("${PACK}")
endif()
