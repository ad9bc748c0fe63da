# varlens: the version module (plain), and the window over stand-in tables on Qt's offscreen
# platform. Each program creates its own shared-memory objects (LIBSH_NAME unique to the process).
if(TARGET varlens_frame)
  set(_viewer_tests_dir ${CMAKE_CURRENT_LIST_DIR})

  add_executable(viewer_version_test ${_viewer_tests_dir}/version_test.cpp)
  target_link_libraries(viewer_version_test PRIVATE plantlib_test_support varlens_version)
  target_compile_definitions(viewer_version_test PRIVATE
    EXPECTED_VERSION="${PROJECT_VERSION}"
    EXPECTED_PRODUCT_NAME="${PLANTLIB_PRODUCT_NAME}" EXPECTED_COMPANY_NAME="${PLANTLIB_COMPANY_NAME}")
  add_dependencies(viewer_version_test varlens-versionrc)

  add_executable(viewer_frame_test ${_viewer_tests_dir}/frame_test.cpp)
  target_link_libraries(viewer_frame_test PRIVATE plantlib_test_support varlens_frame libsh_layout)
  target_include_directories(viewer_frame_test PRIVATE ${_viewer_tests_dir})
  target_compile_definitions(viewer_frame_test PRIVATE
    LIBSH_ITEM328_PATH="${CMAKE_BINARY_DIR}/lib/libsh_item328.so")
  libsh_runpath(viewer_frame_test)
  add_dependencies(viewer_frame_test varlens sh_item328)

  # The window's everyday aids, in Qt's own test framework (data rows by name).
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(viewer_daily_test ${_viewer_tests_dir}/daily_test.cpp)
  set_target_properties(viewer_daily_test PROPERTIES AUTOMOC ON)
  target_link_libraries(viewer_daily_test PRIVATE varlens_frame libsh_layout Qt6::Test)
  libsh_runpath(viewer_daily_test)
  add_dependencies(viewer_daily_test sh)
  add_test(NAME viewer_daily_test COMMAND viewer_daily_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(viewer_daily_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(PLANTLIB_SANITIZE)
    set_property(TEST viewer_daily_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()

  # The programs find bin/ by a compile definition and choose the offscreen platform themselves.
  # The sanitizer's dlopen does not search the program's RUNPATH: sanitized runs name lib/. (One
  # variable only: discovered tests lose the separators of a list of them.)
  set(_viewer_test_props WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(PLANTLIB_SANITIZE)
    list(APPEND _viewer_test_props PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
  foreach(t viewer_version_test viewer_frame_test)
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST ${_viewer_test_props})
  endforeach()
endif()
