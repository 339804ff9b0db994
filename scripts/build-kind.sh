# Sourced by test.sh and stress.sh: vk_build_kind KIND sets what a build kind is.
#   dir    its build folder        extra  its cmake options        sel  its ctest selection
# and exports the sanitizers' options (those already set are kept).
vk_build_kind() {
  case "$1" in
    none) dir=build;      extra=(-DVK_FUZZ=ON) ; sel=() ;;
    asan) dir=build-asan; extra=() ; sel=() ;;
    tsan) dir=build-tsan; extra=() ; sel=(-L threading) ;;
    # The 32-bit Windows build (mingw-w64), its tests under Wine; no sanitizer there.
    windows) dir=build-win; extra=(-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake) ; sel=() ;;
    *) echo "unknown build kind: $1" >&2; return 2 ;;
  esac
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
}
