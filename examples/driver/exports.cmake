# kodrv_exports.h, made from kodrv.def: a KODRV_EXPORT(name, SQL_API_... id) line for every
# entry point the library exports, so that SQLGetFunctions answers from the one list the
# library is linked with (on Linux exports.map keeps the SQL* names; kodrv.def names them).
function(kodrv_exports_header out_dir)
  set(def ${PROJECT_SOURCE_DIR}/examples/driver/kodrv.def)
  file(STRINGS ${def} lines REGEX "^[ \t]+SQL[A-Za-z]+")
  set(text "/* Made by CMake from examples/driver/kodrv.def: the driver's entry points. */\n")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "SQL[A-Za-z]+" name "${line}")
    string(TOUPPER "${name}" upper)
    string(APPEND text "KODRV_EXPORT(${name}, SQL_API_${upper})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out_dir}/kodrv_exports.h CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
endfunction()
