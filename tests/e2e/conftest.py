"""Fixtures of the end-to-end tests: one desktop for the whole run, and for each test a fresh
home folder, a session bus of its own and a launcher for the real program; the known picture on
the screen, and a capture or a pin session started on it."""

from __future__ import annotations

import contextlib
import os
from pathlib import Path
from typing import Callable, Iterable, Mapping

import pytest

import capture_helpers as ch
import desktop as dt
import pin_helpers as ph
import screen_capture as sc
from desktop import Home, make_home
from page_devtools import Inspector, free_port, inspector_env


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--package", action="store_true",
                     help="also run the tests marked package, which install the Debian package into a "
                          "bare Debian system made for them under build/ (make test-package)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "package: installs the Debian package into a bare Debian system; needs --package")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if config.getoption("--package"):
        return
    skip = pytest.mark.skip(reason="downloads a bare Debian system: run with --package (make test-package)")
    for item in items:
        if "package" in item.keywords:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def desktop() -> Iterable[dt.Desktop]:
    """One monitor of 1920 x 1080. A module that needs two overrides this fixture with its own
    (module scope) returning dt.start_desktop(monitors=2); every fixture below follows it."""
    screen = dt.start_desktop()
    yield screen
    screen.stop()


@pytest.fixture
def home(tmp_path: Path) -> Home:
    return make_home(tmp_path / "home")


@pytest.fixture
def session_bus() -> Iterable[dt.SessionBus]:
    bus = dt.start_session_bus()
    yield bus
    bus.stop()


@pytest.fixture
def glintra_env(desktop: dt.Desktop, home: Home, session_bus: dt.SessionBus) -> dict[str, str]:
    """The environment of a program started by hand in an X11 session of this desktop."""
    return dt.session_env(desktop.env(), home.env(), session_bus.address, "x11")


Launcher = Callable[..., dt.Program]


@pytest.fixture
def launch(glintra_env: dict[str, str]) -> Iterable[Launcher]:
    """launch(*args, env={...}, unset=(...), program=…) starts the program; every one is ended after
    the test.

    env entries are laid over the test's environment (bytes values are passed as they are, for
    values that are not UTF-8); unset names are removed from it. program is the executable to start
    (a path, or a name looked up on the PATH), build/glintra unless given.
    """
    built = dt.binary()
    started: list[dt.Program] = []

    def start(*args: str, env: Mapping | None = None, unset: Iterable[str] = (),
              program: str | Path | None = None) -> dt.Program:
        if program is None:
            if not os.access(built, os.X_OK):
                pytest.fail(f"{built} is missing: run `make build` first")
            program = built
        full: dict = dict(glintra_env)
        for name in unset:
            full.pop(name, None)
        if env:
            if any(isinstance(v, bytes) for v in env.values()):
                full = {os.fsencode(k): os.fsencode(v) for k, v in full.items()}
                full.update({os.fsencode(k): os.fsencode(v) for k, v in env.items()})
            else:
                full.update(env)
        started.append(dt.Program([str(program), *args], full, cwd=Path(glintra_env["HOME"])))
        return started[-1]

    yield start
    for running in started:
        running.stop()


# ---------------------------------------------------------------- the known picture, captures and pins

@pytest.fixture(scope="module")
def picture(tmp_path_factory) -> Path:
    path = tmp_path_factory.mktemp("picture") / "known.ppm"
    width, height = 1920, 1080
    path.write_bytes(f"P6 {width} {height} 255\n".encode() + sc.known_region(0, 0, width, height))
    return path


@pytest.fixture
def screen(desktop: dt.Desktop, picture: Path) -> dt.Desktop:
    """The desktop with the known picture as its root window's background."""
    # display sets the background and ends with status 1 all the same: look at the screen instead.
    desktop.tool("display", "-window", "root", str(picture), check=False, timeout=60)
    shown = desktop.tool("import", "-window", "root", "-crop", "4x2+250+260", "-depth", "8", "rgb:-").stdout
    assert shown == sc.known_region(250, 260, 4, 2), "the known picture is not on the screen"
    return desktop


@pytest.fixture
def capture(screen: dt.Desktop, launch) -> sc.Capture:
    program = launch()
    program.wait_for_stdout(ch.START)
    return sc.Capture(screen, program)


@pytest.fixture
def pins(screen: dt.Desktop, launch) -> ph.Pins:
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    return ph.Pins(screen, program, Inspector(port))


@pytest.fixture
def mounts():
    """An exit stack that undoes the test's mounts, whatever the test did."""
    with contextlib.ExitStack() as stack:
        yield stack
