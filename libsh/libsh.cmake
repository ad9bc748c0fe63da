# The stand-in shared-memory library: <build>/lib/libsh.so, which programs load at run time by its
# plain name. It is a development and test tool; an installation uses the control system's own
# library, so the stand-in is not installed.
add_library(sh SHARED ${CMAKE_CURRENT_LIST_DIR}/libsh.c)
set_target_properties(sh PROPERTIES OUTPUT_NAME sh C_VISIBILITY_PRESET hidden C_STANDARD 11)
target_include_directories(sh PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sh PRIVATE Threads::Threads)

# The object layout, for the programs that create and fill the table (emulator, test fixtures).
add_library(libsh_layout INTERFACE)
target_include_directories(libsh_layout INTERFACE ${CMAKE_CURRENT_LIST_DIR})

if(PLANTLIB_BUILD_TESTS)
  # The same library laid out as a 32-bit-long platform lays records out (328 bytes), so that a
  # client's record-size check can be tried: <build>/lib/libsh_item328.so.
  add_library(sh_item328 SHARED ${CMAKE_CURRENT_LIST_DIR}/libsh.c)
  set_target_properties(sh_item328 PROPERTIES C_VISIBILITY_PRESET hidden C_STANDARD 11)
  target_include_directories(sh_item328 PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(sh_item328 PRIVATE LIBSH_ITEM_LONG32)
  target_link_libraries(sh_item328 PRIVATE Threads::Threads)
endif()

# libsh_runpath(<target>): lets an executable in <build>/bin (or <prefix>/bin) find libsh.so by
# its plain name in the sibling lib directory, through RUNPATH, so that no LD_LIBRARY_PATH is
# needed and LD_LIBRARY_PATH can still point elsewhere. Also builds the stand-in with the target.
# The build tree uses the install RUNPATH as it stands: CMake would otherwise pad the build RUNPATH
# with an empty entry, which the loader reads as the current directory.
function(libsh_runpath target)
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN/../lib")
  set_property(TARGET ${target} PROPERTY BUILD_WITH_INSTALL_RPATH ON)
  target_link_options(${target} PRIVATE "LINKER:--enable-new-dtags")
  add_dependencies(${target} sh)
endfunction()
