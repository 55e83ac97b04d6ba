# The toolchain of the preset "windows": the Qt for Windows that scripts/windows/qt.sh cross-builds,
# named by UPDATESUPPORT_WINDOWS_QT (bash scripts/setup.sh windows sets it), and through it the
# mingw-w64 toolchain of this folder.
set(UPDATESUPPORT_WINDOWS_QT "$ENV{UPDATESUPPORT_WINDOWS_QT}" CACHE PATH "Qt for Windows (its install prefix)")
if(NOT EXISTS "${UPDATESUPPORT_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
    message(FATAL_ERROR "No Qt for Windows at \"${UPDATESUPPORT_WINDOWS_QT}\": build with "
                        "bash scripts/setup.sh windows, which makes it and names it in UPDATESUPPORT_WINDOWS_QT")
endif()
# Qt's toolchain file would chain to the file Qt was built with, wherever that checkout was.
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake")
include("${UPDATESUPPORT_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH "${UPDATESUPPORT_WINDOWS_QT}")
