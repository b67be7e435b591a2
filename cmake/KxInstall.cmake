# What `cmake --install` puts where, in four components that are also the
# Debian packages (cmake/KxPackage.cmake):
#   brantle  the window, its desktop entry, icons, metainfo and man page
#   agent    corvagentd and quorra, the sample configuration, the systemd
#            unit and their man pages
#   libs     the shared libraries and the MIB modules they read
#   dev      headers, the libraries' link names and kestrix.pc; installed
#            only when asked for: cmake --install build --component dev
include(GNUInstallDirs)

# A target whose search path is rewritten at install gets a build-tree
# RUNPATH padded with empty entries for the rewrite, and the loader reads an
# empty entry as the working directory: a program run from a folder holding
# a library of the same name would load it. So the libraries, and the
# programs where the build tree has the installed layout (bin/ beside lib/),
# are linked with their installed RUNPATH, which is never rewritten.
set(KX_LIBRARIES kxwsnmp nodelib corvagent icmpecho)
set_target_properties(${KX_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)

# The programs find their libraries relative to themselves, so an installed
# tree works under any prefix (the Debian package drops this again).
file(RELATIVE_PATH KX_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(KX_PROGRAM_RPATH "$ORIGIN/${KX_BIN_TO_LIB}")
set(kx_program_rpath INSTALL_RPATH "${KX_PROGRAM_RPATH}")
if(KX_BIN_TO_LIB STREQUAL "../lib")
  set(KX_PROGRAMS_AS_INSTALLED 1)
  list(APPEND kx_program_rpath BUILD_WITH_INSTALL_RPATH ON)
else()
  set(KX_PROGRAMS_AS_INSTALLED 0)
endif()

install(TARGETS ${KX_LIBRARIES}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_SKIP)
install(TARGETS ${KX_LIBRARIES}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_ONLY EXCLUDE_FROM_ALL)

# libnodelib looks for them in <program folder>/../share/kestrix/mibs.
install(FILES ${KX_MIB_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrix/mibs COMPONENT libs)

set_target_properties(corvagentd quorra PROPERTIES ${kx_program_rpath})
install(TARGETS corvagentd quorra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT agent)
install(FILES docs/man/quorra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT agent)
install(FILES docs/man/corvagentd.conf.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT agent)
install(FILES docs/man/corvagentd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT agent)
# The sample configuration and the unit name absolute paths, so they are
# made when the prefix is known: at install time.
install(CODE "
  set(KX_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(KX_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
  set(KX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/KxInstallAgentFiles.cmake\")
  " COMPONENT agent)

# The MIB compiler kxmib is still to come. Once its target exists it
# installs with the agent's tools, and its man page with it.
if(TARGET kxmib)
  set_target_properties(kxmib PROPERTIES ${kx_program_rpath})
  install(TARGETS kxmib RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT agent)
  install(FILES docs/man/kxmib.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT agent)
endif()

if(TARGET brantle)
  set_target_properties(brantle PROPERTIES ${kx_program_rpath})
  install(TARGETS brantle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT brantle)
  # The watch window's plot (Qt Charts), opened by brantle from its own folder.
  # It needs none of our libraries, so it has no search path of its own.
  set_target_properties(brantle-watchplot PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS brantle-watchplot LIBRARY DESTINATION ${KX_WATCH_PLOT_DIR} COMPONENT brantle)
  install(FILES docs/man/brantle.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT brantle)
  install(FILES data/org.kestrix.Brantle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT brantle)
  install(FILES data/org.kestrix.Brantle.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT brantle)
  install(FILES data/icons/brantle.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT brantle)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES data/icons/brantle-${size}.png RENAME brantle.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT brantle)
  endforeach()
endif()

set(KX_PUBLIC_HEADERS
  platform/kxwsnmp/include/kxsmi.h
  platform/kxwsnmp/include/kxwsnmp.h
  platform/nodelib/include/nodelib.h
  platform/corvagent/include/corvagent.h
  platform/icmp/include/icmpecho.h)
install(FILES ${KX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrix COMPONENT dev EXCLUDE_FROM_ALL)
# kestrix.pc finds the prefix from its own place, like the programs do.
file(RELATIVE_PATH KX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/kestrix.pc.in ${CMAKE_BINARY_DIR}/generated/kestrix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/kestrix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev EXCLUDE_FROM_ALL)
