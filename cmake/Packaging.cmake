# SPDX-License-Identifier: GPL-3.0-or-later
# What a user installs: data files, manual pages, shell completion, and the Debian package
# (`cpack -G DEB`, or `tools/dev package`).

set(WATTLINE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(WATTLINE_RESOURCES ${PROJECT_SOURCE_DIR}/resources)

install(FILES ${WATTLINE_PACKAGING}/io.github.wattline.Wattline.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${WATTLINE_PACKAGING}/io.github.wattline.Wattline.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48 128 256)
    install(FILES ${WATTLINE_RESOURCES}/icons/wattline-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME io.github.wattline.Wattline.png)
endforeach()
install(FILES ${WATTLINE_RESOURCES}/icons/io.github.wattline.Wattline.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The system's udev rules folder, under the install prefix (/usr/lib/udev/rules.d).
install(FILES ${WATTLINE_PACKAGING}/60-wattline.rules DESTINATION lib/udev/rules.d)
# The user's guide, which Help shows inside the program.
install(DIRECTORY ${WATTLINE_RESOURCES}/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/wattline/help)
install(FILES ${WATTLINE_PACKAGING}/wattline-cli.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME wattline-cli)

# The package's version: the program's, with the Debian revision.
set(WATTLINE_PACKAGE_RELEASE 1)
set(WATTLINE_PACKAGE_VERSION ${PROJECT_VERSION}-${WATTLINE_PACKAGE_RELEASE})
# What Debian wants beside every package: the licence and the changes, compressed reproducibly.
set(WATTLINE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/wattline)
install(FILES ${WATTLINE_PACKAGING}/copyright DESTINATION ${WATTLINE_DOC_DIR})
configure_file(${WATTLINE_PACKAGING}/changelog.Debian.in ${CMAKE_BINARY_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/changelog.Debian
    DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian
    COMMENT "Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz DESTINATION ${WATTLINE_DOC_DIR})
install(FILES ${WATTLINE_PACKAGING}/wattline.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME wattline)

# Manual pages, made from the programs' own --help and --version so that they never drift from
# them (both work without a display).
find_program(HELP2MAN help2man)
if(HELP2MAN)
    set(manuals)
    foreach(program wattline wattline-cli wattline-sim)
        if(NOT TARGET ${program})
            continue()
        endif()
        set(include ${WATTLINE_PACKAGING}/man/${program}.h2m)
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${HELP2MAN} --no-info --no-discard-stderr --include=${include}
                --output=${page} $<TARGET_FILE:${program}>
            COMMAND gzip -9nf ${page}
            DEPENDS ${program} ${include}
            COMMENT "Manual page of ${program}")
        list(APPEND manuals ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
    add_custom_target(manuals ALL DEPENDS ${manuals})
else()
    message(STATUS "help2man not found: no manual pages")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wattline)
set(CPACK_PACKAGE_VENDOR "Wattline developers")
set(CPACK_PACKAGE_CONTACT "Wattline developers <wattline@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control and test software for KT410/KT450 USB PD testers")
# Debian's description lines stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Wattline controls KT410 and KT450 USB Power Delivery testers: live port
readings, source profiles, voltage and load control, test configuration and
calibration, voltage/current tests with graphs and reports, and USB PD message
tracing. A built-in simulated tester lets everything run without hardware;
wattline-cli drives a tester from scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WATTLINE_PACKAGE_RELEASE})
# Installed programs without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/wattline/wattline")
include(CPack)
