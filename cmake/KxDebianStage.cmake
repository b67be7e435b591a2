# Runs in CPack after the components are staged and before the Debian
# packages are made from them.
find_program(KX_GZIP gzip REQUIRED)
string(TIMESTAMP kx_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(pair IN LISTS CPACK_KX_PACKAGES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  if(NOT IS_DIRECTORY ${root})
    continue()
  endif()
  # The programs and libraries find each other in the system's folders.
  file(GLOB_RECURSE elves ${root}/usr/bin/* ${root}/usr/lib/*.so.*)
  foreach(f IN LISTS elves)
    if(NOT IS_SYMLINK ${f})
      file(RPATH_REMOVE FILE ${f})
    endif()
  endforeach()
  file(GLOB_RECURSE manpages ${root}/usr/share/man/*)
  foreach(f IN LISTS manpages)
    execute_process(COMMAND ${KX_GZIP} -9nf ${f} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(doc ${root}/usr/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY ${CPACK_KX_SOURCE_DIR}/data/debian/copyright DESTINATION ${doc})
  file(WRITE ${doc}/changelog.Debian
    "${package} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
    "  * Package built from the KESTRIX source tree.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${kx_date}\n")
  execute_process(COMMAND ${KX_GZIP} -9nf ${doc}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
endforeach()
