# varlens, the viewer of the shared-memory variable table, and its version-resource tool.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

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
target_link_libraries(varlens_frame PUBLIC varlens_version plantlib::plantlib Qt6::Widgets)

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

# Windows (Qt for Windows from scripts/qt-windows, through the mingw-w64 toolchain file): the
# resource script that varlens-versionrc prints is compiled into varlens.exe, and the Qt DLLs, the
# plugins varlens loads and the mingw runtime DLLs they need are copied beside it, as an
# installation holds them, so that the programs in <build>/bin start with no search path.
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

  set(_varlens_dir $<TARGET_FILE_DIR:varlens>)
  set(_varlens_copies
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_varlens_dir}/platforms ${_varlens_dir}/styles
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui>
            $<TARGET_FILE:Qt6::Widgets> ${_varlens_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
            $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin> $<TARGET_FILE:Qt6::QMinimalIntegrationPlugin>
            ${_varlens_dir}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> ${_varlens_dir}/styles)
  # Qt's DLLs link the C++ runtime and winpthreads as DLLs (the programs carry theirs inside).
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE _path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
      message(FATAL_ERROR "the mingw-w64 runtime ${dll} is not where ${CMAKE_CXX_COMPILER} says")
    endif()
    list(APPEND _varlens_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_path} ${_varlens_dir})
  endforeach()
  add_custom_command(TARGET varlens POST_BUILD ${_varlens_copies}
    COMMENT "Qt and mingw runtime DLLs and Qt plugins beside varlens.exe" VERBATIM)
endif()
