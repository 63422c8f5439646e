# The VGA's bitmap fonts, compiled in: an 8x8 font for text in graphics mode and an 8x16
# font for the text screen, taken from the console fonts of the console-setup-linux package
# and turned into C++ tables by a small tool built first.
set(MTHELL_FONT_DIR /usr/share/consolefonts CACHE PATH "Directory of the PSF console fonts")
set(MTHELL_FONT8 ${MTHELL_FONT_DIR}/Lat15-VGA8.psf.gz CACHE FILEPATH "8x8 PSF font (gzip)")
set(MTHELL_FONT16 ${MTHELL_FONT_DIR}/Lat15-VGA16.psf.gz CACHE FILEPATH "8x16 PSF font (gzip)")
foreach(font ${MTHELL_FONT8} ${MTHELL_FONT16})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "Font ${font} not found: install the Debian package console-setup-linux")
  endif()
endforeach()

find_package(ZLIB REQUIRED)
add_executable(mthell_fontgen ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp)
target_link_libraries(mthell_fontgen PRIVATE ZLIB::ZLIB)

set(MTHELL_FONTS_CPP ${CMAKE_BINARY_DIR}/generated/fonts.cpp)
add_custom_command(
  OUTPUT ${MTHELL_FONTS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND mthell_fontgen ${MTHELL_FONT8} ${MTHELL_FONT16} ${MTHELL_FONTS_CPP}
  DEPENDS mthell_fontgen ${MTHELL_FONT8} ${MTHELL_FONT16}
  COMMENT "Compiling in the console fonts"
  VERBATIM)
set(MTHELL_GENERATED_SOURCES ${MTHELL_FONTS_CPP})
