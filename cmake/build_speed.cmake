# Ways to build faster that change nothing the program does; CI (scripts/test.sh) turns them on.
# Off by default: a unity batch recompiles whole when one of its files changes, and a compiler
# cache needs its own settings for precompiled headers.
#
#   DUNMAREL_UNITY   the libraries' sources in unity batches that keep their meaning
#                    (cmake/unity_groups.py sorts them; files that could clash stay alone)
#   DUNMAREL_PCH     the tests' Qt headers precompiled once for all test executables
#   DUNMAREL_LINKER  the linker to use (-fuse-ld=...: mold, lld, gold), empty for the default

option(DUNMAREL_UNITY "Compile the libraries' sources in unity batches" OFF)
set(DUNMAREL_UNITY_BATCH_SIZE 16 CACHE STRING "Most sources in one unity batch")
option(DUNMAREL_PCH "Precompile the Qt headers the tests include" OFF)
set(DUNMAREL_LINKER "" CACHE STRING "Linker for -fuse-ld= (mold, lld, gold); empty for the compiler's default")

if(DUNMAREL_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${DUNMAREL_LINKER}" DUNMAREL_HAVE_LINKER_${DUNMAREL_LINKER})
  if(DUNMAREL_HAVE_LINKER_${DUNMAREL_LINKER})
    # In the flags rather than the link options, so the linker checks that follow use it too.
    foreach(_kind EXE SHARED MODULE)
      string(APPEND CMAKE_${_kind}_LINKER_FLAGS " -fuse-ld=${DUNMAREL_LINKER}")
    endforeach()
  else()
    message(WARNING "Linker ${DUNMAREL_LINKER} not usable; linking with the default one")
  endif()
endif()

# mold 1.10 writes packed relative relocations without the glibc version they need, and the
# dynamic loader then refuses the library; lld 14 drops them. A target that packs them keeps the
# system's linker.
function(dunmarel_default_linker target)
  if(DUNMAREL_LINKER AND DUNMAREL_HAVE_LINKER_${DUNMAREL_LINKER})
    target_link_options(${target} PRIVATE -fuse-ld=bfd)
  endif()
endfunction()

if(DUNMAREL_UNITY)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
endif()

# Puts the C++ sources of `target` (not the generated ones) into unity batches. A name one file
# keeps to itself must not meet a declaration of the same name in another file of its batch, nor
# a name from HEADERS (the headers its batch may include); the script reads the files at
# configure time, so CI, which always configures afresh, sees the current ones.
function(dunmarel_unity target)
  if(NOT DUNMAREL_UNITY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS")
  get_target_property(_sources ${target} SOURCES)
  set(_cpp)
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.cpp$" AND NOT _src MATCHES "^\\$<")
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      string(FIND "${_abs}" "${PROJECT_BINARY_DIR}/" _generated)
      if(EXISTS "${_abs}" AND NOT _generated EQUAL 0)
        list(APPEND _cpp "${_abs}")
      endif()
    endif()
  endforeach()
  list(SORT _cpp)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_groups.txt")
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py"
            ${DUNMAREL_UNITY_BATCH_SIZE} "${_out}" ${arg_HEADERS} -- ${_cpp}
    RESULT_VARIABLE _result ERROR_VARIABLE _err)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Sorting the sources of ${target} into unity batches failed: ${_err}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py")
  file(STRINGS "${_out}" _lines)
  set(_alone 0)
  foreach(_line IN LISTS _lines)
    string(REPLACE "\t" ";" _fields "${_line}")
    list(GET _fields 0 _group)
    list(GET _fields 1 _file)
    if(_group STREQUAL "-")
      math(EXPR _alone "${_alone} + 1")
    else()
      set_source_files_properties("${_file}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${_group}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Inside a batch GCC takes every file but the first for a header and warns of each anonymous
    # type a named one uses.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  list(LENGTH _cpp _count)
  message(STATUS "${target}: ${_count} sources in unity batches, ${_alone} of them alone (see ${_out})")
endfunction()

# The headers nearly every test includes, precompiled with the first target that asks and reused
# by the others. The widget headers only where the widget module is there.
set(DUNMAREL_TEST_PCH_HEADERS
  <algorithm> <chrono> <functional> <memory> <optional>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QJsonValue> <QList> <QObject> <QPointer> <QProcess> <QRegularExpression>
  <QSignalSpy> <QString> <QStringList> <QTemporaryDir> <QTest> <QTimer> <QUrl>
  <QDBusConnection> <QDBusMessage> <QCoro/QCoroTask>)
set(DUNMAREL_TEST_PCH_GUI_HEADERS
  <QAbstractButton> <QAccessible> <QApplication> <QBoxLayout> <QLineEdit> <QPainter> <QStackedWidget>
  <QWidget>)

function(dunmarel_test_pch target)
  if(NOT DUNMAREL_PCH)
    return()
  endif()
  # Mostly empty: reading the precompiled headers would cost it more than it compiles.
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  get_property(_owner GLOBAL PROPERTY DUNMAREL_TEST_PCH_OWNER)
  if(_owner)
    target_precompile_headers(${target} REUSE_FROM ${_owner})
  else()
    set(_headers ${DUNMAREL_TEST_PCH_HEADERS})
    if(DUNMAREL_GUI)
      list(APPEND _headers ${DUNMAREL_TEST_PCH_GUI_HEADERS})
    endif()
    target_precompile_headers(${target} PRIVATE ${_headers})
    set_property(GLOBAL PROPERTY DUNMAREL_TEST_PCH_OWNER ${target})
  endif()
endfunction()
