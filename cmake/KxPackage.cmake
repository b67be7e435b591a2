# Debian packages through CPack, one per install component:
#   brantle        the manager window
#   corvagent      the agent corvagentd and its console utility quorra
#   libkestrix1    the shared libraries and the MIB modules
#   libkestrix-dev headers, link names and kestrix.pc
# Build them with scripts/package.sh (a tree configured for /usr).
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VENDOR "KESTRIX")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(KX_PACKAGE_MAINTAINER "KESTRIX packaging <packaging@kestrix.org>" CACHE STRING
  "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${KX_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs agent dev)
if(TARGET brantle)
  list(APPEND CPACK_COMPONENTS_ALL brantle)
endif()
# The files are installed for their final place, so that the unit and the
# configuration's folder are made for /usr and /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays out of the packages (and with it the build paths).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the build tree; the packages then depend on
# libkestrix1 through the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_COMPONENT_BRANTLE_DEPENDS libs)
set(CPACK_COMPONENT_AGENT_DEPENDS libs)
set(CPACK_COMPONENT_DEV_DEPENDS libs)

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libkestrix1)
# The libraries open net-snmp when first needed (platform/netsnmplazy), so
# dpkg-shlibdeps cannot see it: its package's own shlibs entry is added here.
if(NETSNMP_LIBRARY AND NETSNMP_SONAME)
  get_filename_component(kx_netsnmp_file ${NETSNMP_LIBRARY} REALPATH)
  execute_process(COMMAND dpkg-query -S ${kx_netsnmp_file} OUTPUT_VARIABLE kx_netsnmp_owner ERROR_QUIET)
  if(kx_netsnmp_owner MATCHES "^([^:, ]+)")
    set(kx_netsnmp_package ${CMAKE_MATCH_1})
    execute_process(COMMAND dpkg-query --control-show ${kx_netsnmp_package} shlibs
                    OUTPUT_VARIABLE kx_netsnmp_shlibs ERROR_QUIET)
    # A shlibs line: "libnetsnmp 40 libsnmp40 (>= ...)" for libnetsnmp.so.40.
    string(REGEX MATCH "^(.*)\\.so\\.(.*)$" kx_netsnmp_parts ${NETSNMP_SONAME})
    if(kx_netsnmp_shlibs MATCHES "(^|\n)${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ([^\n]+)")
      set(CPACK_DEBIAN_LIBS_PACKAGE_DEPENDS "${CMAKE_MATCH_2}")
    else()
      set(CPACK_DEBIAN_LIBS_PACKAGE_DEPENDS ${kx_netsnmp_package})
    endif()
  endif()
endif()
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/libkestrix1/triggers)
set(CPACK_COMPONENT_LIBS_DESCRIPTION "KESTRIX SNMP libraries
libkxwsnmp (a WinSNMP-style SNMP manager API), libnodelib (MIB module
loading and name lookup), libcorvagent (client library of the Corvane SNMP
Agent framework) and libicmpecho (ICMP echo requests), with the MIB modules
that the KESTRIX programs load.")

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME corvagent)
set(CPACK_DEBIAN_AGENT_PACKAGE_SECTION net)
set(CPACK_COMPONENT_AGENT_DESCRIPTION "Corvane SNMP Agent and its console utility
corvagentd answers SNMP v1/v2c for the system group and the MIB modules of
its configuration, and keeps a local control socket through which framework
clients add table rows and set values. quorra is the framework's console
utility. The agent runs as a systemd service (corvagentd.service), which is
not enabled on installation; as shipped it answers on loopback only.")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/corvagent/conffiles)

set(CPACK_DEBIAN_BRANTLE_PACKAGE_NAME brantle)
set(CPACK_DEBIAN_BRANTLE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_BRANTLE_DESCRIPTION "one-window SNMP manager
Brantle contacts an SNMP agent, walks its MIB from a tree of the loaded MIB
modules, shows traps as they arrive and pings hosts.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "KESTRIX SNMP libraries - development files
Headers, link names and the pkg-config file kestrix.pc of libkxwsnmp,
libnodelib, libcorvagent and libicmpecho.")

# Debian's rules for the staged files: no RPATH (the libraries are in the
# system's folder), compressed man pages, a copyright file and a changelog.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/KxDebianStage.cmake)
set(CPACK_KX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_KX_PACKAGES "libs=libkestrix1;agent=corvagent;brantle=brantle;dev=libkestrix-dev")

include(CPack)
