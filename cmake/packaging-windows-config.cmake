# Read by cpack for each generator of the Windows package (CPACK_PROJECT_CONFIG_FILE): the ZIP
# unpacks into one folder named as the package, as people expect of a ZIP, instead of spilling
# bin\ and the notices into the folder it is unpacked in; the installer has its own folder.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
