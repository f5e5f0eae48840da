"""The program on a Wayland desktop: sway, headless, with two outputs side by side, the second at
scale 2 (see wayland_desktop). Captures read the outputs through the compositor's screen copying;
the references are grim's pictures of the same outputs."""

from __future__ import annotations

import fcntl
import functools
import json
import os
import re
import subprocess
import threading
from pathlib import Path
from dataclasses import dataclass
from typing import Iterable

import pytest

import capture_helpers as ch
import desktop as dt
import wayland_desktop as wd
import x11_helpers as xh
from pin_helpers import PIN_BUTTON, PIN_TITLE, pin_mismatch
from save_helpers import DIALOG_TITLE as SAVE_DIALOG_TITLE


@pytest.fixture(scope="module")
def wayland() -> Iterable[wd.WaylandDesktop]:
    screen = wd.start_wayland_desktop()
    yield screen
    screen.stop()


@pytest.fixture
def glintra_env(wayland, home, session_bus) -> dict[str, str]:
    """The environment of a program started in a Wayland session of this desktop: no X display."""
    return dt.session_env(wayland.env(), home.env(), session_bus.address, "wayland")


def assert_same_pixels(found: xh.Pixels, wanted: xh.Pixels, what: str) -> None:
    assert (found.width, found.height) == (wanted.width, wanted.height), what
    assert found.differing_pixels(wanted) == 0, f"{what}: pixels differ from grim's picture"


class ToastWatch:
    """Watches, from its start, the place of the first output where a toast shows (centred at the
    top, 48 px down): a toast lasts under two seconds, so it is caught while the test reads its
    text through the page."""

    WIDTH, HEIGHT, TOP = 340, 52, 48

    def __init__(self, wayland: wd.WaylandDesktop, reference: xh.Pixels):
        self.wayland = wayland
        self.left = (reference.width - self.WIDTH) // 2
        self.before = crop(reference, self.left, self.TOP, self.WIDTH, self.HEIGHT)
        self.seen: xh.Pixels | None = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def __enter__(self) -> ToastWatch:
        self.thread.start()
        return self

    def __exit__(self, *_) -> None:
        self.stop.set()
        self.thread.join(timeout=30)

    def watch(self) -> None:
        where = f"{self.left},{self.TOP} {self.WIDTH}x{self.HEIGHT}"
        while not self.stop.is_set():
            shot = xh.decode_png(self.wayland.tool("grim", "-t", "png", "-l", "0", "-g", where, "-").stdout)
            # Most of the box differs once the pill has faded in.
            if shot.differing_pixels(self.before) > self.WIDTH * self.HEIGHT // 2:
                self.seen = shot
                return

    def assert_pill_shown(self, timeout: float = 20.0) -> None:
        """A toast was on the screen as a pill: its window's top corners let the screen show through
        (the pill's shadow falls below it, onto the bottom ones)."""
        self.thread.join(timeout)
        assert self.seen is not None, "no toast on the screen"
        corners = [(0, 0), (self.WIDTH - 3, 0)]
        hidden = [c for c in corners if crop(self.seen, *c, 3, 3).differing_pixels(crop(self.before, *c, 3, 3))]
        assert not hidden, f"the toast's window hides the screen at its corners {hidden}"


def test_fullscreen_capture_saves_and_records_the_first_output(wayland, launch, home):
    # GDK cannot tell where the pointer is on a Wayland desktop unless it is over one of the
    # program's windows: the capture keeps the first output, wherever the pointer is.
    wayland.pointer_to(*wayland.output("HEADLESS-2").centre)
    wayland.wait_for_wallpapers()  # the pointer hidden again
    first = wayland.outputs[0]
    reference = wayland.shot(first.name)  # before the toast shows on it
    with ToastWatch(wayland, reference) as watch:
        program = ch.started(launch, "--capture", "fullscreen")
        ch.wait_for_toast(program, ch.FULL_SCREEN_TOAST)
        watch.assert_pill_shown()
    [picture] = ch.written_images(ch.picture_folder(home))
    assert_same_pixels(xh.decode_png(picture.read_bytes()), reference, "the saved file")
    [entry] = ch.history(home)
    assert (entry["path"], entry["width"], entry["height"]) == (str(picture), *first.pixels)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


NOT_COPIED_TOAST = "Full screen saved; clipboard not set"
NOT_COPIED_LOG = ("Full screen saved; this desktop does not let Glintra set the clipboard without a window (its "
                  "compositor offers no data control), so the clipboard was not set")
# For tests: the program's registry leaves the compositor's data control out, as on a compositor
# that does not offer it (sway 1.7 cannot refuse it to one client).
HIDE_DATA_CONTROL = {"SHELL_TEST_HIDE_DATA_CONTROL": "1"}
# The toast's text, and whether its pill shows it whole (it is cut with an ellipsis otherwise).
TOAST_FITS = """(() => {
    const text = document.querySelector("#root span.truncate");
    return text ? [text.textContent, text.scrollWidth <= text.clientWidth] : null;
})()"""


def toast_fits(program: ch.Glintra, message: str) -> bool:
    def shown() -> list | None:
        pages = ch._pages(program, lambda label: label.startswith("toast-"), TOAST_FITS, address=lambda url: "#" in url)
        return next((found for _, found in pages if found and found[0] == message), None)

    return dt.wait_until(shown, 25, f"a toast showing {message!r}")[1]


@pytest.mark.parametrize("copied", [True, False], ids=["data control", "no data control"])
def test_fullscreen_capture_sets_the_clipboard_or_says_it_could_not(wayland, launch, home, copied):
    # wl-copy leaves a process behind that serves the text: it must not hold the test's pipes.
    subprocess.run(["wl-copy", "previous text"], env=wayland.env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=20)
    reference = wayland.shot(wayland.outputs[0].name)
    program = ch.started(launch, "--capture", "fullscreen", env=None if copied else HIDE_DATA_CONTROL)
    toast = ch.FULL_SCREEN_TOAST if copied else NOT_COPIED_TOAST
    assert toast_fits(program, toast), f"the toast cuts {toast!r}"
    [picture] = ch.written_images(ch.picture_folder(home))
    assert_same_pixels(xh.decode_png(picture.read_bytes()), reference, "the saved file")
    assert [entry["path"] for entry in ch.history(home)] == [str(picture)]
    # Read once the toast has gone: the program keeps offering the copy with no window of its own.
    wayland.wait_for_wallpapers()
    types = wayland.tool("wl-paste", "--list-types").stdout.decode().split()
    if copied:
        assert types == ["image/png"], types
        copy = clipboard_png(wayland)
        assert copy is not None and copy[:8] == b"\x89PNG\r\n\x1a\n"
        assert_same_pixels(xh.decode_png(copy), xh.decode_png(picture.read_bytes()), "the copy")
        assert not ch.record("WARN", "glintra_lib", re.escape(NOT_COPIED_LOG)).search(program.stdout)
    else:
        assert "image/png" not in types and "text/plain" in types, types
        assert wayland.tool("wl-paste", "--no-newline").stdout == b"previous text"
        program.wait_for_stdout(ch.record("WARN", "glintra_lib", re.escape(NOT_COPIED_LOG)))
        wayland.tool("wl-copy", "--clear")  # wl-copy's server ends with its selection
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


def pixel(picture: xh.Pixels, x: int, y: int) -> bytes:
    return picture.rgba[(y * picture.width + x) * 4:(y * picture.width + x) * 4 + 3]


DIM = 0.65  # what the overlay's dim keeps of the frozen screen


def dim_kept(shot: xh.Pixels, reference: xh.Pixels, every: int = 97) -> tuple[list[bool], float]:
    """Which of an output's four corners, and what share of a sample of its pixels, show its frozen
    picture under the overlay's dim."""
    def kept(x: int, y: int) -> bool:
        return all(abs(seen - round(value * DIM)) <= 2 for seen, value in zip(pixel(shot, x, y), pixel(reference, x, y)))

    right, bottom = shot.width - 1, shot.height - 1
    sample = [(i % shot.width, i // shot.width) for i in range(0, shot.width * shot.height, every)]
    corners = [kept(x, y) for x, y in ((0, 0), (right, 0), (0, bottom), (right, bottom))]
    return corners, sum(kept(x, y) for x, y in sample) / len(sample)


def dimmed(shot: xh.Pixels, reference: xh.Pixels) -> bool:
    """Whether an output shows its frozen picture under the overlay's dim up to its edges: its four
    corners and nearly all of a sample of its pixels (the page draws its hint over some)."""
    corners, share = dim_kept(shot, reference)
    return all(corners) and share >= 0.9


def wait_for_overlays(wayland: wd.WaylandDesktop, program, references: dict[str, xh.Pixels],
                      frozen_as_shown: Iterable[str] | None = None) -> None:
    """Waits until every output shows its overlay, and the overlays of the outputs frozen_as_shown
    (all by default) their output's own pixels under the dim."""
    dt.wait_until(lambda: len(set(ch.SHOWN.findall(program.stdout))) == len(wayland.outputs), 30,
                  "an overlay shown on every output")
    checked = [o for o in wayland.outputs if frozen_as_shown is None or o.name in frozen_as_shown]
    try:
        dt.wait_until(lambda: all(dimmed(wayland.shot(o.name), references[o.name]) for o in checked), 20,
                      "the overlays to show the frozen screen under their dim")
    except AssertionError as error:
        seen = {o.name: dim_kept(wayland.shot(o.name), references[o.name]) for o in checked}
        raise AssertionError(f"{error}: corners and share kept {seen}\n{program.stdout}\nstderr:\n"
                             f"{program.stderr[-4000:]}") from None


def crop(picture: xh.Pixels, left: int, top: int, width: int, height: int) -> xh.Pixels:
    row = picture.width * 4
    return xh.Pixels(width, height, b"".join(
        picture.rgba[(top + y) * row + left * 4:(top + y) * row + (left + width) * 4] for y in range(height)))


def clipboard_png(wayland: wd.WaylandDesktop) -> bytes | None:
    done = wayland.tool("wl-paste", "--no-newline", "--type", "image/png", check=False)
    return done.stdout if done.returncode == 0 and done.stdout else None


def test_area_capture_covers_every_output_with_its_overlay(wayland, launch):
    wayland.wait_for_wallpapers()
    references = {o.name: wayland.shot(o.name) for o in wayland.outputs}
    program = ch.started(launch, "--capture", "area")
    wait_for_overlays(wayland, program, references)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


HOTKEY_MESSAGE = ('Global hotkeys are not available in a Wayland session: bind "glintra --capture" to a key in '
                  "your desktop's keyboard settings")


GTK_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING)")


# The same advice, short enough for the toast's pill.
HOTKEY_TOAST = "Bind a key to glintra --capture"


def test_hotkeys_tell_what_to_do_instead(launch):
    program = ch.started(launch)
    program.wait_for_stdout(ch.record("WARN", "glintra_lib", re.escape(HOTKEY_MESSAGE)))
    ch.wait_for_toast(program, HOTKEY_TOAST, whole=True)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout
    # Nothing of the toolkit's X11-only paths runs at start on Wayland.
    assert not GTK_COMPLAINT.search(program.program.stderr), program.program.stderr


# Types into the settings form's field as the user's edit would reach React, then clicks Save.
SET_PATTERN_AND_SAVE = """(() => {{
    const field = document.querySelector('input[aria-label="File name"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, {pattern});
    field.dispatchEvent(new Event("input", {{ bubbles: true }}));
    return new Promise((resolve) => setTimeout(() => {{
        [...document.querySelectorAll("button")].find((b) => b.textContent === "Save").click();
        resolve(true);
    }}, 0));
}})()"""
FOOTER = "document.querySelector('[role=status]')?.textContent ?? null"
FORM_LOADED = "document.querySelector('input[aria-label=\"File name\"]')?.value ?? null"


def test_settings_are_saved_with_the_default_hotkeys_and_used_by_the_next_capture(wayland, launch, session_bus, home):
    glintra = ch.started(launch, session_bus=session_bus)
    ch.second_launch(launch, session_bus, glintra.program)  # opens the settings window
    page = glintra.page("settings")
    try:
        dt.wait_until(lambda: page.evaluate(FORM_LOADED), 20, "the settings form")
        # Said once, in place of advice for other systems, and Save is not refused for it.
        notes = page.evaluate(f"[...document.querySelectorAll('p')].filter((p) => p.textContent === "
                              f"{HOTKEY_MESSAGE!r}).length")
        assert notes == 1, page.evaluate("document.body.innerText")
        page.evaluate(SET_PATTERN_AND_SAVE.format(pattern='"wayland {ss}"'))
        footer = dt.wait_until(lambda: page.evaluate(FOOTER), 15, "the footer's answer")
        assert footer == "Settings saved"
    finally:
        page.close()
    stored = json.loads(home.settings_file.read_text())["settings"]
    assert stored["fileNamePattern"] == "wayland {ss}"
    # The hotkeys are kept as they were given, for a desktop where they can work.
    assert (stored["hotkeyArea"], stored["hotkeyFullscreen"], stored["hotkeyWindow"]) == \
        ("CmdOrCtrl+Shift+2", "CmdOrCtrl+Shift+1", "CmdOrCtrl+Shift+7")

    ch.second_launch(launch, session_bus, glintra.program, "--capture", "fullscreen")
    [picture] = ch.written_images(ch.picture_folder(home))
    assert re.fullmatch(r"wayland \d\d\.png", picture.name), picture.name
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


TOOLKIT_RECORD = re.compile(r"^\[[^\]]+\]\[[^\]]+\]\[(?:WARN|ERROR)\]\[gtk\].*$", re.M)


def test_start_gives_no_toolkit_warning(launch, home):
    program = ch.started(launch)
    ch.wait_started_up(program.program)
    records = TOOLKIT_RECORD.findall(program.stdout) + TOOLKIT_RECORD.findall(home.log_file.read_text())
    assert records == [], records
    assert not GTK_COMPLAINT.search(program.program.stderr), program.program.stderr


# Drags in the compositor's logical layout, each within one output: the copy holds the output's own
# pixels under the drag, twice as many each way on the output at scale 2.
DRAGS = {
    "scale 1": ("HEADLESS-1", (100, 120), (400, 300)),
    "scale 2, dragged up and left": ("HEADLESS-2", (1280 + 250, 200), (1280 + 50, 40)),
}


@dataclass(frozen=True)
class Selection:
    """A selection dragged in the overlays of an area capture: where it is on its output, in the
    output's physical pixels, and what the output showed there."""

    program: ch.Glintra
    output: wd.Output
    box: tuple[int, int, int, int]  # left, top, width, height
    reference: xh.Pixels

    @property
    def pixels(self) -> xh.Pixels:
        return crop(self.reference, *self.box)


def select(wayland: wd.WaylandDesktop, launch, name: str, start: tuple[int, int], end: tuple[int, int],
           env: dict | None = None, frozen_as_shown: Iterable[str] | None = None) -> Selection:
    """Starts an area capture and drags from start to end (logical layout points) on the output."""
    wayland.wait_for_wallpapers()
    references = {o.name: wayland.shot(o.name) for o in wayland.outputs}
    program = ch.started(launch, "--capture", "area", env=env)
    wait_for_overlays(wayland, program, references, frozen_as_shown)

    output = wayland.output(name)
    left, top = (min(start[0], end[0]) - output.x) * output.scale, (min(start[1], end[1]) - output.y) * output.scale
    width, height = abs(end[0] - start[0]) * output.scale, abs(end[1] - start[1]) * output.scale
    wayland.pointer.drag(start, end)

    # The page shows the selection: the frozen picture clear just inside its left edge, dimmed just
    # outside it. A key before then could overtake the drag.
    def selection_shown() -> bool:
        shot, reference = wayland.shot(name), references[name]
        y = top + height // 3
        return (pixel(shot, left + 2 * output.scale, y) == pixel(reference, left + 2 * output.scale, y)
                and pixel(shot, left - 5 * output.scale, y) != pixel(reference, left - 5 * output.scale, y))

    dt.wait_until(selection_shown, 10, "the selection on the screen")
    return Selection(program, output, (left, top, width, height), references[name])


@pytest.mark.parametrize("name, start, end", DRAGS.values(), ids=DRAGS.keys())
def test_drag_and_enter_copy_exactly_the_dragged_pixels(wayland, launch, home, name, start, end):
    selection = select(wayland, launch, name, start, end)
    wayland.key("Return")
    wayland.wait_for_wallpapers()  # the overlays closed, and the toast after them

    # Read once every overlay has closed: the program itself still offers the copy.
    copied = xh.decode_png(dt.wait_until(lambda: clipboard_png(wayland), 10, "a PNG on the clipboard"))
    assert_same_pixels(copied, selection.pixels, "the copy")
    [kept] = ch.written_images(home.app_data / "history")
    assert_same_pixels(xh.decode_png(kept.read_bytes()), copied, "the history's copy")
    assert not ch.ANY_ERROR.search(selection.program.stdout), selection.program.stdout


def test_ctrl_s_saves_the_dragged_pixels_into_the_save_folder(wayland, launch, home):
    selection = select(wayland, launch, *DRAGS["scale 2, dragged up and left"])
    wayland.key("s", modifiers=("ctrl",))
    [saved] = ch.written_images(ch.picture_folder(home))
    # The file is written before its history entry; the toast tells that both are done. It lasts
    # under two seconds, so it is read before the pixels are compared.
    ch.wait_for_toast(selection.program, f"Saved {saved.name}")
    assert_same_pixels(xh.decode_png(saved.read_bytes()), selection.pixels, "the saved file")
    assert [entry["path"] for entry in ch.history(home)] == [str(saved)]
    assert not ch.ANY_ERROR.search(selection.program.stdout), selection.program.stdout


def views_titled(wayland: wd.WaylandDesktop, title: str) -> list[dict]:
    """The compositor's windows of this title."""
    def views(node: dict) -> Iterable[dict]:
        yield node
        for child in (*node.get("nodes", ()), *node.get("floating_nodes", ())):
            yield from views(child)

    return [view for view in views(wayland.swaymsg("-t", "get_tree")) if view.get("name") == title]


def test_save_as_saves_where_the_dialog_says(wayland, launch, home):
    folder = ch.picture_folder(home)
    folder.mkdir(parents=True)  # the dialog opens in the save folder when there is one
    selection = select(wayland, launch, *DRAGS["scale 1"])
    wayland.key("s", modifiers=("ctrl", "shift"))
    # The dialog comes once the overlays have gone, and has the keyboard.
    [dialog] = dt.wait_until(lambda: [v for v in views_titled(wayland, SAVE_DIALOG_TITLE) if v["focused"]], 20,
                             "the save dialog with the keyboard")
    # Its Save button, blue at the right end of its header bar, keeps the name and folder it
    # offers; it is clicked once the dialog shows at the size the compositor gave it. (Return, sent
    # by wtype's virtual keyboard, does not reach GTK's dialog on headless sway, though text does.)
    rect = dialog["rect"]
    x, y = rect["x"] + rect["width"] - 15, rect["y"] + 22  # right of its label

    def save_button_shown() -> bool:
        red, _, blue = pixel(wayland.shot(selection.output.name), x - selection.output.x, y - selection.output.y)
        return blue - red > 80

    dt.wait_until(save_button_shown, 10, "the dialog's Save button on the screen")
    wayland.pointer.move_to(x, y)
    wayland.pointer.button(True)
    wayland.pointer.button(False)
    [saved] = ch.written_images(folder)
    ch.wait_for_toast(selection.program, f"Saved {saved.name}")  # before it goes, two seconds on
    assert_same_pixels(xh.decode_png(saved.read_bytes()), selection.pixels, "the saved file")
    assert [entry["path"] for entry in ch.history(home)] == [str(saved)]
    assert not ch.ANY_ERROR.search(selection.program.stdout), selection.program.stdout


def pin_selection(wayland: wd.WaylandDesktop, launch) -> tuple[Selection, dict]:
    """Drags a selection on the first output and pins it with the overlay's button; gives the
    selection and the pin's window as the compositor has it."""
    selection = select(wayland, launch, *DRAGS["scale 1"])
    overlay = selection.program.page("overlay-0")
    try:
        button = dt.wait_until(lambda: overlay.evaluate(PIN_BUTTON), 10, "the overlay's pin button")
    finally:
        overlay.close()
    wayland.pointer.move_to(*button)  # overlay-0 covers the first output from the layout's origin
    wayland.pointer.button(True)
    wayland.pointer.button(False)
    [pin] = dt.wait_until(lambda: views_titled(wayland, PIN_TITLE), 20, "the pin's window")
    return selection, pin


def test_the_pin_button_shows_the_dragged_pixels_in_a_pin(wayland, launch, home):
    selection, pin = pin_selection(wayland, launch)
    _, _, width, height = selection.box
    assert (pin["rect"]["width"], pin["rect"]["height"]) == (width, height)
    x, y = pin["rect"]["x"], pin["rect"]["y"]

    def shown() -> xh.Pixels:
        return crop(wayland.shot(selection.output.name), x, y, width, height)

    def rgb(picture: xh.Pixels) -> bytes:
        return bytes(byte for i, byte in enumerate(picture.rgba) if i % 4 != 3)

    # The dragged pixels, under the pin's white line along its edge.
    difference = lambda: pin_mismatch(rgb(shown()), rgb(selection.pixels), width, height)  # noqa: E731
    try:
        dt.wait_until(lambda: difference() == "", 10, "the pin to show the dragged pixels")
    except AssertionError:
        raise AssertionError(difference()) from None
    assert not ch.ANY_ERROR.search(selection.program.stdout), selection.program.stdout


def test_a_pin_follows_a_flick_whose_first_motion_leaves_it(wayland, launch, home):
    selection, pin = pin_selection(wayland, launch)

    def place() -> tuple[int, int]:
        [now] = views_titled(wayland, PIN_TITLE)
        return now["rect"]["x"], now["rect"]["y"]

    placed = place()
    at = (placed[0] + pin["rect"]["width"] // 2, placed[1] + pin["rect"]["height"] // 2)
    wayland.pointer.move_to(*at)
    wayland.pointer.button(True)
    try:
        # One motion, already far outside the pin: a quick flick, or motion coalesced on a busy machine.
        at = (at[0] + 250, at[1] + 120)
        wayland.pointer.move_to(*at)

        # sway moves a window by the motion that comes after the page handed it the press, not
        # from the press: go on moving until the window starts to follow, then it follows exactly.
        def following() -> bool:
            nonlocal at
            at = (at[0] + 4, at[1] + 2)
            wayland.pointer.move_to(*at)
            return place() != placed

        try:
            dt.wait_until(following, 15, "the pin to follow the pointer", interval=0.2)
        except AssertionError as stuck:
            told = [line for line in selection.program.stdout.splitlines() if "drag" in line]
            raise AssertionError(f"{stuck}; the log on the drag: {told}") from None
        followed = place()
        wayland.pointer.move_to(at[0] + 60, at[1] + 40)
        dt.wait_until(lambda: place() == (followed[0] + 60, followed[1] + 40), 10, "the pin moved as far as the pointer")
    finally:
        wayland.pointer.button(False)
    assert not ch.ANY_ERROR.search(selection.program.stdout), selection.program.stdout


def test_escape_closes_every_overlay_and_copies_nothing(wayland, launch, home):
    wayland.tool("wl-copy", "--clear", check=False)
    wayland.wait_for_wallpapers()
    references = {o.name: wayland.shot(o.name) for o in wayland.outputs}
    program = ch.started(launch, "--capture", "area")
    wait_for_overlays(wayland, program, references)
    wayland.key("Escape")
    wayland.wait_for_wallpapers()
    assert clipboard_png(wayland) is None
    assert not (home.app_data / "history").exists() or not list((home.app_data / "history").iterdir())
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


NO_SCREEN_COPY = {"GLINTRA_TEST_NO_SCREEN_COPY": "1"}
# The desktop's Screenshot portal: the frontend, its backend for wlroots compositors and the
# permission store the frontend asks.
PORTAL_SERVICES = ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.wlr",
                   "org.freedesktop.impl.portal.PermissionStore")
# Where the wlroots backend has grim write its picture, whoever asks: one portal test at a time on
# the machine, among all the test runs, holds this lock.
PORTAL_PICTURE = Path("/tmp/out.png")
PORTAL_LOCK = Path("/tmp/glintra-portal-test.lock")


def open_portal_lock() -> int:
    """The lock's file, opened for reading, which locking needs no more than: whichever user made it,
    every user can open it (and opening with O_CREAT a file of another user in /tmp may be refused)."""
    try:
        return os.open(PORTAL_LOCK, os.O_RDONLY)
    except FileNotFoundError:
        made = os.open(PORTAL_LOCK, os.O_RDONLY | os.O_CREAT, 0o644)
        os.fchmod(made, 0o644)  # whatever the umask
        return made


@pytest.fixture
def portal_bus(wayland, tmp_path) -> Iterable[dt.SessionBus]:
    """A session bus that starts the Screenshot portal on demand, as a sway session has it. The
    wlroots backend ends at start without a PipeWire server (for its screen casts): one runs too."""
    with os.fdopen(open_portal_lock()) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # released as the file closes
        runtime = tmp_path / "portal-runtime"
        runtime.mkdir(mode=0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "XDG_RUNTIME_DIR": str(runtime),
               "WAYLAND_DISPLAY": str(wayland.socket), "XDG_CURRENT_DESKTOP": "sway"}
        pipewire = subprocess.Popen(["pipewire"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        bus = None
        try:
            dt.wait_until(lambda: (runtime / "pipewire-0").exists(), 20, "the PipeWire server's socket")
            bus = dt.start_session_bus(env, services=PORTAL_SERVICES)
            yield bus
        finally:
            if bus is not None:
                bus.stop()  # and the portal's processes with it
            dt.stop_process(pipewire)

def test_without_screen_copying_the_portal_gives_the_same_pixels(wayland, launch, home, portal_bus):
    PORTAL_PICTURE.unlink(missing_ok=True)
    env = {**NO_SCREEN_COPY, "DBUS_SESSION_BUS_ADDRESS": portal_bus.address}
    name, start, end = DRAGS["scale 2, dragged up and left"]
    # The portal gives one picture of the whole desktop at its largest scale: an output at a smaller
    # scale was enlarged, with smoothing, into it, and its frozen frame is no longer its own pixels.
    selection = select(wayland, launch, name, start, end, env=env,
                       frozen_as_shown=[o.name for o in wayland.outputs if o.scale == wayland.output(name).scale])
    assert portal_bus.service_pids(), "the portal did not start"
    wayland.key("Return")
    wayland.wait_for_wallpapers()
    copied = xh.decode_png(dt.wait_until(lambda: clipboard_png(wayland), 10, "a PNG on the clipboard"))
    assert_same_pixels(copied, selection.pixels, "the copy")
    assert not PORTAL_PICTURE.exists(), "the portal's temporary picture was left behind"
    assert not ch.ANY_ERROR.search(selection.program.stdout), selection.program.stdout


# A capture reads the screen for a while (the portal takes seconds): the toast of the capture before
# may be hidden then, or its page finish loading meanwhile; neither may bring a pill into the picture.
@pytest.mark.parametrize("path", ["screen copying", "portal"])
def test_captures_in_a_row_leave_the_toast_of_the_one_before_out(wayland, launch, home, session_bus, request, path):
    wayland.pointer_to(*wayland.output("HEADLESS-2").centre)
    wayland.wait_for_wallpapers()
    reference = wayland.shot(wayland.outputs[0].name)
    bus, env = session_bus, {}
    if path == "portal":
        PORTAL_PICTURE.unlink(missing_ok=True)
        bus = request.getfixturevalue("portal_bus")
        env = {**NO_SCREEN_COPY, "DBUS_SESSION_BUS_ADDRESS": bus.address}
    with ToastWatch(wayland, reference) as watch:
        program = ch.started(launch, "--capture", "fullscreen", env=env, session_bus=bus)
        watch.assert_pill_shown()
    # Two more while that toast is up, 0.3 s apart.
    ch.second_launches(functools.partial(launch, env=env), bus, program, [0, 0.3], "--capture", "fullscreen")
    # The portal's captures take their turns, each 4–13 s on a busy machine.
    wait = 60 if path == "portal" else 20
    ch.wait_count(program, ch.CAPTURED, 3, timeout=wait)
    pictures = dt.wait_until(lambda: found if len(found := ch.written_images(ch.picture_folder(home))) == 3 else None,
                             wait, "three pictures")
    # The portal's picture is of the whole desktop at its largest scale, the first output enlarged
    # with smoothing: there the first capture, taken before any toast, is the reference.
    first = xh.decode_png(pictures[0].read_bytes())
    if path != "portal":
        assert_same_pixels(first, reference, pictures[0].name)
    for picture in pictures[1:]:
        assert_same_pixels(xh.decode_png(picture.read_bytes()), first, picture.name)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


NO_PORTAL = ("Cannot capture the screen: this Wayland compositor offers no screen copying (the wlroots "
             "screen-copy protocol), and the desktop's Screenshot portal failed: ")


@pytest.mark.parametrize("mode", ["fullscreen", "area"])
def test_without_screen_copying_or_portal_the_capture_fails_with_what_is_missing(launch, home, mode):
    bare = dt.start_session_bus(services=())  # no portal to start
    try:
        env = {**NO_SCREEN_COPY, "DBUS_SESSION_BUS_ADDRESS": bare.address}
        program = ch.started(launch, "--capture", mode, env=env)
        failed = program.wait_for_stdout(ch.CAPTURE_FAILED)
        assert failed["message"].startswith(f"capture failed: {NO_PORTAL}"), failed["message"]
        assert "org.freedesktop.portal.Desktop" in failed["message"], failed["message"]
        ch.wait_for_toast(program, failed["message"].replace("capture failed", "Capture failed", 1))
        assert not (home.app_data / "history").exists() or not list((home.app_data / "history").iterdir())
    finally:
        bare.stop()
