#!/usr/bin/env bash
# The window backend: without a display ridori exits 2 with one line; under a real X server (Xvfb) a
# synthetic click reaches a listener, in points from the bottom-left, at pixel ratio 1 and 2, a window
# at rest draws nothing, and the game's own window (its title and icon) plays a script, writes a
# screenshot that matches what it shows at rest and one drawn at every frame, keeps its layout when
# resized (a click still reaches the Play button) and closes on request.
#   window_smoke.sh CLICK_PROBE RIDORI CLOSE_WINDOW CONTENT_DIR OUT_DIR
# Exit 77 (skipped) when xvfb-run is not installed.
set -euo pipefail
probe=$1 ridori=$2 closer=$3 content=$4 out=$5
rm -rf "$out" && mkdir -p "$out"

# Without a display there is no window: one line that says what to do, status 2.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$ridori" --data-dir "$out/nodisplay" \
  > "$out/nodisplay.out" 2> "$out/nodisplay.err" || status=$?
[ $status -eq 2 ] || { echo "window_smoke: without a display ridori ended with $status, not 2" >&2; exit 1; }
[ "$(wc -l < "$out/nodisplay.err")" -eq 1 ] && grep -q -- '--headless' "$out/nodisplay.err" ||
  { echo "window_smoke: without a display ridori said: $(cat "$out/nodisplay.err")" >&2; exit 1; }
echo "no display: $(cat "$out/nodisplay.err")"

command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is not installed: skipped"; exit 77; }
for tool in xdotool import xprop; do
  command -v $tool >/dev/null 2>&1 || { echo "window_smoke: $tool is missing (scripts/bootstrap test)" >&2; exit 1; }
done
export SDL_AUDIODRIVER=dummy

cat > "$out/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
# Runs inside the X server. $1 probe, $2 ridori, $3 close_window, $4 content, $5 out.
set -uo pipefail
probe=$1 ridori=$2 closer=$3 content=$4 out=$5
fail() { echo "window_smoke: $*" >&2; exit 1; }

find_window() {  # waits for the window called Ridori of process $1, prints its id
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ridori$' | head -1) || true
  [ -n "$id" ] || fail "no visible window called Ridori appeared"
  echo "$id"
}

# ratio: points size, the window click in window pixels, and the point the listener must see
for case in "1 640x960 100 50 100.0 910.0" "2 320x480 200 100 100.0 430.0"; do
  set -- $case
  ratio=$1 size=$2 cx=$3 cy=$4 want_x=$5 want_y=$6
  "$probe" "$content" "$out/data$ratio" "$size" "$ratio" 20 > "$out/probe$ratio.log" 2>&1 &
  pid=$!
  id=$(find_window)
  geometry=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
  for _ in $(seq 100); do grep -q '^at rest' "$out/probe$ratio.log" && break; sleep 0.05; done
  xdotool mousemove --window "$id" "$cx" "$cy" click 1
  status=0
  wait $pid || status=$?
  import -window root "$out/root_ratio$ratio.png"
  [ $status -eq 0 ] || fail "ratio $ratio: the click did not reach the listener (status $status): $(cat "$out/probe$ratio.log")"
  grep -q "^ended $want_x $want_y\$" "$out/probe$ratio.log" ||
    fail "ratio $ratio: window $geometry, clicked ($cx,$cy), want points ($want_x,$want_y): $(cat "$out/probe$ratio.log")"
  grep -q "^at rest: 0 frames drawn" "$out/probe$ratio.log" ||
    fail "ratio $ratio: a window at rest kept drawing: $(cat "$out/probe$ratio.log")"
  grep -q "^touch drawn: yes" "$out/probe$ratio.log" || fail "ratio $ratio: the touch was not drawn: $(cat "$out/probe$ratio.log")"
  echo "ratio $ratio: window $geometry, click at ($cx,$cy) reached the listener at ($want_x,$want_y); at rest nothing drawn"
done

# The game's window plays a script in real time: it draws the intro and main scene, writes a
# screenshot of the window at rest, and closing the window in the middle of a long wait ends the run.
# What the window shows at rest (frames no longer drawn) is that screenshot, and the same screenshot
# comes out when every frame is drawn.
printf 'wait 4\nscreenshot %s\nwait 60\n' "$out/window_shot.png" > "$out/game_script.txt"
"$ridori" --resources "$content" --data-dir "$out/game" --seed 3 --script "$out/game_script.txt" > "$out/ridori.log" 2>&1 &
pid=$!
id=$(find_window)
icon=$(xprop -id "$id" _NET_WM_ICON 2>&1 | head -c 300 || true)  # head ends xprop early: not a failure
[[ "$icon" == *"Icon (128 x 128)"* ]] || fail "the game's window has not the game's 128x128 icon: $icon"
for _ in $(seq 100); do [ -s "$out/window_shot.png" ] && break; sleep 0.1; done
[ -s "$out/window_shot.png" ] || fail "the game wrote no screenshot of its window: $(cat "$out/ridori.log")"
sleep 0.3
import -window root "$out/root_game.png"
import -window "$id" "$out/window_rest.png"
"$closer" "$id" || fail "cannot ask the window to close"
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill $pid; fail "closing the window did not end the game"; }
status=0
wait $pid || status=$?
[ $status -eq 0 ] || fail "the game ended with status $status: $(cat "$out/ridori.log")"
size=$(identify -format '%wx%h' "$out/window_shot.png")
[ "$size" = 640x960 ] || fail "the window's screenshot is $size, not 640x960"
mean=$(convert "$out/window_shot.png" -format '%[fx:int(mean*255)]' info:)
[ "$mean" -gt 40 ] || fail "the window's screenshot is nearly black (mean $mean)"
echo "game window: screenshot $size (mean level $mean), closed in the middle of a script"

# Resized to another aspect, the window shows the start layout scaled to fit with bars, and a click
# lands where the picture shows it: on the Play button (320,420 points of 640x960), now drawn at
# three quarters of its size, 240 pixels right of the window's edge.
printf 'wait 4\ndump %s\nwait 60\n' "$out/resized.json" > "$out/resize_script.txt"
"$ridori" --resources "$content" --data-dir "$out/resize" --seed 3 --script "$out/resize_script.txt" > "$out/resize.log" 2>&1 &
pid=$!
id=$(find_window)
xdotool windowsize "$id" 960 720
sleep 2
xdotool mousemove --window "$id" 480 405 click 1
for _ in $(seq 50); do [ -s "$out/resized.json" ] && break; sleep 0.1; done
import -window "$id" "$out/resized.png"
"$closer" "$id" || fail "cannot ask the resized window to close"
wait $pid || fail "the resized game failed: $(cat "$out/resize.log")"
[ -s "$out/resized.json" ] || fail "the resized game wrote no dump: $(cat "$out/resize.log")"
grep -q '"owner": "GameLayer"' "$out/resized.json" ||
  fail "the click on Play in the resized window did not reach it: $(grep -A3 touch_listeners "$out/resized.json")"
size=$(identify -format '%wx%h' "$out/resized.png")
bar=$(convert "$out/resized.png" -format '%[fx:int(255*max(p{10,360}.r,max(p{10,360}.g,p{10,360}.b)))]' info:)
[ "$size" = 960x720 ] && [ "$bar" -lt 8 ] || fail "the resized window is $size with a bar of level $bar, not 960x720 with black bars"
echo "resized window: 960x720 with bars, a click on Play reached the button"

differ() {  # number of pixels that differ between two pictures (alpha ignored)
  convert "$1" -alpha off "$out/a.png" && convert "$2" -alpha off "$out/b.png"
  compare -metric AE -fuzz 2% "$out/a.png" "$out/b.png" null: 2>&1 || true
}
shown=$(differ "$out/window_rest.png" "$out/window_shot.png")
[ "$shown" = 0 ] || fail "the window at rest shows something else than its screenshot ($shown pixels differ)"
printf 'wait 4\nscreenshot %s\nquit\n' "$out/every_shot.png" > "$out/every_script.txt"
"$ridori" --resources "$content" --data-dir "$out/every" --seed 3 --draw-every-frame --script "$out/every_script.txt" \
  > "$out/every.log" 2>&1 || fail "the game with --draw-every-frame failed: $(cat "$out/every.log")"
every=$(differ "$out/every_shot.png" "$out/window_shot.png")
[ "$every" = 0 ] || fail "the screenshot at rest differs from the one with --draw-every-frame ($every pixels)"
echo "game window: at rest it shows its screenshot, the same as with --draw-every-frame"
INSIDE
chmod +x "$out/inside.sh"
xvfb-run -a -s "-screen 0 1400x2000x24" "$out/inside.sh" "$probe" "$ridori" "$closer" "$content" "$out"
