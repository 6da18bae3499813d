#!/usr/bin/env bash
# Makes docs/screenshots/ from what the tests draw: builds build/ (or $BUILD_DIR) with its
# tests, runs the browser test, which photographs each step it checks, and copies those
# pictures. The README shows the windows on X11 by the looks test's own reference pictures
# (tests/e2e/access/fixtures/screens/), which that test keeps current.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh" -DBUILD_TESTING=ON
shots=$build_dir/tests/packaging/screenshots
# Only this run's pictures: a failed step leaves none behind to copy.
rm -rf "$shots"
ctest --test-dir "$build_dir" -R '^packaging\.browser$' --output-on-failure
for step in 1-form1 2-form2 3-dialog; do
  cp "$shots/$step.png" "$root/docs/screenshots/browser-$step.png"
done
echo "docs/screenshots/ made from $shots"
