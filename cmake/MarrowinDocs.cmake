# Documents installed with the program, compressed as Debian installs them:
# gzip -9n, so the bytes do not depend on the build's time.
#
# mw_gzip_document(<file> <target>): <file>.gz, built by the target <target>.
function(mw_gzip_document file target)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9 -n -f ${file} -c > ${file}.gz
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

# mw_add_manual_page(<name>.1.in): configures a section 1 manual page and
# installs it compressed; the target <name>-man builds it. The page may use
# @MARROWIN_MAN_HOMEPAGE@: a paragraph with the product's web page, or
# nothing when there is none.
if(MARROWIN_HOMEPAGE)
  set(MARROWIN_MAN_HOMEPAGE ".PP\n\\fI${MARROWIN_HOMEPAGE}\\fR")
else()
  set(MARROWIN_MAN_HOMEPAGE "")
endif()

function(mw_add_manual_page source)
  get_filename_component(page_name ${source} NAME_WLE) # <name>.1
  get_filename_component(name ${page_name} NAME_WLE)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${page_name})
  configure_file(${source} ${page} @ONLY)
  mw_gzip_document(${page} ${name}-man)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
