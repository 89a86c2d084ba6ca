# cmake --install: the program and the signalling server, the player's desktop entry, icons in
# the hicolor theme, the AppStream metainfo and the licence.
set(ORVELLA_APP_ID app.orvella.OrvellaMusicLibrary)

install(TARGETS orvella-music-library orvella-signaling-server
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/${ORVELLA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
configure_file(${CMAKE_SOURCE_DIR}/resources/${ORVELLA_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${ORVELLA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${ORVELLA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvella-music-library)
