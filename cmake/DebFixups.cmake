# SPDX-License-Identifier: MIT
# Run by cpack after it has built the packages (CPACK_POST_BUILD_SCRIPTS):
# brings what CPack's Debian generator leaves short up to Debian's rules.
#  - A -dbgsym package (.ddeb) gets an md5sums file with relative paths
#    and, as Debian's own dbgsym packages have, /usr/share/doc/PKG-dbgsym
#    as a link to the documentation of the package it belongs to.
#  - A package whose shared libraries all lie outside the linker's search
#    path (a private folder such as /usr/lib/spidev-sim) loses the postinst
#    and postrm CPack writes to run ldconfig: they would do nothing.
find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.d?deb$")
    continue()
  endif()
  set(root ${package_file}.fixup)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND ${DPKG_DEB} -R ${package_file} ${root} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_DEB} -f ${package_file} Package OUTPUT_VARIABLE package
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  set(changed FALSE)

  if(package_file MATCHES "\\.ddeb$")
    string(REGEX REPLACE "-dbgsym$" "" owner ${package})
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${owner} ${root}/usr/share/doc/${package} SYMBOLIC)
    set(sums "")
    list(SORT files)
    foreach(f IN LISTS files)
      file(MD5 ${root}/${f} md5)
      string(APPEND sums "${md5}  ${f}\n")
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${sums}")
    set(changed TRUE)
  endif()

  # The folders ldconfig looks in: lib/, usr/lib/ and their multiarch folders.
  set(public_library FALSE)
  foreach(f IN LISTS files)
    if(f MATCHES "^(usr/)?lib/([^/]+-linux-[^/]+/)?[^/]+\\.so")
      set(public_library TRUE)
    endif()
  endforeach()
  if(NOT public_library)
    foreach(script postinst postrm)
      if(EXISTS ${root}/DEBIAN/${script})
        file(READ ${root}/DEBIAN/${script} body)
        string(REGEX REPLACE "#[^\n]*\n" "" commands "${body}")
        string(REGEX REPLACE "set -e\n" "" commands "${commands}")
        string(REGEX REPLACE "if \\[ \"\\$1\" = \"[a-z-]+\" \\]; then\n[ \t]*ldconfig\nfi\n" "" commands "${commands}")
        string(STRIP "${commands}" commands)
        if(commands STREQUAL "")
          file(REMOVE ${root}/DEBIAN/${script})
          set(changed TRUE)
        endif()
      endif()
    endforeach()
  endif()

  if(changed)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${root} ${package_file}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()
