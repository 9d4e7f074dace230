#!/usr/bin/env bash
# The main job on a simulated room: sets up, builds, then runs pxcalib on the bundled scene as
# a user would (base calibration, then body calibration) and compares the files it writes with
# the scene's truth. Both captures write calib_observations_<base>_<device>.json: the body
# calibration's keeps the name, the base calibration's is kept as ..._2.json. A second run into
# the same folder keeps the first run's files under numbered names too; the reports read the
# newest, under the plain names.
#   scripts/demo.sh [folder]              default folder: ./pxcalib-demo
#   scripts/demo.sh --run <build> [folder]  the run step alone, on an existing build
#   DEMO_SCENE=<scene.json> scripts/demo.sh ...  another room (default: the bundled demo room)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build="$root/build/plain"
if [ "${1:-}" = "--run" ]; then
  build=$2
  shift 2
else
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" plain --target pxcalib corvan_hidsim_preload scene_report
fi
folder=${1:-./pxcalib-demo}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)

scene=${DEMO_SCENE:-$root/testing/scenes/demo_room.json}
[ -f "$scene" ] || { echo "no scene file $scene" >&2; exit 1; }
cad="$root/testing/scenes/demo_cad.json"
pxcalib="$build/pxcalib/pxcalib"
report="$build/testing/scenes/scene_report"

# The simulator stands in for hidapi; the scene's devices stream while the program runs. The
# empty line is the operator's enter press.
run_pxcalib() {  # log name, pxcalib arguments...
  local log="$folder/$1"
  shift
  echo "\$ pxcalib $*   (output in $log)"
  if ! echo "" | LD_PRELOAD="$build/testing/hidsim/libhidsim.so" HIDSIM_SCENE="$scene" \
      "$pxcalib" "$@" /outputdir "$folder" >"$log" 2>&1; then
    echo "pxcalib $1 failed; the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

run_pxcalib basecal.log /basecal 200 1
run_pxcalib bodycal.log /bodycal "$cad" 100 5

echo
"$report" base "$scene" "$folder"
echo "(a harmonic phase shifted by pi with its magnitude negated is the same correction)"
serial_file=$(cd "$folder" && ls truth_*.json)
difference=$("$pxcalib" /basecalcompare "$folder/$serial_file" "$folder/${serial_file/truth_/auto_}" \
  2>/dev/null | grep "Basestation calibration difference")
echo "$difference"
echo
"$report" body "$scene" "$folder" | tee "$folder/body_report.txt"

# Limits, when asked for (the test of this script sets them).
if [ -n "${DEMO_MAX_MRAD:-}" ]; then
  mrad=$(echo "$difference" | awk '{print $4}')
  awk -v v="$mrad" -v m="$DEMO_MAX_MRAD" 'BEGIN { exit !(v < m) }' ||
    { echo "base calibration off by $mrad mrad (limit $DEMO_MAX_MRAD)" >&2; exit 1; }
fi
if [ -n "${DEMO_MAX_MM:-}" ]; then
  worst=$(awk '/worst/ {print $2}' "$folder/body_report.txt")
  awk -v v="$worst" -v m="$DEMO_MAX_MM" 'BEGIN { exit !(v < m) }' ||
    { echo "body calibration off by $worst mm (limit $DEMO_MAX_MM)" >&2; exit 1; }
fi
echo
echo "Files in $folder:"
(cd "$folder" && ls -1 ./*.json | sed 's|^\./|  |')
