"""The panels beside a selection, used with the real pointer: the action bar's buttons finish or
cancel the capture, at the places the chrome's layout gives them."""

from __future__ import annotations

import re
from pathlib import Path

import capture_helpers as ch
import desktop as dt
from page_devtools import Inspector, free_port, inspector_env
from overlay_pages import labelled_page
from screen_capture import Capture, click, files_in, known_region, mismatch, open_with_selection, png_rgb, png_size

# The selection of open_with_selection, whose chrome stands in the layout's first case on a
# 1920 x 1080 view: the palette right of it, the action bar below it at (834, 710).
REGION = (400, 300, 600, 400)
BAR = (834, 710)

# The bar's buttons: 28 px each, 2 px apart, after the panel's 1-px border and 4 px of padding; a
# separator of 1 px with 2 px of margin either side follows Copy.
_FIRST = BAR[0] + 1 + 4
_AFTER_SEPARATOR = _FIRST + 28 + 2 + 2 + 1 + 2 + 2
BAR_BUTTONS = {
    "copy": _FIRST + 14,
    "save": _AFTER_SEPARATOR + 14,
    "save_as": _AFTER_SEPARATOR + 30 + 14,
    "pin": _AFTER_SEPARATOR + 60 + 14,
    "close": _AFTER_SEPARATOR + 90 + 14,
}
BAR_MIDDLE_Y = BAR[1] + 36 // 2


def test_the_copy_button_copies_the_selection(capture: Capture, home: dt.Home, tmp_path: Path):
    open_with_selection(capture)
    capture.screen.screenshot(tmp_path / "overlay-with-chrome.png")
    click(capture, BAR_BUTTONS["copy"], BAR_MIDDLE_Y)

    capture.wait_overlays_gone()
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (600, 400)
    assert mismatch(png_rgb(clip), known_region(*REGION), 600) == ""
    assert files_in(home.root / "Pictures" / "Glintra") == []


def test_the_save_button_saves_into_the_save_folder(capture: Capture, home: dt.Home):
    open_with_selection(capture)
    click(capture, BAR_BUTTONS["save"], BAR_MIDDLE_Y)

    capture.wait_overlays_gone()
    folder = home.root / "Pictures" / "Glintra"
    saved = ch.written_images(folder)
    assert len(saved) == 1, saved
    data = saved[0].read_bytes()
    assert png_size(data) == (600, 400)
    assert mismatch(png_rgb(data), known_region(*REGION), 600) == ""
    assert capture.screen.clipboard() is None


def test_the_close_button_cancels_the_capture(capture: Capture, home: dt.Home):
    open_with_selection(capture)
    click(capture, BAR_BUTTONS["close"], BAR_MIDDLE_Y)

    capture.wait_overlays_gone()
    assert capture.screen.clipboard() is None
    assert files_in(home.root / "Pictures" / "Glintra") == []
    assert files_in(home.app_data / "history") == []


# Computed styles in the overlay's real page, for elements the test adds next to the chrome: the
# glass classes must win over utilities, utilities over the form components.
STYLES = """(() => {
    const probe = (html) => {
        const holder = document.createElement("div");
        holder.innerHTML = html;
        const element = holder.firstElementChild;
        document.body.appendChild(element);
        const style = getComputedStyle(element);
        const seen = {
            background: style.backgroundColor,
            image: style.backgroundImage,
            border: style.borderTopWidth + " " + style.borderTopColor,
            backdrop: style.backdropFilter || style.webkitBackdropFilter,
            padding: style.paddingLeft,
            opacity: style.opacity,
            radius: style.borderTopLeftRadius,
        };
        element.remove();
        return seen;
    };
    const palette = getComputedStyle(document.querySelector('[title="Pen (P)"]').closest(".glass"));
    const body = getComputedStyle(document.body);
    return {
        palette: [palette.backgroundImage, palette.backgroundAttachment, palette.animationName],
        body: [document.body.className, body.backgroundColor, body.userSelect || body.webkitUserSelect, body.overflow],
        glassUnderUtilities: probe('<div class="glass bg-transparent border-0"></div>'),
        inputUnderUtility: probe('<input class="input p-0">'),
        input: probe('<input class="input">'),
        disabledBtn: probe('<button class="btn" disabled>b</button>'),
        primary: probe('<button class="btn-primary">b</button>'),
    };
})()"""


def test_the_page_styles_hold_in_the_overlay(screen: dt.Desktop, launch):
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    open_with_selection(Capture(screen, program))
    _, page = labelled_page(Inspector(port), lambda label: label == "overlay-0", "the overlay's page")
    try:
        seen = page.evaluate(STYLES)
    finally:
        page.close()

    # Its own gradients over the frosted screen, its lowest layer, fixed to the window.
    image, attachment, animation = seen["palette"]
    assert image.startswith("linear-gradient(") and re.search(r'url\("blob:[^"]+"\)$', image), image
    assert attachment.endswith("fixed")
    assert animation == "chrome-in"
    assert seen["body"] == ["overlay", "rgba(0, 0, 0, 0)", "none", "hidden"]
    # Outside every layer: the utilities on the same element change nothing.
    glass = seen["glassUnderUtilities"]
    assert "rgba(30, 30, 36, 0.38)" in glass["image"]
    assert glass["image"].startswith("linear-gradient(")
    assert glass["border"] == "1px rgba(255, 255, 255, 0.26)"
    # In the components layer: a utility wins.
    assert seen["inputUnderUtility"]["padding"] == "0px"
    assert seen["input"]["padding"] == "12px"
    assert seen["input"]["radius"] == "8px"
    assert seen["disabledBtn"]["opacity"] == "0.4"
    assert seen["primary"]["padding"] == "16px"
    assert seen["primary"]["border"].startswith("0px")
