# Run by cpack: the lowest libc6 that provides every GLIBC_x.y symbol
# version the packaged binaries refer to, and libstdc++6 for the launcher.
set(glibc_max "2.0")
foreach(binary IN LISTS DEB_DEPENDS_BINARIES)
  execute_process(COMMAND ${DEB_READELF} --version-info --wide ${binary} OUTPUT_VARIABLE info)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${info}")
  foreach(v IN LISTS versions)
    string(REPLACE "GLIBC_" "" v "${v}")
    if(v VERSION_GREATER glibc_max)
      set(glibc_max ${v})
    endif()
  endforeach()
endforeach()
# adduser: the postinst creates the group spi with addgroup.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6 (>= ${glibc_max}), adduser")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libc6 (>= ${glibc_max}), libstdc++6")
