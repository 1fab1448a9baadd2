# SPDX-License-Identifier: MIT
# spidev-sim-dkms: the source of the spidev_sim kernel module with its DKMS
# configuration, so a development PC gets the board's two chips behind the
# kernel's own spidev driver. Architecture all; DKMS builds the module for
# each installed kernel. Installed only into that package, not by a plain
# `cmake --install`.
set(dkms_build_dir ${PROJECT_BINARY_DIR}/dkms)
configure_file(${PROJECT_SOURCE_DIR}/sim/kernel/dkms.conf.in ${dkms_build_dir}/dkms.conf @ONLY)
foreach(script postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dkms/${script}.in ${dkms_build_dir}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

install(FILES sim/kernel/spidev_sim_main.c sim/kernel/simchip_shim.h sim/kernel/Kbuild sim/kernel/Makefile
              ${dkms_build_dir}/dkms.conf
        DESTINATION src/spidev-sim-${PROJECT_VERSION} COMPONENT dkms EXCLUDE_FROM_ALL)
# The chip models' plain C sources, which the module links as objects of
# its own (its Kbuild takes them from chips/).
file(GLOB dkms_chip_sources ${PROJECT_SOURCE_DIR}/sim/chips/*.c ${PROJECT_SOURCE_DIR}/sim/chips/*.h)
install(FILES ${dkms_chip_sources} DESTINATION src/spidev-sim-${PROJECT_VERSION}/chips COMPONENT dkms
        EXCLUDE_FROM_ALL)
# Debian's layout: compressed manual page and changelog, the copyright file
# (one for the whole source, as for the other packages).
configure_file(${PROJECT_SOURCE_DIR}/cmake/dkms/changelog.in ${dkms_build_dir}/changelog @ONLY)
foreach(doc man/spidev_sim.4 ${dkms_build_dir}/changelog)
  get_filename_component(doc_name ${doc} NAME)
  execute_process(COMMAND gzip -9nc ${doc} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_FILE ${dkms_build_dir}/${doc_name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/spidev_sim.4)
install(FILES ${dkms_build_dir}/spidev_sim.4.gz DESTINATION share/man/man4 COMPONENT dkms EXCLUDE_FROM_ALL)
install(FILES packaging/copyright ${dkms_build_dir}/changelog.gz DESTINATION share/doc/spidev-sim-dkms
        COMPONENT dkms EXCLUDE_FROM_ALL)

list(APPEND CPACK_COMPONENTS_ALL dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_NAME spidev-sim-dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DKMS_PACKAGE_DEPENDS dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_SECTION kernel)
set(CPACK_DEBIAN_DKMS_PACKAGE_CONTROL_EXTRA "${dkms_build_dir}/postinst;${dkms_build_dir}/prerm")
set(CPACK_DEBIAN_DKMS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DKMS_DESCRIPTION "DAC8554 and ADS1158 models behind the kernel's spidev driver (DKMS)
The spidev_sim kernel module registers SPI bus 1 with a DAC8554 model at
chip select 3 and bus 3 with an ADS1158 model at chip select 0, each bound
to the kernel's own spidev driver, so /dev/spidev1.3 and /dev/spidev3.0
appear and programs written for the board run unchanged. The chips' state
is read and set through sysfs. DKMS builds the module for each installed
kernel.")
