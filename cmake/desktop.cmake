# What makes the program a desktop program once installed: the menu entry, the icon in the
# hicolor theme (the windows use the same pictures, built in), the AppStream metainfo, the man
# page and the licence.
set(VIDCAP_ICON_SIZES 16 22 24 32 48 64 128 256)

set(vidcap_icon_files)
foreach(size ${VIDCAP_ICON_SIZES})
  list(APPEND vidcap_icon_files data/icons/${size}.png)
endforeach()
qt_add_resources(vidcap_app vidcap_icons PREFIX /icons BASE data/icons FILES ${vidcap_icon_files})

install(TARGETS videocapture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/${VIDCAP_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${VIDCAP_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/videocapture.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${VIDCAP_APP_ID}.svg)
foreach(size ${VIDCAP_ICON_SIZES})
  install(FILES data/icons/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${VIDCAP_APP_ID}.png)
endforeach()
install(FILES data/videocapture.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
