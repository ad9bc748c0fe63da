# Writes the version-resource script that a version tool prints to a file (cmake -P):
#   cmake -DCMD=<command;args> -DOUT=<file.rc> -P version_rc_script.cmake
# The script leaves the operating-system field to the resource compiler, whose default is
# 0x40004 (Windows NT, Windows API) for Microsoft's rc but 0 for windres: it is said outright.
execute_process(COMMAND ${CMD} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CMD}: exit ${rc}")
endif()
file(READ ${OUT}.tmp script)
if(NOT script MATCHES "FILEOS")
  string(REPLACE "FILETYPE" "FILEOS 0x40004L\nFILETYPE" script "${script}")
endif()
file(WRITE ${OUT} "${script}")
file(REMOVE ${OUT}.tmp)
