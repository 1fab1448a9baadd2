# Debian packages: the tools with their man pages, and the simulator apart.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    set(deb_arch armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(deb_arch arm64)
  else()
    set(deb_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT deb_arch)
    set(deb_arch amd64)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME spi-converter-tools)
set(CPACK_PACKAGE_VENDOR "Board tools team")
set(CPACK_PACKAGE_CONTACT "Board tools team <tools@example.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_COMPONENTS_ALL tools simulator)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME spi-converter-tools)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME spidev-sim)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "dacset and adcread: set a DAC8554 output and read an ADS1158 input over spidev")
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
    "spidev simulator with DAC8554 and ADS1158 models, to run the tools without the board")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS spidev-sim)
# The libc dependency comes from the symbol versions the binaries need; see
# cmake/DebDepends.cmake, run by cpack.
set(DEB_DEPENDS_BINARIES "$<TARGET_FILE:dacset>;$<TARGET_FILE:adcread>;$<TARGET_FILE:spidev_sim>;$<TARGET_FILE:spidev_sim_launcher>")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/DebDependsInput.cmake
     CONTENT "set(DEB_DEPENDS_BINARIES \"${DEB_DEPENDS_BINARIES}\")\nset(DEB_READELF \"${CMAKE_READELF}\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "include(${PROJECT_BINARY_DIR}/DebDependsInput.cmake)\ninclude(${PROJECT_SOURCE_DIR}/cmake/DebDepends.cmake)\n")
include(${PROJECT_SOURCE_DIR}/cmake/PackagingDkms.cmake)
include(CPack)
