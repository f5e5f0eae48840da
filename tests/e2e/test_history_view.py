"""The history window as a user meets it: full-screen captures taken with the hotkey appear as cards
with their thumbnails, dates and sizes; Copy puts the image on the clipboard, Delete file takes the
card and the file away, and a capture taken while the window stays open shows up first once the
window is brought to the front again.

Each capture shows a plain colour of its own on the screen, so a thumbnail on the screen and the
clipboard's picture tell which capture they are. The page is read and its buttons are pressed
through WebKit's inspector.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh
from history_pages import HEADER, history_page
from page_devtools import Page
from sni_watcher import start_watcher

TITLE = "Glintra History"
WINDOW_SIZE = (900, 620)
# Screen colours of the captures, oldest first.
COLOURS = ["#c03020", "#2050c0", "#20a040"]

CARDS = """
[...document.querySelectorAll("article")].map((card) => {
    const img = card.querySelector("img");
    const box = img.parentElement.getBoundingClientRect();
    return {
        src: img.getAttribute("src"),
        alt: img.getAttribute("alt"),
        natural: [img.complete ? img.naturalWidth : 0, img.complete ? img.naturalHeight : 0],
        date: card.querySelector(".font-medium").textContent,
        size: card.querySelector(".opacity-50").textContent,
        width: card.getBoundingClientRect().width,
        thumbnail: [box.left, box.top, box.width, box.height],
        buttons: [...card.querySelectorAll("button")].map((b) => b.getAttribute("title")),
    };
})
"""

# The columns the grid lays out at a given width, then the grid as it was.
COLUMNS_AT = """
(() => {
    const grid = document.querySelector(".grid");
    const before = grid.style.width;
    grid.style.width = "%dpx";
    const columns = getComputedStyle(grid).gridTemplateColumns;
    grid.style.width = before;
    return columns;
})()
"""


def rgb(colour: str) -> tuple[int, int, int]:
    return tuple(int(colour[i : i + 2], 16) for i in (1, 3, 5))


@dataclass
class HistoryWindow:
    desktop: dt.Desktop
    home: dt.Home
    glintra: ch.Glintra
    page: Page
    window: int

    def cards(self) -> list[dict]:
        return self.page.evaluate(CARDS)

    def card_ids(self) -> list[str]:
        return [card["src"].removeprefix("gln://localhost/hist/") for card in self.cards()]

    def header(self) -> dict:
        return self.page.evaluate(HEADER)

    def press(self, card: int, title: str) -> None:
        """Clicks a card's button, as the page's own click handler receives it."""
        self.page.evaluate(
            f'document.querySelectorAll("article")[{card}].querySelector({json.dumps(f"button[title={title!r}]")}).click()'
        )

    def wait_for_cards(self, ids: list[str], what: str) -> list[dict]:
        dt.wait_until(lambda: self.card_ids() == ids, 20, what)
        return self.cards()


def capture(desktop: dt.Desktop, home: dt.Home, program: dt.Program, colour: str) -> dict:
    """Shows the colour on the screen, takes a full-screen capture with the hotkey and gives its new
    history entry. A press while the previous capture is still finishing is dropped: press again."""
    desktop.tool("xsetroot", "-solid", colour)
    dt.wait_until(lambda: xh.screen_pixels(desktop).rgba[:3] == bytes(rgb(colour)), 10, f"{colour} on the screen")
    known = len(ch.history(home))
    for _ in range(5):
        dropped = ch.count(program, ch.DROPPED)
        desktop.key(ch.FULLSCREEN_KEY[0])
        try:
            dt.wait_until(
                lambda: len(ch.history(home)) > known or ch.count(program, ch.DROPPED) > dropped,
                30, "the capture's history entry",
            )
        except AssertionError:
            raise AssertionError(f"no capture was recorded\nstdout:\n{program.stdout}") from None
        if len(ch.history(home)) > known:
            return ch.history(home)[0]
    raise AssertionError(f"every press was dropped\nstdout:\n{program.stdout}")


@pytest.fixture
def history_window(desktop, launch, session_bus, home):
    """Two captures taken with the hotkey, then the history window opened from the tray."""
    watcher = start_watcher(session_bus)
    page = None
    try:
        glintra = ch.started(launch)
        tray = watcher.wait_for_item(timeout=30, owner_pid=glintra.pid)
        ch.wait_hotkeys_held(desktop, [ch.FULLSCREEN_KEY], starting=glintra)
        for colour in COLOURS[:2]:
            capture(desktop, home, glintra.program, colour)
        tray.click("History\u2026")
        window = dt.wait_until(
            lambda: desktop.windows_titled(glintra.pids(), TITLE),
            30, "the history window",
        )[0]
        page = history_page(glintra)
        yield HistoryWindow(desktop, home, glintra, page, window)
    finally:
        if page:
            page.close()
        watcher.stop()
        xh.plain_root(desktop)


def test_cards_show_each_capture_newest_first_with_its_thumbnail_date_and_size(history_window: HistoryWindow, tmp_path):
    view = history_window
    older, newer = reversed(ch.history(view.home))
    cards = view.wait_for_cards([newer["id"], older["id"]], "two cards, newest first")
    screen = view.desktop
    for card, entry in zip(cards, (newer, older)):
        assert card["alt"] == ""
        assert card["size"] == f"{screen.width} \u00d7 {screen.height}"
        assert card["buttons"] == ["Open", "Copy", "Show in folder", "Delete file"]
        local = view.page.evaluate(f"new Date({json.dumps(entry['createdAt'])}).toLocaleString()")
        assert card["date"] == local
    # The thumbnails were served whole by the program's scheme.
    dt.wait_until(lambda: all(c["natural"] == [screen.width, screen.height] for c in view.cards()), 15,
                  "both thumbnails loaded")

    # The window's 900 px less 2 × 24 px of padding: four columns of (852 − 48) ÷ 4 px.
    cards = view.cards()
    assert dt.wait_until(lambda: view.desktop.window_geometry(view.window)[2:] == WINDOW_SIZE, 10, "the window's size")
    assert [c["width"] for c in cards] == [201, 201]
    columns = [
        (382, "382px"),  # two would need 200 + 16 + 200 = 416
        (416, "200px 200px"),
        (852, "201px 201px 201px 201px"),
    ]
    assert [(width, view.page.evaluate(COLUMNS_AT % width)) for width, _ in columns] == columns

    # On the screen each thumbnail shows its capture's colour: the newest is the second one taken.
    # A loaded image reaches the screen with the page's next paint, which a busy machine may hold
    # back: look until both show, and fail with the last look.
    x0, y0, _, _ = screen.window_geometry(view.window)
    centres = [(x0 + int(left + width / 2), y0 + int(top + height / 2))
               for left, top, width, height in (card["thumbnail"] for card in cards)]
    last: list = []

    def thumbnails_shown() -> bool:
        pixels = xh.screen_pixels(screen)
        last[:] = [tuple(pixels.rgba[(y * pixels.width + x) * 4 :][:3]) for x, y in centres]
        return all(all(abs(a - b) <= 2 for a, b in zip(found, rgb(colour)))
                   for found, colour in zip(last, (COLOURS[1], COLOURS[0])))

    try:
        dt.wait_until(thumbnails_shown, 10, "both thumbnails on the screen", interval=0.3)
    except AssertionError as error:
        raise AssertionError(f"{error}: their centres show {last}, not {COLOURS[1]} and {COLOURS[0]}") from None
    finally:
        screen.screenshot(tmp_path / "history.png")
    assert view.header() == {"status": None, "error": None}
    assert not ch.ANY_ERROR.search(view.glintra.stdout), view.glintra.stdout


def test_copy_puts_the_image_on_the_clipboard_and_delete_takes_the_card_and_the_file(history_window: HistoryWindow):
    view = history_window
    older, newer = reversed(ch.history(view.home))
    view.wait_for_cards([newer["id"], older["id"]], "two cards")
    # The newest capture copied itself; copying the older card replaces it with the older picture.
    wanted = xh.decode_png(Path(older["path"]).read_bytes())
    assert xh.decode_png(view.desktop.clipboard()).rgba != wanted.rgba

    view.press(1, "Copy")
    dt.wait_until(lambda: view.header()["status"] == "Copied", 10, "Copied in the header")
    dt.wait_until(lambda: xh.decode_png(view.desktop.clipboard()).rgba == wanted.rgba, 15, "the older picture copied")
    # It goes again after 1.5 s.
    dt.wait_until(lambda: view.header()["status"] is None, 10, "the status to clear")

    view.press(0, "Delete file")
    view.wait_for_cards([older["id"]], "the deleted card gone")
    assert not Path(newer["path"]).exists()
    assert Path(older["path"]).is_file()
    assert [entry["id"] for entry in ch.history(view.home)] == [older["id"]]
    assert view.header() == {"status": None, "error": None}

    view.press(0, "Delete file")
    view.wait_for_cards([], "no cards")
    text = view.page.evaluate('document.querySelector("main").textContent')
    assert text == "No screenshots yet. Press your capture shortcut to take one."
    assert ch.saved_pictures(view.home) == []
    assert not ch.ANY_ERROR.search(view.glintra.stdout), view.glintra.stdout


def test_a_capture_taken_while_the_window_is_open_shows_first_once_the_window_is_focused(history_window: HistoryWindow):
    """Focusing the window again lists what the history holds now."""
    view = history_window
    older, newer = reversed(ch.history(view.home))
    view.wait_for_cards([newer["id"], older["id"]], "two cards")

    # The user turns to another window and captures again.
    terminal = xh.open_terminal(view.desktop, "another program")
    try:
        other = dt.wait_until(lambda: view.desktop.visible_windows([terminal.pid]), 15, "the xterm's window")[0]
        view.desktop.tool("xdotool", "windowactivate", "--sync", str(other))
        newest = capture(view.desktop, view.home, view.glintra.program, COLOURS[2])
        # Meanwhile the oldest file was removed by hand: its card goes with the same reload.
        Path(older["path"]).unlink()

        view.desktop.tool("xdotool", "windowactivate", "--sync", str(view.window))
        cards = view.wait_for_cards([newest["id"], newer["id"]], "the new capture's card first")
    finally:
        terminal.stop()
    assert cards[0]["size"] == f"{view.desktop.width} \u00d7 {view.desktop.height}"
    assert not ch.ANY_ERROR.search(view.glintra.stdout), view.glintra.stdout
