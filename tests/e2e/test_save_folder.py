"""A save folder typed as "~/…" or as a relative path in the settings file: the program never saves
under the folder it happened to be started from, and the history it writes holds full paths."""

from __future__ import annotations

import re

import pytest

import capture_helpers as ch
import desktop as dt

REFUSED = "The save folder must be a full path, starting with / or ~/: {}"


@pytest.mark.parametrize(
    "stored, folder, warned",
    [
        ("~/Shots", lambda home: home.root / "Shots", False),
        ("Relative Shots", ch.picture_folder, True),
    ],
    ids=["in-the-home", "relative"],
)
def test_a_stored_save_folder_that_is_no_full_path_is_expanded_or_replaced(launch, home, stored, folder, warned):
    ch.write_settings(home, saveFolder=stored)
    # Started from the home folder, a relative folder would land right there, as "~/Shots" once did.
    glintra = ch.started(launch, "--capture", "fullscreen")
    ch.wait_for_toast(glintra, ch.FULL_SCREEN_TOAST)

    [saved] = sorted(folder(home).iterdir())
    [entry] = ch.history(home)
    assert entry["path"] == str(saved)
    assert not (home.root / "~").exists()
    assert not (home.root / "Relative Shots").exists()
    warning = ch.record("WARN", "glintra_lib", re.escape(
        REFUSED.format(stored) + f"; saving to {ch.picture_folder(home)} instead"))
    assert ch.count(glintra, warning) == (1 if warned else 0), glintra.stdout
    # The user's file is left as it was written.
    assert '"saveFolder": "' + stored + '"' in home.settings_file.read_text()
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
