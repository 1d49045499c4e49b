# Warnings for the library's own targets on both toolchains. -Werror is the project's own
# gate (its presets and CI turn it on); a consumer's build, of any build type and with any
# compiler version, never fails on a warning.
option(KOCORE_WERROR "Treat warnings as errors (on in the project's presets and CI)" OFF)

function(kocore_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KOCORE_WERROR}>:-Werror>)
endfunction()
