# The Windows package, built by scripts/package --windows into <build>/packages/: a ZIP and an
# installer (CPack's NSIS generator with Debian's makensis, a 64-bit installer with a Start-menu
# entry and an uninstaller). Both hold, under bin/: plantctl.exe and, where the build has Qt for
# Windows, varlens.exe with the Qt DLLs and the plugins it loads (platforms, styles) and the mingw
# runtime DLLs those need; beside bin/, the third-party notices. The stand-in libsh64.dll stays out:
# the control system provides /kelsys/libsh64.dll. Included by tests/windows/, the Windows build.
get_directory_property(_version DIRECTORY ${PLANTLIB_ROOT} DEFINITION plantlib_VERSION)

# The tree is added with EXCLUDE_FROM_ALL, which leaves its own install rules out: the programs
# are named here, and with varlens Qt's DLLs and the plugins it loads, from the Qt it was built with.
install(TARGETS plantctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plantctl)
if(TARGET varlens)
  # Qt's imported targets are seen only where Qt was found: here too.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  install(TARGETS varlens RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT varlens)
  install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT varlens)
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms
          COMPONENT varlens)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles
          COMPONENT varlens)
  set(CPACK_PACKAGE_EXECUTABLES varlens varlens)
  # The icon Windows' list of installed programs shows: the program's own.
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\varlens.exe")
else()
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\plantctl.exe")
endif()
# Text files in the Windows package end their lines with CR LF, as Windows' own editors expect:
# the tree's notices, converted (written only when they change, so that nothing rebuilds).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PLANTLIB_ROOT}/THIRD-PARTY-NOTICES.txt)
file(READ ${PLANTLIB_ROOT}/THIRD-PARTY-NOTICES.txt _notices)
string(REPLACE "\r\n" "\n" _notices "${_notices}")
string(REPLACE "\n" "\r\n" _notices "${_notices}")
set(_notices_crlf ${CMAKE_BINARY_DIR}/package-text/THIRD-PARTY-NOTICES.txt)
set(_written "")
if(EXISTS ${_notices_crlf})
  file(READ ${_notices_crlf} _written)
endif()
if(NOT _written STREQUAL _notices)
  file(WRITE ${_notices_crlf} "${_notices}")
endif()
install(FILES ${_notices_crlf} DESTINATION . COMPONENT notices)

# The mingw runtime DLLs that the installed programs and DLLs load, found by CMake's walk through
# their imports (mingw's objdump) in the build's bin/, where the viewer's build puts them beside
# varlens.exe. A name found nowhere is Windows' own, unless it is Qt's or the compiler's. The walk
# matches names in lower case, so Qt's DLLs (installed above, in mixed case) count by their names.
find_program(PLANTLIB_MINGW_OBJDUMP NAMES ${PLANTLIB_MINGW_TRIPLE}-objdump REQUIRED)
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${PLANTLIB_MINGW_OBJDUMP}\")
  set(_bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(GLOB _programs \"\${_bin}/*.exe\")
  file(GLOB_RECURSE _dlls \"\${_bin}/*.dll\")
  set(_walk EXECUTABLES \${_programs})
  if(_dlls)
    list(APPEND _walk MODULES \${_dlls})
  endif()
  file(GET_RUNTIME_DEPENDENCIES \${_walk}
    DIRECTORIES \"${CMAKE_BINARY_DIR}/bin\"
    RESOLVED_DEPENDENCIES_VAR _found
    UNRESOLVED_DEPENDENCIES_VAR _unresolved
    PRE_EXCLUDE_REGEXES [[^api-ms-]] [[^ext-ms-]])
  set(_shipped)
  foreach(dll \${_dlls})
    get_filename_component(dll \"\${dll}\" NAME)
    string(TOLOWER \"\${dll}\" dll)
    list(APPEND _shipped \"\${dll}\")
  endforeach()
  foreach(name \${_unresolved})
    # The install script runs without this project's policies: no IN_LIST.
    list(FIND _shipped \"\${name}\" _at)
    if(name MATCHES [[^(qt6|libstdc|libgcc|libwinpthread)]] AND _at EQUAL -1)
      message(FATAL_ERROR \"\${name}, which a packaged program loads, is neither packaged nor in ${CMAKE_BINARY_DIR}/bin\")
    endif()
  endforeach()
  file(INSTALL \${_found} DESTINATION \"\${_bin}\")
" COMPONENT runtime)

set(CPACK_GENERATOR ZIP NSIS)
# One package of everything, no choice of parts: each program needs the DLLs beside it.
set(CPACK_MONOLITHIC_INSTALL ON)
set(CPACK_PACKAGE_NAME varlens)
set(CPACK_PACKAGE_VENDOR "${PLANTLIB_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${_version})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "varlens and plantctl, the plant's viewer and command line")
set(CPACK_PACKAGE_FILE_NAME varlens-${_version}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_INSTALL_DIRECTORY varlens)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY varlens)
set(CPACK_RESOURCE_FILE_LICENSE ${_notices_crlf})
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging-windows-config.cmake)

set(CPACK_NSIS_PACKAGE_NAME "varlens ${_version}")
set(CPACK_NSIS_DISPLAY_NAME "varlens ${_version}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# Debian's makensis writes 32-bit installers unless told otherwise; wine without its 32-bit part
# (and a 64-bit Windows as well) runs the 64-bit one.
# CPack's uninstaller removes the program's key under Software\<vendor> but leaves the vendor's
# key behind, empty: removed here once the uninstall is through, when nothing else is in it. (The
# text reaches makensis through CPack's configuration file, which keeps backslashes but not
# double quotes: NSIS's single quotes instead.)
set(CPACK_NSIS_DEFINES "Target amd64-unicode
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX 'Software\\\\${PLANTLIB_COMPANY_NAME}'
FunctionEnd")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
# The live table for phones and other PCs starts with Windows only when the technician says so:
# the installer asks (a silent installation answers no), and puts a Start-up entry that runs the
# read-only server on every network of the PC, port 8080. The uninstaller removes it either way.
set(_startup_link "$SMSTARTUP\\varlens live table.lnk")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  MessageBox MB_YESNO|MB_ICONQUESTION 'Start the live table for browsers with Windows?$\\r$\\n$\\r$\\nplantctl shm serve, read-only, on port 8080 of this PC: a phone on the plant network opens this PC by its name or address, port 8080, in its browser' /SD IDNO IDNO +3
  SetOutPath '$INSTDIR\\bin'
  CreateShortCut '${_startup_link}' '$INSTDIR\\bin\\plantctl.exe' 'shm serve --listen 0.0.0.0:8080' '' '' SW_SHOWMINIMIZED
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  Delete '${_startup_link}'
")

include(CPack)
