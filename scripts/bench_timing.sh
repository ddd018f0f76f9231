# The benchmark scripts' timing, sourced by each (not run by itself).
seconds() {  # command...: wall seconds of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}
best() { sort -g | head -n 1; }
