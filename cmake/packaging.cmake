# Debian packages, one per component (scripts/package builds them):
#   plantlib-dev  the static library, its headers, CMake package and pkg-config file
#   plantctl      the command-line tool and its bash completion
#   varlens       the viewer, its desktop entry and icon
# The programs' library dependencies come from dpkg-shlibdeps; the static library passes its own on
# to whatever links it, so plantlib-dev names the development packages of what it uses.
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the library lands in Debian's multiarch folder.
# Each package carries, in its documentation folder, its copyright file (Debian's machine-readable
# form, which names the third-party notices beside it) and the third-party notices.
set(PLANTLIB_PACKAGE_MAINTAINER "${PLANTLIB_COMPANY_NAME} <packages@plant.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
set(PLANTLIB_COPYRIGHT_YEARS "2026-2027" CACHE STRING "Years of the copyright line of the Debian packages")
set(_packages dev plantlib-dev plantctl plantctl)
if(PLANTLIB_BUILD_VIEWER)
  list(APPEND _packages varlens varlens)
endif()
while(_packages)
  list(POP_FRONT _packages _component DEBIAN_PACKAGE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in ${CMAKE_BINARY_DIR}/debian/${DEBIAN_PACKAGE}/copyright
                 @ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt ${CMAKE_BINARY_DIR}/debian/${DEBIAN_PACKAGE}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${DEBIAN_PACKAGE} COMPONENT ${_component})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plantlib)
set(CPACK_PACKAGE_VENDOR "${PLANTLIB_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging-deb-config.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev plantctl)
if(PLANTLIB_BUILD_VIEWER)
  list(APPEND CPACK_COMPONENTS_ALL varlens)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLANTLIB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME plantlib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libspdlog-dev, libfmt-dev, libhowardhinnant-date-dev, liblzma-dev, tzdata")
set(CPACK_COMPONENT_DEV_DESCRIPTION "The plant library (development files)
 The static plant library every plant program links: the INI dialect, the plant's structure,
 exchange files and recorded signal streams. With its headers, its CMake package
 (find_package(plantlib)) and its pkg-config file.")

set(CPACK_DEBIAN_PLANTCTL_PACKAGE_NAME plantctl)
set(CPACK_DEBIAN_PLANTCTL_PACKAGE_RECOMMENDS tzdata)
set(CPACK_COMPONENT_PLANTCTL_DESCRIPTION "The plant library on the command line
 Reads and writes the plant's INI files, structure, exchange files and recorded signal streams,
 and watches the control system's shared-memory variable table. Every command prints JSON.")

set(CPACK_DEBIAN_VARLENS_PACKAGE_NAME varlens)
set(CPACK_DEBIAN_VARLENS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_VARLENS_DESCRIPTION "Viewer of the plant's shared-memory variable table
 A window onto the control system's variable table: every variable with its value, filtered by
 name, and a typed value written straight into shared memory.")

include(CPack)
