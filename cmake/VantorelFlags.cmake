# Flags shared by every target of the project, tests included.
option(VANTOREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (errors fatal)" OFF)
option(VANTOREL_TSAN "Build with ThreadSanitizer" OFF)
if(VANTOREL_SANITIZE AND VANTOREL_TSAN)
  message(FATAL_ERROR "VANTOREL_SANITIZE and VANTOREL_TSAN cannot be combined")
endif()
# The libFuzzer build (clang only): every target carries coverage
# instrumentation for the fuzzer and the sanitizers, so the fuzzers see into
# the core libraries; the fuzzer executables themselves link libFuzzer.
option(VANTOREL_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

function(vantorel_apply_flags target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # No fused multiply-add behind our back: results must not depend on it.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off)
    if(VANTOREL_SANITIZE)
      target_compile_options(${target} PRIVATE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    if(VANTOREL_TSAN)
      target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=thread)
    endif()
    if(VANTOREL_FUZZ)
      target_compile_options(${target} PRIVATE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4 /fp:precise)
  endif()
endfunction()
