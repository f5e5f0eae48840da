"""Two programs of one user, each on its own display with its own session bus (a remote desktop
beside the local one), share one data folder: captures taken on both at the same time each leave
their history entry."""

from __future__ import annotations

import threading
import time

import capture_helpers as ch
import desktop as dt

CAPTURES = 12  # on each display


def test_simultaneous_full_screen_captures_on_two_displays_lose_no_history_entry(launch, session_bus, home, desktop):
    other_desktop = dt.start_desktop()
    other_bus = dt.start_session_bus()
    other_env = dt.session_env(other_desktop.env(), home.env(), other_bus.address, "x11")
    try:
        first = ch.started(launch, session_bus=session_bus)
        second = dt.Program([str(dt.binary())], other_env, cwd=home.root)
        try:
            second.wait_for_stdout(ch.START, timeout=30)
            dt.wait_until(lambda: other_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == second.pid, 15,
                          "the second program's bus name")

            def requests(env: dict | None) -> None:
                launched = []
                for _ in range(CAPTURES):
                    if env is None:
                        launched.append(launch("--capture", "fullscreen"))
                    else:
                        launched.append(dt.Program([str(dt.binary()), "--capture", "fullscreen"], env,
                                                   cwd=home.root))
                    time.sleep(0.25)
                for hand_over in launched:
                    assert hand_over.wait_exit(timeout=30) == 0, hand_over.stderr

            threads = [threading.Thread(target=requests, args=(env,)) for env in (None, other_env)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()

            def settled() -> bool:
                captured = ch.count(first, ch.CAPTURED) + ch.count(second, ch.CAPTURED)
                files = ch.saved_pictures(home)
                paths = {entry["path"] for entry in ch.history(home)} if ch.history_file(home).exists() else set()
                return len(files) == captured and paths == {str(f) for f in files}

            dt.wait_until(settled, 60, "an entry in the shared history for every saved picture")
            # Both programs captured, and at times at once.
            assert ch.count(first, ch.CAPTURED) > 1 and ch.count(second, ch.CAPTURED) > 1
            assert not ch.ANY_ERROR.search(first.stdout + second.stdout)
        finally:
            second.stop()
    finally:
        other_bus.stop()
        other_desktop.stop()
