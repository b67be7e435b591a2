# Runs at install time, when the prefix given to cmake --install (or the
# package's /usr) is known: the unit names the installed program and
# configuration. A prefix of /usr keeps its configuration in /etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(kx_etc /etc/corvagent)
else()
  set(kx_etc ${CMAKE_INSTALL_PREFIX}/etc/corvagent)
endif()
set(KX_CONFIG_FILE ${kx_etc}/corvagentd.conf)
set(KX_CORVAGENTD ${CMAKE_INSTALL_PREFIX}/${KX_BINDIR}/corvagentd)
# In the unit a % starts a specifier and blanks split ExecStart's words.
string(REPLACE "%" "%%" KX_UNIT_CONFIG_FILE "${KX_CONFIG_FILE}")
string(REPLACE "%" "%%" KX_UNIT_CORVAGENTD "${KX_CORVAGENTD}")
if(KX_UNIT_CORVAGENTD MATCHES "[ \t]")
  set(KX_UNIT_CORVAGENTD "\"${KX_UNIT_CORVAGENTD}\"")
endif()

# An administrator's configuration is never overwritten; the sample then
# goes beside it.
set(kx_conf_name corvagentd.conf)
if(EXISTS "$ENV{DESTDIR}${KX_CONFIG_FILE}")
  set(kx_conf_name corvagentd.conf.sample)
  message(STATUS "Keeping: $ENV{DESTDIR}${KX_CONFIG_FILE} (sample installed as ${kx_conf_name})")
endif()
file(INSTALL ${KX_SOURCE_DIR}/platform/corvagent/etc/corvagentd.conf DESTINATION ${kx_etc}
  RENAME ${kx_conf_name} PERMISSIONS OWNER_READ OWNER_WRITE)

# One folder per destination, so that installs running at once do not meet.
string(MD5 kx_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
configure_file(${KX_SOURCE_DIR}/platform/corvagent/etc/corvagentd.service.in
  ${KX_BINARY_DIR}/generated/unit-${kx_dest}/corvagentd.service @ONLY)
file(INSTALL ${KX_BINARY_DIR}/generated/unit-${kx_dest}/corvagentd.service
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
