# Warnings are errors for the library's own targets on both toolchains.
function(kocore_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
