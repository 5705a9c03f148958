# build-settings.json holds every value fixed at build time that the host and the
# interface share (identity, update feed, mesh origin). This turns it into a header.
set(CORVANE_SETTINGS_FILE ${CMAKE_SOURCE_DIR}/build-settings.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANE_SETTINGS_FILE})
file(READ ${CORVANE_SETTINGS_FILE} _settings)

function(corvane_setting var key)
  string(JSON _value GET "${_settings}" ${key})
  set(${var} "${_value}" PARENT_SCOPE)
endfunction()

corvane_setting(CORVANE_PRODUCT_NAME productName)
corvane_setting(CORVANE_VERSION version)
corvane_setting(CORVANE_DESCRIPTION description)
corvane_setting(CORVANE_PACKAGE_NAME packageName)
corvane_setting(CORVANE_IDENTIFIER identifier)
corvane_setting(CORVANE_DAEMON_VERSION daemonVersion)
corvane_setting(CORVANE_UPDATER_ENDPOINT updaterEndpoint)
corvane_setting(CORVANE_UPDATER_PUBKEY updaterPubkey)
corvane_setting(CORVANE_UPDATER_INSTALL_MODE updaterInstallMode)
corvane_setting(CORVANE_MESH_ORIGIN meshOrigin)
corvane_setting(CORVANE_WEBSITE website)
corvane_setting(CORVANE_CONSOLE_ORIGIN consoleOrigin)
corvane_setting(CORVANE_COPYRIGHT copyright)

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/update_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/update_settings.cpp @ONLY)
