# cmake -DWINE_RUN=... -DTOOL=packtool.exe -DGAME=game.exe -DPAL=PAL.DLL -DOUT=file -P host_signature.cmake
#
# The substitute host's signature in the Windows build, made by the Windows
# pack tool under Wine. Wine under qemu now and then dies in its own teardown
# after the program finished: the tool writes its output whole or not at all
# (a temporary renamed over), so a file present and the tool's "wrote" line
# printed mean it finished, whatever the status says afterwards.
file(REMOVE ${OUT})
execute_process(COMMAND ${WINE_RUN} ${TOOL} host-signature ${GAME} ${PAL} -o ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  if(EXISTS ${OUT} AND out MATCHES "wrote ")
    message(STATUS "host-signature: Wine ended with status ${rc} after the tool wrote ${OUT}")
  else()
    file(REMOVE ${OUT})
    message(FATAL_ERROR "host-signature failed (status ${rc}):\n${out}\n${err}")
  endif()
endif()
