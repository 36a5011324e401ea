# The program's own texts are Traditional Chinese in the source; translations/videocapture_en.ts
# holds their English translation for `--lang en`.
#
#   cmake --build build --target update_translations
#
# runs lupdate over the program's folders, adding every new tr() text to the .ts as unfinished
# (the translations test fails until it is translated). The build turns the .ts into a .qm that
# is built into the program and installed beside it.
set(VIDCAP_TEXT_DIRS app audio detect dialogs platform status view)
set(VIDCAP_TS_FILE ${PROJECT_SOURCE_DIR}/translations/videocapture_en.ts)
# No line numbers and no vanished texts in the .ts, so moving code does not touch it.
set(VIDCAP_LUPDATE_OPTIONS -source-language zh_TW -locations none -no-obsolete)

set(vidcap_text_sources)
foreach(dir ${VIDCAP_TEXT_DIRS})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  list(APPEND vidcap_text_sources ${found})
endforeach()

qt_add_lupdate(vidcap_app TS_FILES ${VIDCAP_TS_FILE} SOURCES ${vidcap_text_sources}
  OPTIONS ${VIDCAP_LUPDATE_OPTIONS})
qt_add_lrelease(vidcap_app TS_FILES ${VIDCAP_TS_FILE} QM_FILES_OUTPUT_VARIABLE vidcap_qm_files)
qt_add_resources(vidcap_app vidcap_translations PREFIX /i18n BASE ${CMAKE_CURRENT_BINARY_DIR}
  FILES ${vidcap_qm_files})
install(FILES ${vidcap_qm_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/videocapture/translations)
