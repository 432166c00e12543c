# One place for the compile options of our own targets.
function(dulk_set_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wshadow -Wundef -ffp-contract=off -fno-fast-math)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
