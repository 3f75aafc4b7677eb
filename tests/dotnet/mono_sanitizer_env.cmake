# Environment for running Mono over the instrumented binding and SDK: QL_MONO_SANITIZER_ENV.
# Mono itself is not instrumented, so the sanitizer runtime must be loaded first, and the blocks the runtime
# keeps until exit are not leaks of ours (lsan.supp names only its own allocator frames).
# Mono calls __tls_get_addr in ways the runtime's tracking of dynamic TLS misreads: now and then an entry with a
# bogus range is recorded, and the leak check at exit crashes scanning it. Dynamic TLS blocks are allocated by
# the dynamic linker, whose allocations the leak check treats as roots anyway, so leaks stay reported without it.
set(QL_MONO_SANITIZER_ENV "")
if(QL_SANITIZE STREQUAL "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE ql_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QL_MONO_SANITIZER_ENV "LD_PRELOAD=${ql_libasan}"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/dotnet/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0")
endif()
