# The application icon, drawn by scripts/make-icons from the page's picture
# at every size of the icon theme, plus the macOS icon file. The window
# carries some of the sizes; the package installs all of them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BRISVAL_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(BRISVAL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(BRISVAL_ICNS ${BRISVAL_ICON_DIR}/${BRISVAL_APP_ID}.icns)

# The icon file of one size: brisval_icon_file(<variable> <size>).
function(brisval_icon_file variable size)
  set(${variable} ${BRISVAL_ICON_DIR}/hicolor/${size}x${size}/apps/${BRISVAL_APP_ID}.png PARENT_SCOPE)
endfunction()

set(icon_outputs ${BRISVAL_ICNS})
foreach(size IN LISTS BRISVAL_ICON_SIZES)
  brisval_icon_file(file ${size})
  list(APPEND icon_outputs ${file})
endforeach()
add_custom_command(OUTPUT ${icon_outputs}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make-icons ${BRISVAL_ICON_DIR} ${BRISVAL_APP_ID}
    ${BRISVAL_ICON_SIZES}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-icons ${CMAKE_SOURCE_DIR}/scripts/make-world-picture
  COMMENT "Drawing the application icons"
  VERBATIM)
add_custom_target(brisval_icons DEPENDS ${icon_outputs})
