# macOS: the launcher as the application bundle "Brisval Craft.app".
#   Contents/Info.plist                  from Info.plist.in (generated above)
#   Contents/MacOS/Brisval Craft         the launcher
#   Contents/MacOS/portablemc            the game tool, signed with the bundle
#   Contents/Resources/ui/               the page's script, style sheet and picture
#   Contents/Resources/<app id>.icns     the application icon
# docs/platforms.md says how the macOS platform layer finds these and how
# the bundle is signed and notarised.
set_target_properties(brisval-craft PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME "Brisval Craft"
  MACOSX_BUNDLE_INFO_PLIST ${BRISVAL_INFO_PLIST})

set(page_assets ${CMAKE_SOURCE_DIR}/ui/app.js ${CMAKE_SOURCE_DIR}/ui/style.css ${CMAKE_SOURCE_DIR}/ui/world.webp)
set_source_files_properties(${page_assets} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/ui)
set_source_files_properties(${BRISVAL_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)
target_sources(brisval-craft PRIVATE ${page_assets} ${BRISVAL_ICNS})

# The tool keeps its own name inside the bundle, whatever its file was called.
if(BRISVAL_GAME_TOOL)
  set(bundled_tool ${BRISVAL_GAME_TOOL})
else()
  set(bundled_tool $<TARGET_FILE:brisval-standin-tool>)
endif()
add_custom_command(TARGET brisval-craft POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${bundled_tool} $<TARGET_BUNDLE_CONTENT_DIR:brisval-craft>/MacOS/portablemc
  VERBATIM)
