#!/usr/bin/env bash
# Dialog scripts as the tests play them (tests/win16/test_dialog.cpp, tests/e2e/test_dialogs.cpp,
# tests/e2e/test_vcap_failures.cpp), the refused ones among them, and one of the actions they do
# not use.
set -euo pipefail
out=$1
printf '# a comment\ndrag 40 33   # the thumb\ntype 41 "12"\npick 50 "large"\npress "&Second"\nshow 40\nshow\npress OK\nshow\nanswer cancel\n' >"$out/across_boxes"
printf 'pick 50 "huge"\npress OK\n' >"$out/missing_entry"
printf 'answer ok\n' >"$out/answer"
printf 'jump 1' >"$out/unknown"
printf '\npress' >"$out/few_arguments"
printf 'type 41 "open' >"$out/unterminated"
printf 'show 202\npick 202 "640 x 480"\npick 201 "16.8 million color (RGB)"\npress OK\n' >"$out/format"
printf 'pick 103 "D000 to D0FF (4K)"\npress OK\nanswer ok\nanswer ok\n' >"$out/setup"
printf 'show 107\npress Cancel\n' >"$out/setup_cancel"
printf 'drag 310 50\nshow 320\npress OK\n' >"$out/source"
printf 'drag 310 50\npick 310 "x"\npress OK\n' >"$out/source_pick"
printf 'jump 3\n' >"$out/jump"
printf 'press OK\nshow 202\npress Cancel\n' >"$out/after_end"
printf 'show 202\npick 202 "7 x 7"\n' >"$out/no_such_size"
printf 'pick 202 "640 x 480"\npress OK\n' >"$out/format_ok"
printf 'drag 310 40\npress OK\n' >"$out/source_ok"
printf 'pick 101 "260 to 263"\npress OK\n' >"$out/setup_port"
printf 'type 41 "a \\"quoted\\" word"\r\nkey Tab\r\nfocus 41\r\nscroll 40 pagedown\r\nrender out.png\r\nendsession\r\n' >"$out/other_actions"
