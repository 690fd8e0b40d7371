# Sourced by the benchmarks that run the real program under Xvfb: a work folder ($work) and a
# display ($display) for the runs, both gone when the script ends; now() gives the time. The
# caller's $program and $reference must be built, and the tools it names in $tools there.
for p in "$program" $reference; do
    [ -x "$p" ] || { echo "no $p; build sonderquay first" >&2; exit 2; }
done
for tool in Xvfb $tools; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
work=$(mktemp -d)

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM  # through the cleanup above
read -r display <"$fifo"

now() { date +%s.%N; }
