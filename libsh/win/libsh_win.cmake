# The Windows stand-in of the shared-memory library: libsh64.dll over a named file mapping, with
# records in the Windows x64 layout (328 bytes: `long` is 32 bits). Programs load it from
# "/kelsys/libsh64.dll", the installation root on the current drive; under wine that is the
# prefix's C: drive, so every build of the DLL is copied to <prefix>/drive_c/kelsys/ as well.
set(_libsh_win_dir ${CMAKE_CURRENT_LIST_DIR})

function(_libsh_win_dll target)
  add_library(${target} SHARED ${_libsh_win_dir}/../libsh.c)
  set_target_properties(${target} PROPERTIES PREFIX "" C_STANDARD 11)
  target_include_directories(${target} PRIVATE ${_libsh_win_dir}/.. ${_libsh_win_dir})
endfunction()

_libsh_win_dll(sh)
set_target_properties(sh PROPERTIES OUTPUT_NAME libsh64)
target_compile_definitions(sh PRIVATE LIBSH_ITEM_LONG32)
if(PLANTLIB_WINEPREFIX)
  add_custom_command(TARGET sh POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PLANTLIB_WINEPREFIX}/drive_c/kelsys
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:sh> ${PLANTLIB_WINEPREFIX}/drive_c/kelsys/libsh64.dll
    VERBATIM)
endif()

# The object layout and the creator's side, for the programs that create and fill the table.
add_library(libsh_layout INTERFACE)
target_include_directories(libsh_layout INTERFACE ${_libsh_win_dir}/.. ${_libsh_win_dir})
target_compile_definitions(libsh_layout INTERFACE LIBSH_ITEM_LONG32)

# The same library laid out as a 64-bit-long platform lays records out (336 bytes), so that a
# client's record-size check can be tried: <build>/bin/libsh_item336.dll.
_libsh_win_dll(sh_item336)
set_target_properties(sh_item336 PROPERTIES OUTPUT_NAME libsh_item336)

# Programs find the library at the installation root, not next to themselves: building one
# builds (and so installs into the wine prefix) the stand-in too.
function(libsh_runpath target)
  add_dependencies(${target} sh)
endfunction()
