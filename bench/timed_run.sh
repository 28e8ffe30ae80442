# Sourced by the bench scripts: `timed_run NAME COMMAND...` runs the command under
# /usr/bin/time -v, keeps its standard output and error in $work/NAME.out and
# $work/NAME.err and its measures in $work/NAME.time, and prints
# "NAME seconds peak-MB" (wall time and peak RSS). A command that fails is still timed.
timed_run() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || true
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/$name.time")
  printf '%-14s %8.2fs %7s MB\n' "$name" "$wall" "$rss"
}
