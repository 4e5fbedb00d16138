# The Debian package of the installed programs, or for Windows the zip quillstone-windows-x64.zip
# (scripts/package builds either).
set(CPACK_PACKAGE_NAME quillstone)
set(CPACK_PACKAGE_VENDOR "Quillstone")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillstone maintainers <quillstone@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "moves the drawing memos of Jw_cad drawings to and from spreadsheet workbooks")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillstone exports the two-line memo stored in the header of Jw_cad drawings (.jww) into a\n\
new .xls workbook, one row per drawing, and writes the memos of a workbook (.xls or .xlsx)\n\
back into the drawings, keeping everything else they hold. The package holds the window\n\
(quillstone) and the command line (quillstone-cli).")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # Unpacks into one folder that holds quillstone.exe, quillstone-cli.exe, README.txt and the
  # user's guide 使い方.txt.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quillstone-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link (Qt 6, libzip, expat, the C++ runtime) come from dpkg-shlibdeps;
# what they load without linking is named here: the Japanese font of the window and the toolkit's
# Japanese texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, qt6-translations-l10n")
include(CPack)
