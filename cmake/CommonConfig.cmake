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

# Sanitizer builds instrument every target, so directory-wide options rather than
# vantorel_common: a library that forgets the interface target still links.
set(VANTOREL_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as a list: address;undefined or thread")
if(VANTOREL_SANITIZE)
  if(VANTOREL_FUZZ)
    message(FATAL_ERROR "VANTOREL_FUZZ brings its own sanitizers; leave VANTOREL_SANITIZE empty")
  endif()
  if("thread" IN_LIST VANTOREL_SANITIZE AND "address" IN_LIST VANTOREL_SANITIZE)
    message(FATAL_ERROR "VANTOREL_SANITIZE: thread and address cannot be combined")
  endif()
  list(JOIN VANTOREL_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
endif()

# Qt 6.4 starts child processes (QProcess) with clone(CLONE_VM | CLONE_VFORK), which clang 14's
# ThreadSanitizer cannot follow: its clone interceptor aborts ("CHECK failed ... thr->slot").
# TSan builds therefore link every executable with an override of that interceptor's weak
# `clone` that turns such a call into a fork-like clone, as TSan itself does for vfork and as
# Qt does when it is built with TSan. Qt's child talks to the parent only through a pipe.
if("thread" IN_LIST VANTOREL_SANITIZE AND CMAKE_C_COMPILER_ID STREQUAL "Clang")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tsan_fork_clone.c @ONLY CONTENT [=[
#define _GNU_SOURCE
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, pid_t* parent_tid,
                        void* tls, pid_t* child_tid);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return __interceptor_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
]=])
  add_library(vantorel_tsan_clone OBJECT ${CMAKE_BINARY_DIR}/tsan_fork_clone.c)
  target_link_libraries(vantorel_common INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:vantorel_tsan_clone>>")
endif()
