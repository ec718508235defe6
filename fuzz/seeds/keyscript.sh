#!/usr/bin/env bash
# Key scripts as the README and the tests write them.
set -euo pipefail
out=$1
printf '0.5 Enter\n1 Tab\n1 Tab\n2.25 Shift-Tab\n3 Esc\n' >"$out/play"
printf '# a comment\n\n0 Grey-Left\n0.1 Grey-Right\n0.2 Home\n0.3 End\n0.4 PgUp\n0.5 PgDn\n0.6 +\n0.7 -\n0.8 *\n9.5 Space\n' >"$out/keys"
printf '1 Up\n1 Down\n1 Left\n1 Right\n2 Backspace\n3 a\n4 Z\n5 Grey-Home\n6 Grey-End\n' >"$out/names"
printf '2 Enter\n1 Esc\n' >"$out/backwards"
printf '1e3 Esc\nx Enter\n' >"$out/bad"
