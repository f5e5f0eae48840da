"""A program that runs for days: captures, however many, leave its memory as it was."""

from __future__ import annotations

import capture_helpers as ch
import desktop as dt

# Rounds of two captures: a full-screen one, which ends in a toast, and an area capture cancelled with
# Escape. WebKit leaks about 20 KiB of every web view it makes; with a new view for every overlay and
# toast, the heap grew by about 40 KiB and 18 KiB a capture of these kinds.
ROUNDS = 45
# Rounds before the first sample: the first captures fill caches that stay (fonts, styles, pools).
WARM_UP = 5
# What the heap may gain over the rounds after the warm-up: a fraction of what the leak added
# (about 2.5 MiB).
ALLOWED_GROWTH_KIB = 512
# Logged once the program is idle after a capture.
HEAP_IN_USE = ch.record("INFO", "shell", r"idle and warm: (?P<kib>\d+) KiB of heap in use")


def quiet_heap_kib(program: dt.Program, since: int) -> int:
    """What the program's heap holds once it is idle again after its output reached `since`."""
    found = dt.wait_until(lambda: HEAP_IN_USE.search(program.stdout, since), 20, "the idle program's heap")
    return int(found["kib"])


def full_screen_capture(desktop: dt.Desktop, program: dt.Program) -> None:
    seen = ch.count(program, ch.CAPTURED)
    desktop.key(ch.FULLSCREEN_KEY[0])
    ch.wait_count(program, ch.CAPTURED, seen + 1)


def cancelled_area_capture(desktop: dt.Desktop, program: dt.Program) -> int:
    """The length of the program's output when the overlay was closed."""
    desktop.key(ch.AREA_KEY[0])
    dt.wait_until(lambda: ch.overlay_windows(desktop, program), 20, "the overlay")
    closed = len(program.stdout)
    desktop.key("Escape")
    dt.wait_until(lambda: not ch.overlay_windows(desktop, program), 20, "the overlay to close")
    return closed


def test_many_captures_leave_the_heap_as_it_was(launch, desktop):
    program = launch()
    program.wait_for_stdout(ch.START)
    ch.wait_hotkeys_held(desktop, ch.DEFAULT_KEYS, starting=program)
    for _ in range(WARM_UP):
        full_screen_capture(desktop, program)
        closed = cancelled_area_capture(desktop, program)
    before = quiet_heap_kib(program, closed)
    for _ in range(ROUNDS):
        full_screen_capture(desktop, program)
        closed = cancelled_area_capture(desktop, program)
    after = quiet_heap_kib(program, closed)
    assert ch.count(program, ch.CAPTURED) == 2 * (WARM_UP + ROUNDS)
    print(f"heap grew {after - before} KiB")
    assert after - before < ALLOWED_GROWTH_KIB, f"{after - before} KiB more after {2 * ROUNDS} captures"
