# Operator files and Debian packages.
#
#   korvane      the supervisor, the configuration check, ringtool, arcfeed, the
#                start-up and module stand-ins, the ring and support libraries,
#                man pages, help page, systemd unit and desktop entry, the
#                operator's guide and the monitoring examples
#   vocaroc      the alert client, its shared library, the test server and the
#                description of its request
#   korvane-dev  headers, static libraries, link names, pkg-config files and CMake
#                packages of the three C libraries
#
# ./run package builds them with cpack into build/package.

# Man pages are installed compressed, as Debian wants them.
set(kv_man_pages
    korvane:korvane.1 korvane:korvane-check-config.1 korvane:ringtool.1 korvane:arcfeed.1
    korvane:kv-startstop.1 korvane:kv-module.1 korvane:kv-statusmailer.1 korvane:korvane.ini.5
    vocaroc:vocaro-testserver.1 vocaroc:vocaroc.1)
set(kv_man_outputs)
foreach(entry IN LISTS kv_man_pages)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 page)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND kv_man_outputs ${output})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${kv_man_outputs})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/korvane.html)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/korvane.html
          DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane/help COMPONENT korvane)
endif()
# The operator's guide and the documents the man pages send the reader to, and the monitoring
# examples: the Grafana dashboard, the Prometheus rules, the Alertmanager configuration and a
# web configuration of the metrics listener (not compressed, so that they can be used as they
# are).
set(kv_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/docs/kv-statusmailer.md
              ${PROJECT_SOURCE_DIR}/docs/metrics.md ${PROJECT_SOURCE_DIR}/docs/remote-status.md
              ${PROJECT_SOURCE_DIR}/docs/ring.md ${PROJECT_SOURCE_DIR}/docs/status-message.md
        DESTINATION ${kv_doc} COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/grafana/korvane.json
        DESTINATION ${kv_doc}/examples/grafana COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/prometheus/korvane-rules.yml
              ${PROJECT_SOURCE_DIR}/docs/prometheus/prometheus.yml
              ${PROJECT_SOURCE_DIR}/docs/prometheus/prometheus-pair.yml
        DESTINATION ${kv_doc}/examples/prometheus COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/alertmanager/korvane.yml
              ${PROJECT_SOURCE_DIR}/docs/alertmanager/cluster.default
        DESTINATION ${kv_doc}/examples/alertmanager COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/web-config.yml
        DESTINATION ${kv_doc}/examples COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vocaro-wire.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vocaroc COMPONENT vocaroc)
install(FILES ${PROJECT_SOURCE_DIR}/manager/app/korvane@.service
        DESTINATION lib/systemd/system COMPONENT korvane)
# The service's own user, and the commented example of an instance's environment.
install(FILES ${PROJECT_SOURCE_DIR}/manager/app/korvane.sysusers
        DESTINATION lib/sysusers.d RENAME korvane.conf COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/manager/app/example.env
        DESTINATION /etc/korvane COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/manager/app/korvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/manager/app/korvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT korvane)

# Each package carries its copyright file and a compressed changelog.
set(kv_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
file(WRITE ${kv_changelog}
     "korvane-suite (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Korvane maintainers <korvane@example.org>  Sun, 20 Dec 2026 00:00:00 +0000\n")
execute_process(COMMAND gzip -9 -n -f -k ${kv_changelog})
# Packages with shared libraries refresh the linker cache through dpkg's trigger.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
# korvane: the example environment is the operator's to change; the service user is made at
# installation, and systemd learns of the unit.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/korvane/conffiles "/etc/korvane/example.env\n")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/korvane/postinst
     "#!/bin/sh\n"
     "set -e\n"
     "if [ \"$1\" = configure ]; then\n"
     "    if command -v systemd-sysusers >/dev/null 2>&1; then\n"
     "        systemd-sysusers korvane.conf\n"
     "    fi\n"
     "    if [ -d /run/systemd/system ]; then\n"
     "        systemctl --system daemon-reload >/dev/null || true\n"
     "    fi\n"
     "fi\n")
file(CHMOD ${PROJECT_BINARY_DIR}/packaging/korvane/postinst
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)
foreach(component korvane vocaroc dev)
  set(package ${component})
  if(component STREQUAL "dev")
    set(package korvane-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${kv_changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-suite)
set(CPACK_PACKAGE_VENDOR "Korvane maintainers")
set(CPACK_PACKAGE_CONTACT "Korvane maintainers <korvane@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvane vocaroc dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Homepage field: the project has no public address of its own yet.

set(CPACK_DEBIAN_KORVANE_PACKAGE_NAME korvane)
set(CPACK_DEBIAN_KORVANE_PACKAGE_SECTION science)
set(CPACK_DEBIAN_KORVANE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/triggers ${PROJECT_BINARY_DIR}/packaging/korvane/conffiles
    ${PROJECT_BINARY_DIR}/packaging/korvane/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_KORVANE_DESCRIPTION
    "supervisor of an Earthworm seismic installation\n\
Korvane supervises one Earthworm installation, on the desktop or as a\n\
service: it reads the rings once a second, credits heartbeats and traffic\n\
to modules, has silent modules restarted by the start-up program, keeps\n\
watched data directories within their limits, sends status messages and\n\
answers remote status requests. The package also holds ringtool, arcfeed,\n\
the configuration check and stand-ins for Earthworm's start-up program and\n\
modules, and the ring and support libraries.")

set(CPACK_DEBIAN_VOCAROC_PACKAGE_NAME vocaroc)
set(CPACK_DEBIAN_VOCAROC_PACKAGE_SECTION net)
set(CPACK_DEBIAN_VOCAROC_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/triggers)
set(CPACK_COMPONENT_VOCAROC_DESCRIPTION
    "client of the Vocaro alert server\n\
vocaroc turns command-line options into one request, sends it to the alert\n\
(paging) server over TCP and reports the server's answer; libvocaro offers\n\
the same to C programs. vocaro-testserver is a loopback server for trying\n\
requests.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME korvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "korvane (= ${PROJECT_VERSION}), vocaroc (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "development files of the Korvane suite\n\
Headers, static libraries, pkg-config files and CMake packages of the ring\n\
layer (transport.h, ewconfig.h), the support library (ewsupport.h) and the\n\
alert client library (vocaro.h).")

include(CPack)
