# varlens, the viewer of the shared-memory variable table, and its version-resource tool.
find_package(Qt6 REQUIRED COMPONENTS Widgets Charts)

# The version module: no Qt, so the resource tool that runs at build time links only this.
# Product and company names are build settings, carried into the code by a generated header.
foreach(setting PRODUCT COMPANY)
  set(value "${PLANTLIB_${setting}_NAME}")
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(VARLENS_${setting}_NAME_LITERAL "\"${value}\"")
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version_config.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/version_config.hpp @ONLY)
add_library(varlens_version STATIC ${CMAKE_CURRENT_SOURCE_DIR}/version.cpp)
target_include_directories(varlens_version
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(varlens_version PUBLIC plantlib::plantlib)

add_executable(varlens-versionrc ${PROJECT_SOURCE_DIR}/tools/versionrc/main.cpp)
target_link_libraries(varlens-versionrc PRIVATE varlens_version)

# The window and its handlers, shared by the executable, its tests and its benchmark; beside it
# the write journal, snapshots, the rows as text and the trend window.
set(_varlens_frame_sources)
foreach(module frame journal snapshot table_text trend)
  list(APPEND _varlens_frame_sources ${CMAKE_CURRENT_SOURCE_DIR}/${module}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${module}.hpp)
endforeach()
add_library(varlens_frame STATIC ${_varlens_frame_sources})
set_target_properties(varlens_frame PROPERTIES AUTOMOC ON)
target_include_directories(varlens_frame PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(varlens_frame PUBLIC varlens_version plantlib::plantlib Qt6::Widgets Qt6::Charts)

# libsh is loaded at run time by its plain name through the loader's usual search; the run path
# points at the sibling lib/ where the stand-in library lands (libsh_runpath, from libsh/).
add_executable(varlens ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(varlens PRIVATE varlens_frame)
libsh_runpath(varlens)
# The resource tool is a build step of varlens.exe, not a program to install.
install(TARGETS varlens RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT varlens)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/varlens.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT varlens)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/varlens.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT varlens)

# Windows (needs a Qt 6 built for Windows; Debian ships none, so only a Windows build host or a
# cross toolchain with such a Qt reaches this): the resource script that varlens-versionrc
# prints is compiled into varlens.exe, and windeployqt puts the Qt DLLs and plugins beside it.
if(WIN32)
  enable_language(RC)
  set(_varlens_rc ${CMAKE_CURRENT_BINARY_DIR}/generated/varlens_version.rc)
  string(REPLACE ";" "\\;" _varlens_runner "${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(_varlens_runner)
    string(APPEND _varlens_runner "\\;")
  endif()
  add_custom_command(OUTPUT ${_varlens_rc}
    COMMAND ${CMAKE_COMMAND} "-DCMD=${_varlens_runner}$<TARGET_FILE:varlens-versionrc>" -DOUT=${_varlens_rc}
            -P ${CMAKE_CURRENT_LIST_DIR}/../cmake/version_rc_script.cmake
    DEPENDS varlens-versionrc
    COMMENT "Version resource script of varlens.exe")
  target_sources(varlens PRIVATE ${_varlens_rc})
  get_target_property(_qmake Qt6::qmake IMPORTED_LOCATION)
  get_filename_component(_qt_bin "${_qmake}" DIRECTORY)
  find_program(WINDEPLOYQT_EXECUTABLE windeployqt HINTS "${_qt_bin}")
  if(WINDEPLOYQT_EXECUTABLE)
    add_custom_command(TARGET varlens POST_BUILD
      COMMAND ${WINDEPLOYQT_EXECUTABLE} --no-translations --no-compiler-runtime $<TARGET_FILE:varlens>
      COMMENT "Qt DLLs and plugins beside varlens.exe"
      VERBATIM)
  else()
    message(WARNING "windeployqt not found: varlens.exe needs Qt's DLLs and plugins copied beside it")
  endif()
endif()
