# The template of the program's messages, as xgettext finds them marked in
# the sources: the program's and the page's, _("...") where a message is
# used, N_("...") where it is only named, P_("one", "many", n) for a
# message about n things; the layer's, tr("...") and, in its window module,
# translated(domain, "..."). Every source file of those folders is read,
# so that none with a mark is left out; a translator's note is a comment
# beginning "TRANSLATORS:" just before the message.
#
#   cmake -DOUTPUT=po/potential.pot -P po/template.cmake
if(NOT OUTPUT)
  message(FATAL_ERROR "OUTPUT names the template to write")
endif()
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
file(GLOB_RECURSE sources RELATIVE ${top}
     ${top}/potential/*.cpp ${top}/potential/*.hpp ${top}/potential/*.js
     ${top}/console_graphics/*.cpp ${top}/console_graphics/*.hpp ${top}/console_graphics/*.js)
file(GLOB page RELATIVE ${top} ${top}/web/*.js)
list(APPEND sources ${page})
list(SORT sources)
find_program(XGETTEXT xgettext REQUIRED)
get_filename_component(output ${OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
execute_process(
  COMMAND ${XGETTEXT} --from-code=UTF-8 --add-comments=TRANSLATORS: --add-location=file
          --sort-by-file --package-name=potential --msgid-bugs-address=telvisco@example.org
          --keyword --keyword=_ --keyword=N_ --keyword=P_:1,2 --keyword=tr
          --keyword=translated:2 --output=${output} ${sources}
  WORKING_DIRECTORY ${top}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext could not make ${output}")
endif()
