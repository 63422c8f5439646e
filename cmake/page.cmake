# The station's web page, compiled in: every file of src/platform/host/web/page/ becomes a
# byte array with its name and content type in one generated source, made again whenever a
# page file changes (or one is added: the list is globbed at configure time and again at
# build time).
set(MTHELL_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/platform/host/web/page)
file(GLOB MTHELL_PAGE_FILES CONFIGURE_DEPENDS ${MTHELL_PAGE_DIR}/*)
set(MTHELL_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
add_custom_command(
  OUTPUT ${MTHELL_PAGE_CPP}
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${MTHELL_PAGE_DIR} -DOUTPUT=${MTHELL_PAGE_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  DEPENDS ${MTHELL_PAGE_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  COMMENT "Compiling in the station's web page"
  VERBATIM)
list(APPEND MTHELL_GENERATED_SOURCES ${MTHELL_PAGE_CPP})
