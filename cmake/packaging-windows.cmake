# The Windows package, built by scripts/package --windows into <build>/packages/: a ZIP and an
# installer (CPack's NSIS generator with Debian's makensis, a 64-bit installer with a Start-menu
# entry and an uninstaller). Both hold, under bin/: plantctl.exe and, where the build has Qt for
# Windows, varlens.exe with the Qt DLLs and the plugins it loads (platforms, styles) and the mingw
# runtime DLLs those need; beside bin/, the third-party notices. The stand-in libsh64.dll stays out:
# the control system provides /kelsys/libsh64.dll. Included by tests/windows/, the Windows build.
get_directory_property(_version DIRECTORY ${PLANTLIB_ROOT} DEFINITION plantlib_VERSION)

# The tree is added with EXCLUDE_FROM_ALL, which leaves its own install rules out: the programs
# are named here.
install(TARGETS plantctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plantctl)
if(TARGET varlens)
  install(TARGETS varlens RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT varlens)
endif()
install(FILES ${PLANTLIB_ROOT}/THIRD-PARTY-NOTICES.txt DESTINATION . COMPONENT notices)

# Every DLL the installed programs and plugins load is looked up in Qt's bin/ and in the folders
# of the cross compiler's runtime; what is found in none of them belongs to Windows.
set(_dll_dirs)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    get_filename_component(_dir "${_path}" DIRECTORY)
    get_filename_component(_dir "${_dir}" REALPATH)
    list(APPEND _dll_dirs "${_dir}")
  endif()
endforeach()
set(_modules)
if(TARGET varlens)
  list(APPEND _dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
  set(_qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
  install(FILES ${_qt_plugins}/platforms/qwindows.dll DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms
          COMPONENT varlens)
  file(GLOB _styles ${_qt_plugins}/styles/*.dll)
  install(FILES ${_styles} DESTINATION ${CMAKE_INSTALL_BINDIR}/styles COMPONENT varlens)
  list(APPEND _modules "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/platforms/qwindows.dll")
  foreach(style ${_styles})
    get_filename_component(style "${style}" NAME)
    list(APPEND _modules "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/styles/${style}")
  endforeach()
  set(CPACK_PACKAGE_EXECUTABLES varlens varlens)
endif()
list(REMOVE_DUPLICATES _dll_dirs)

find_program(PLANTLIB_MINGW_OBJDUMP NAMES ${PLANTLIB_MINGW_TRIPLE}-objdump REQUIRED)
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${PLANTLIB_MINGW_OBJDUMP}\")
  file(GLOB _programs \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.exe\")
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \${_programs}
    MODULES ${_modules}
    DIRECTORIES ${_dll_dirs}
    RESOLVED_DEPENDENCIES_VAR _found
    UNRESOLVED_DEPENDENCIES_VAR _system
    PRE_EXCLUDE_REGEXES [[^api-ms-]] [[^ext-ms-]])
  foreach(name \${_system})
    if(name MATCHES [[^(qt6|libstdc\\+\\+|libgcc|libwinpthread)]])
      message(FATAL_ERROR \"\${name}, which a packaged program loads, is in none of: ${_dll_dirs}\")
    endif()
  endforeach()
  file(INSTALL \${_found} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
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
set(CPACK_RESOURCE_FILE_LICENSE ${PLANTLIB_ROOT}/THIRD-PARTY-NOTICES.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_NSIS_PACKAGE_NAME "varlens ${_version}")
set(CPACK_NSIS_DISPLAY_NAME "varlens ${_version}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# Debian's makensis writes 32-bit installers unless told otherwise; wine without its 32-bit part
# (and a 64-bit Windows as well) runs the 64-bit one.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})

include(CPack)
