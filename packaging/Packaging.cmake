# Installation (`cmake --install`, `make install` through it) and the Debian package (CPack):
#   bin/kivel                        the program; it finds the rest relative to its own folder
#   lib/kivel/                       its libraries, the modules it loads on demand, ONNX Runtime
#   share/kivel/                     its data (assets)
#   share/applications, share/metainfo, share/icons/hicolor   its desktop entry, AppStream
#                                    component and icon
#   share/doc/kivel/copyright        the copyright and licences of what it carries
# Nothing is installed with an absolute path to the build tree: every RUNPATH is relative.

# The desktop name, read from the header the program itself uses.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/core/common/DesktopEntry.h id_line REGEX "kDesktopEntryId\\[\\] = \"")
string(REGEX MATCH "\"([^\"]+)\"" _ "${id_line}")
set(KIVEL_DESKTOP_ID ${CMAKE_MATCH_1})
set(packaging ${CMAKE_SOURCE_DIR}/packaging)
if(NOT KIVEL_DESKTOP_ID OR NOT EXISTS ${packaging}/${KIVEL_DESKTOP_ID}.desktop)
  message(FATAL_ERROR "packaging/ has no desktop entry named after the id '${KIVEL_DESKTOP_ID}' of DesktopEntry.h")
endif()

set(KIVEL_LIBRARIES kivel_core kivel_ui kivel_media kivel_web)
set_target_properties(kivel PROPERTIES INSTALL_RPATH "$ORIGIN/${KIVEL_BIN_TO_LIB}")
set_target_properties(${KIVEL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kivel RUNTIME DESTINATION ${KIVEL_INSTALL_BINDIR})
install(TARGETS ${KIVEL_LIBRARIES} LIBRARY DESTINATION ${KIVEL_INSTALL_LIBDIR})
install(FILES ${KIVEL_ONNXRUNTIME} DESTINATION ${KIVEL_INSTALL_LIBDIR})
install(DIRECTORY ${KIVEL_ASSET_DIR}/ DESTINATION ${KIVEL_INSTALL_DATADIR})

# The icon theme's sizes, scaled from the application's picture by a build step on Qt Gui.
set(KIVEL_ICON_SOURCE ${CMAKE_SOURCE_DIR}/assets/icon.png)
set(KIVEL_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(kivel_icon_renderer ${packaging}/IconRenderer.cpp)
target_link_libraries(kivel_icon_renderer PRIVATE Qt6::Gui)
set(icons)
foreach(size IN LISTS KIVEL_ICON_SIZES)
  list(APPEND icons ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${KIVEL_DESKTOP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${icons}
  COMMAND kivel_icon_renderer ${KIVEL_ICON_SOURCE} ${CMAKE_BINARY_DIR}/icons ${KIVEL_DESKTOP_ID} ${KIVEL_ICON_SIZES}
  DEPENDS kivel_icon_renderer ${KIVEL_ICON_SOURCE} VERBATIM)
add_custom_target(kivel_icons ALL DEPENDS ${icons})
# The window's icon is read from there too (a start from the build tree included).
add_dependencies(kivel kivel_icons)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons)

configure_file(${packaging}/${KIVEL_DESKTOP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/packaging/${KIVEL_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging}/${KIVEL_DESKTOP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KIVEL_DESKTOP_ID}.metainfo.xml DESTINATION share/metainfo)
# Where Debian keeps a package's copyright file, in its machine-readable form: what the package
# carries from others (ONNX Runtime, the models, the token ranks, the dictionaries) and its licences.
configure_file(${packaging}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION share/doc/kivel)

# The Debian package. dpkg-shlibdeps names the packages of every library the installed files
# link (ONNX Runtime's own among them); the libraries the core opens by soname at their first
# call, and the programs and plugins Qt starts or loads by name, are named here, each found
# through the package that holds it on the building machine.
function(kivel_owning_package out file)
  get_filename_component(real ${file} REALPATH)
  foreach(candidate ${file} ${real})
    execute_process(COMMAND dpkg-query -S ${candidate} OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed)
      break()
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "No Debian package holds ${file}")
  endif()
  string(REGEX REPLACE "[:,].*" "" owner "${owner}")
  string(STRIP "${owner}" owner)
  set(${out} ${owner} PARENT_SCOPE)
endfunction()
set(kivel_runtime_files
  # The viewer of LivePages runs Qt WebEngine's helper program.
  ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}/QtWebEngineProcess
  # Pictures of roles and backgrounds come as WebP as well.
  ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/imageformats/libqwebp.so)
set(depends)
list(LENGTH KIVEL_DEFERRED_SONAMES n)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  list(GET KIVEL_DEFERRED_SONAMES ${i} soname)
  list(GET KIVEL_DEFERRED_LIBRARIES ${i} found)
  get_filename_component(dir ${found} DIRECTORY)
  kivel_owning_package(owner ${dir}/${soname})
  list(APPEND depends ${owner})
endforeach()
foreach(f IN LISTS kivel_runtime_files)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing")
  endif()
  kivel_owning_package(owner ${f})
  list(APPEND depends ${owner})
endforeach()
list(REMOVE_DUPLICATES depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivel)
set(CPACK_PACKAGE_VENDOR Kivel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kivel <${KIVEL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converse with AI characters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Converse with AI characters\n Kivel is a desktop application for conversing with AI characters (roles)\n through your own model provider accounts, in English and Chinese.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kivel.app)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The application's own libraries are in the package: dpkg-shlibdeps reads them from the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src)
# The cloud account's keys go to the system keyring over the Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
