# Debian packages: the tools with their man pages, and the simulator apart.
# Every package carries what Debian's policy asks of it: binaries stripped
# (the debug information goes into a -dbgsym package), manual pages and the
# changelog compressed with gzip -9n, and a machine-readable copyright file.

# The version of the newest changelog entry is the one the packages carry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^[a-z0-9.+-]+ \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${changelog_top}\", not version ${PROJECT_VERSION}")
endif()

# gzip -9n at build time: no name or time stamp inside, so the same input
# always gives the same bytes.
function(spi_tools_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" gzip ${source} ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()

set(debian_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging ${PROJECT_BINARY_DIR}/man)
spi_tools_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${debian_changelog_gz})
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog_gz})

# spi_tools_package_docs(COMPONENT PACKAGE): /usr/share/doc/PACKAGE/ with the
# copyright file and changelog.gz, and packaging/PACKAGE.lintian-overrides,
# when there is one, where lintian looks for it. Every package calls it.
function(spi_tools_package_docs component package)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${debian_changelog_gz}
          DESTINATION ${docdir} COMPONENT ${component})
  set(overrides ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endif()
endfunction()

# Every page in man/, compressed, in the package of its program: the
# simulator's pages (spidev-sim*) with the simulator, the others with the
# tools. A page added to man/ is picked up at the next configure.
file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
set(man_pages_gz)
foreach(page IN LISTS man_pages)
  get_filename_component(name ${page} NAME)
  if(name MATCHES "^spidev_sim\\.")
    continue() # the kernel module's page ships with its DKMS package
  endif()
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(gz ${PROJECT_BINARY_DIR}/man/${name}.gz)
  spi_tools_gzip(${page} ${gz})
  list(APPEND man_pages_gz ${gz})
  if(name MATCHES "^spidev-sim")
    set(component simulator)
  else()
    set(component tools)
  endif()
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages_gz})

# Bash completion, where Debian's bash-completion loads it on demand.
set(completions_dir ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
foreach(command dacset adcread)
  install(FILES completions/spi-converter-tools DESTINATION ${completions_dir} RENAME ${command} COMPONENT tools)
endforeach()
install(FILES completions/spidev-sim DESTINATION ${completions_dir} COMPONENT simulator)

# Access without root: the udev rule gives the spidev nodes to the group spi
# (root:spi 0660), which the package's postinst creates. Where udev reads
# packaged rules on Debian 12 and 13 alike: /usr/lib/udev/rules.d (Debian 13
# refuses files under /lib). Packaged, and installed by
# `cmake --install --component tools`; a plain install to another prefix
# leaves it out, as udev would not read it there.
install(FILES packaging/60-spi-converter-tools.rules DESTINATION lib/udev/rules.d
        COMPONENT tools EXCLUDE_FROM_ALL)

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
set(CPACK_DEBIAN_PACKAGE_SOURCE spi-converter-tools)
# Debug information in spi-converter-tools-dbgsym and spidev-sim-dbgsym
# (.ddeb); the packages themselves get stripped binaries. A build without
# debug information (Release, MinSizeRel) has none to keep: stripped only.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
endif()
# First line: the package's own summary; the rest: the extended description,
# lines of at most 80 characters. (The project's one-line description is kept
# out of the packages: see CPackProjectConfig.cmake below.)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "set a DAC8554 output and read an ADS1158 input on the board
dacset sets one of the four outputs of the board's DAC8554
digital-to-analogue converter to a voltage between 0 and 5.02 V; adcread
prints the voltage on one of the sixteen inputs of its ADS1158
analogue-to-digital converter. Both reach the chips through the kernel's
spidev device nodes (/dev/spidev1.3 and /dev/spidev3.0 by default), are
one-shot commands for the shell and for scripts, and need nothing but the
C library.

A udev rule gives the spidev nodes to the system group spi, which the
package creates, so its members use the converters without root.")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "run dacset and adcread on a PC without the board
spidev-sim runs a command, and every program it starts, with the board's
spidev device nodes simulated: a preloaded library stands in for
/dev/spidev1.3 (DAC8554) and /dev/spidev3.0 (ADS1158) and behaves like the
kernel's spidev driver, so that dacset, adcread and the scripts built on
them run on a PC without the board, as any user. The chips' state can
persist in a file between runs, driver failures can be injected and every
transfer logged.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS spidev-sim)
# The rule does nothing without udev, the tools work without it (as root).
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS udev)
# postinst: the group spi (addgroup, from adduser: see cmake/DebDepends.cmake).
configure_file(${PROJECT_SOURCE_DIR}/packaging/spi-converter-tools.postinst ${PROJECT_BINARY_DIR}/packaging/tools/postinst
               COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/tools/postinst)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libc dependency comes from the symbol versions the binaries need; see
# cmake/DebDepends.cmake, run by cpack.
set(DEB_DEPENDS_BINARIES "$<TARGET_FILE:dacset>;$<TARGET_FILE:adcread>;$<TARGET_FILE:spidev_sim>;$<TARGET_FILE:spidev_sim_launcher>")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/DebDependsInput.cmake
     CONTENT "set(DEB_DEPENDS_BINARIES \"${DEB_DEPENDS_BINARIES}\")\nset(DEB_READELF \"${CMAKE_READELF}\")\n")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebFixups.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY (the project's description)
# in front of every package's description; each package has its own summary.
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)\ninclude(${PROJECT_BINARY_DIR}/DebDependsInput.cmake)\ninclude(${PROJECT_SOURCE_DIR}/cmake/DebDepends.cmake)\n")
spi_tools_package_docs(tools spi-converter-tools)
spi_tools_package_docs(simulator spidev-sim)
include(${PROJECT_SOURCE_DIR}/cmake/PackagingDkms.cmake)
include(CPack)
