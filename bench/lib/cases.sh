# The command line of a benchmark script: "--small" and the names of the cases to run.
# Sourced.
#
#   source bench/lib/cases.sh
#   choose_cases "$@" -- one many first   # sets scale (16 with --small, else 1) and cases
#                                          # (those named on the command line, else all)
#   wanted one && ...

choose_cases() {
  scale=1
  cases=()
  while (($#)) && [[ $1 != -- ]]; do
    case "$1" in
      --small) scale=16 ;;
      *) cases+=("$1") ;;
    esac
    shift
  done
  shift
  ((${#cases[@]})) || cases=("$@")
}

wanted() { local c; for c in "${cases[@]}"; do [[ $c == "$1" ]] && return 0; done; return 1; }
