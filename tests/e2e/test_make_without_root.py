"""`make deps` and `make test` as a user who is not root and cannot use sudo: some of their steps
need root, and the user is told so at once, with what is needed, before anything is installed or
built.

The Makefile and the scripts run from a copy, as `nobody` (when the tests run as root; through sudo
for another user), with a PATH of their own: with no sudo on it, or with a sudo that refuses the
user as sudo does a user it has no rule for.
"""

from __future__ import annotations

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator

import pytest

import desktop as dt

# What the Makefile and scripts/bootstrap run before they could need root.
TOOLS = ("bash", "sh", "env", "id", "make", "find", "nproc", "dirname", "dpkg-query", "grep", "sed", "awk", "tr",
         "cmp", "cat")
REFUSING_SUDO = """#!/bin/sh
echo "Sorry, user $(id -un) may not run sudo on this machine." >&2
exit 1
"""
MISSING = "glintra-test-no-such-package"


@pytest.fixture
def copy() -> Iterator[Path]:
    """The Makefile and the scripts in a folder that any user can read, the package list naming one
    package that is not installed."""
    folder = Path(tempfile.mkdtemp(prefix="glintra-make-"))
    try:
        folder.chmod(0o755)
        shutil.copy(dt.REPO / "Makefile", folder)
        shutil.copytree(dt.REPO / "scripts", folder / "scripts")
        (folder / "scripts" / "packages.txt").write_text(f"[run]\n{MISSING}\n[test]\n")
        for path in [folder, *folder.rglob("*")]:
            path.chmod(0o755 if path.is_dir() or os.access(path, os.X_OK) else 0o644)
        yield folder
    finally:
        shutil.rmtree(folder)


def user_without_sudo() -> tuple[list[str], str]:
    """How to run a command as a user who cannot use sudo, and that user's name: the caller when it
    is one, else nobody."""
    if os.geteuid() != 0 and dt.root_unavailable() is not None:
        return [], pwd.getpwuid(os.geteuid()).pw_name
    return [*dt.as_root(), "/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"], "nobody"


def tools(folder: Path, sudo: bool) -> Path:
    """A folder for PATH with the tools, and with a sudo that refuses the user when asked for."""
    folder.mkdir(mode=0o755)
    for name in TOOLS:
        (folder / name).symlink_to(shutil.which(name))
    if sudo:
        (folder / "sudo").write_text(REFUSING_SUDO)
        (folder / "sudo").chmod(0o755)
    return folder


NEEDS = "run it as root, or as a user who may use sudo"
# id: (make's goal, sudo on the PATH, what the user is told; {user} is the user's name).
CASES = {
    "test-no-sudo": ("test", False, ["make test: some tests need root: " + NEEDS + " (sudo is not installed: as "
                                     "root, apt-get install sudo and add {user} to the group sudo)"]),
    "test-sudo-refuses": ("test", True, ["make test: some tests need root: " + NEEDS + " ({user} could not use sudo "
                                         "here: as root, add {user} to the group sudo)"]),
    "deps-no-sudo": ("deps", False, [f"bootstrap: these Debian packages are missing: {MISSING}",
                                     "bootstrap: installing them needs root: " + NEEDS + " (sudo is not installed",
                                     "bootstrap: or install them yourself"]),
    "deps-sudo-refuses": ("deps", True, [f"bootstrap: these Debian packages are missing: {MISSING}",
                                         "bootstrap: installing them needs root: " + NEEDS + " ({user} could not",
                                         "bootstrap: or install them yourself"]),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_user_who_cannot_use_sudo_is_told_at_once_what_is_needed(copy, case):
    goal, sudo, told = case
    prefix, user = user_without_sudo()
    path = tools(copy / "bin", sudo)
    done = subprocess.run([*prefix, "/usr/bin/env", "-i", f"PATH={path}", "LANG=C.UTF-8", "make", "-C", str(copy),
                           goal], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                          start_new_session=True)
    assert done.returncode != 0, done
    for line in told:
        assert line.format(user=user) in done.stderr, done.stderr
    # Told before anything else ran: make test installs nothing, and nothing is built.
    if goal == "test":
        assert not [line for line in done.stdout.splitlines() if line.startswith("scripts/bootstrap")], done.stdout
    assert sorted(p.name for p in copy.iterdir()) == ["Makefile", "bin", "scripts"]
