# Runs lupdate over the program's folders against a copy of the English translation source and
# fails when a text has no finished English translation: a tr() text added without translating
# it, whether or not lupdate was run on the .ts since.
#   cmake -DLUPDATE=... -DSOURCE_DIR=... -DTS_FILE=... -DWORK_DIR=... -P check_translations.cmake
set(dirs app audio detect dialogs platform status view)
set(copy ${WORK_DIR}/videocapture_en.ts)
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY_FILE ${TS_FILE} ${copy})
set(paths)
foreach(dir ${dirs})
  list(APPEND paths ${SOURCE_DIR}/${dir})
endforeach()
execute_process(COMMAND ${LUPDATE} -silent -source-language zh_TW -locations none -no-obsolete -I ${SOURCE_DIR}
    ${paths} -ts ${copy}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lupdate failed: ${result}")
endif()
file(READ ${copy} ts)
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\"[^>]*>[^<]*</translation>" unfinished "${ts}")
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\"/>" empty "${ts}")
list(APPEND unfinished ${empty})
list(LENGTH unfinished count)
if(count GREATER 0)
  string(REPLACE ";" "\n" listing "${unfinished}")
  message(FATAL_ERROR "${count} text(s) without an English translation "
    "(run: cmake --build build --target update_translations, then translate translations/videocapture_en.ts):\n${listing}")
endif()
message(STATUS "every text has an English translation")
