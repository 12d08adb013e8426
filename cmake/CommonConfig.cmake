# One interface target carries the language level, warnings and Qt strictness for every target.
add_library(vantorel_common INTERFACE)
target_compile_features(vantorel_common INTERFACE cxx_std_20)
target_compile_options(vantorel_common INTERFACE -Wall -Wextra -Wpedantic)
if(VANTOREL_WERROR)
  target_compile_options(vantorel_common INTERFACE -Werror)
endif()
target_compile_definitions(vantorel_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_NO_KEYWORDS)

# Fuzz builds instrument the libraries too, so coverage guides the fuzzer into them.
if(VANTOREL_FUZZ)
  target_compile_options(vantorel_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vantorel_common INTERFACE -fsanitize=address,undefined)
endif()
