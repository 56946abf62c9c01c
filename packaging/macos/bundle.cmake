# macOS: the launcher as the application bundle "Brisval Craft.app".
#   Contents/Info.plist                  from Info.plist.in (generated above)
#   Contents/MacOS/Brisval Craft         the launcher
#   Contents/MacOS/portablemc            the game tool, signed with the bundle
#   Contents/Resources/ui/               the page's script, style sheet and picture
#   Contents/Resources/<app id>.icns     the application icon
# docs/platforms.md says how the bundle is signed and notarised.
set_target_properties(brisval-craft PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME "Brisval Craft"
  MACOSX_BUNDLE_INFO_PLIST ${BRISVAL_INFO_PLIST})

set(page_assets ${CMAKE_SOURCE_DIR}/ui/app.js ${CMAKE_SOURCE_DIR}/ui/style.css ${CMAKE_SOURCE_DIR}/ui/world.webp)
set_source_files_properties(${page_assets} TARGET_DIRECTORY brisval-craft PROPERTIES MACOSX_PACKAGE_LOCATION Resources/ui)
set_source_files_properties(${BRISVAL_ICNS} TARGET_DIRECTORY brisval-craft PROPERTIES MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)
target_sources(brisval-craft PRIVATE ${page_assets} ${BRISVAL_ICNS})

# The tool keeps its own name inside the bundle, whatever its file was called.
set(bundled_tool ${CMAKE_CURRENT_BINARY_DIR}/portablemc)
add_custom_command(OUTPUT ${bundled_tool}
  COMMAND ${CMAKE_COMMAND} -E copy ${BRISVAL_CARRIED_TOOL} ${bundled_tool}
  DEPENDS ${BRISVAL_CARRIED_TOOL}
  VERBATIM)
add_custom_target(brisval_bundled_tool DEPENDS ${bundled_tool})
if(BRISVAL_CARRIES_STANDIN)
  add_dependencies(brisval_bundled_tool brisval-standin-tool)
endif()
add_dependencies(brisval-craft brisval_bundled_tool)
set_source_files_properties(${bundled_tool} TARGET_DIRECTORY brisval-craft PROPERTIES MACOSX_PACKAGE_LOCATION MacOS GENERATED TRUE)
target_sources(brisval-craft PRIVATE ${bundled_tool})

# libmicrohttpd (LGPL-2.1) is the one library linked as a dylib, so that a
# player may replace it: Contents/Frameworks, found through the launcher's
# @rpath.
target_link_options(brisval-craft PRIVATE "-Wl,-rpath,@executable_path/../Frameworks")
foreach(library IN LISTS MICROHTTPD_LINK_LIBRARIES)
  if(library MATCHES "\\.dylib$")
    file(REAL_PATH "${library}" dylib)
    set_source_files_properties(${dylib} TARGET_DIRECTORY brisval-craft PROPERTIES MACOSX_PACKAGE_LOCATION Frameworks)
    target_sources(brisval-craft PRIVATE ${dylib})
  endif()
endforeach()

# The licence texts of everything the bundle carries: the notices of the
# linked libraries (from their Debian source packages), the game tool's
# Apache-2.0, and the LGPL-2.1 the dylib above is under.
get_target_property(notices_folder brisval_control BINARY_DIR)
set(license_files ${notices_folder}/third-party-notices.txt /usr/share/common-licenses/Apache-2.0
                  /usr/share/common-licenses/LGPL-2.1 ${CMAKE_SOURCE_DIR}/packaging/macos/webview-notice.txt)
set_source_files_properties(${license_files} TARGET_DIRECTORY brisval-craft PROPERTIES
  MACOSX_PACKAGE_LOCATION Resources/licenses)
set_source_files_properties(${notices_folder}/third-party-notices.txt TARGET_DIRECTORY brisval-craft PROPERTIES
  GENERATED TRUE)
target_sources(brisval-craft PRIVATE ${license_files})
