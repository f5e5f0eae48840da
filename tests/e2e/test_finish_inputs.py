"""Finishing requests that a page gets wrong: a malformed argument header, an empty selection, a body
that is no PNG or one too large to decode. The real overlay page sends each through the shell, the
way its own finish does; each is refused with its own text, the capture stays open, and the user
then finishes it with a real drag and Enter.

The screen shows the known picture, so the final copy can be compared with exactly
the region that was dragged.
"""

from __future__ import annotations

import json
import struct
import zlib

import pytest

import capture_helpers as ch
import desktop as dt
from overlay_pages import page_with_label
from page_devtools import Page
from screen_capture import Capture, known_region, mismatch, png_rgb, png_size

# Sends finish_capture from the page with raw bytes and, unless None, the "x-args" header; gives
# {"ok": answer} or {"err": the rejection's value}.
FINISH = """
window.__SHELL__.invoke("finish_capture", new Uint8Array({body}), {options}).then(
    (answer) => ({{ ok: answer }}),
    (error) => ({{ err: error instanceof Error ? "Error: " + error.message : error }}),
)
"""

MISSING = "Missing capture arguments"
WHOLE = {"x": 100, "y": 100, "w": 300, "h": 200}


def finish(page: Page, header: str | None, body: bytes = b"") -> dict:
    options = "{}" if header is None else json.dumps({"headers": {"x-args": header}})
    return page.evaluate(FINISH.format(body=json.dumps(list(body)), options=options), timeout=30)


def args(rect: dict, action: str = "copy") -> str:
    return json.dumps({"rect": rect, "action": action}, separators=(",", ":"), ensure_ascii=False)


def png_header_only(width: int, height: int) -> bytes:
    """The signature and a sound IHDR chunk of an 8-bit RGBA image, and nothing after it."""
    fields = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    chunk = b"IHDR" + fields
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(fields)) + chunk + struct.pack(">I", zlib.crc32(chunk))


# name: (header, body, the answer's error; a callable when only part of the text is fixed).
REFUSED = {
    "no-header": (None, b"", MISSING),
    "trailing-comma": ('{"rect":[100,100,300,200],"action":"copy",}', b"", MISSING),
    "missing-h": ('{"rect":{"x":100,"y":100,"w":300},"action":"copy"}', b"", MISSING),
    "number-as-text": ('{"rect":["100",100,300,200],"action":"copy"}', b"", MISSING),
    "text-after-value": (args(WHOLE) + " x", b"", MISSING),
    "byte-above-126": (args(WHOLE, "cop\u00e9"), b"", MISSING),
    "zero-width": (args({"x": 100, "y": 100, "w": 0, "h": 200}), b"", "Selection is empty"),
    "under-half-a-pixel": (args({"x": 5, "y": 5, "w": 0.4, "h": 10}), b"", "Selection is empty"),
    "right-of-the-screen": (args({"x": 1920, "y": 0, "w": 50, "h": 50}), b"", "Selection is empty"),
    # The decoder's own texts: libpng's reason for bytes that are no PNG, and the codec's limit,
    # checked on the header before any pixel memory is taken.
    "garbage-body": (args(WHOLE), b"\x42\x00\xff", lambda text: text.startswith("PNG decoding failed: ")),
    "over-512-mib": (
        args(WHOLE),
        png_header_only(16384, 8193),
        f"Image of 16384x8193 needs {16384 * 8193 * 4} bytes to decode, more than the limit of 536870912 bytes",
    ),
}


@pytest.fixture
def capture(screen: dt.Desktop, launch) -> tuple[Capture, ch.Glintra]:
    glintra = ch.started(launch)
    return Capture(screen, glintra.program), glintra


def test_bad_finish_requests_are_refused_and_the_user_still_finishes(capture, home: dt.Home):
    user, glintra = capture
    overlay = user.open_area_overlay()
    page = page_with_label(glintra.inspector, "overlay-0")
    try:
        answers = {name: finish(page, header, body) for name, (header, body, _) in REFUSED.items()}
        for name, (_, _, expected) in REFUSED.items():
            assert set(answers[name]) == {"err"}, (name, answers[name])
            if callable(expected):
                assert expected(answers[name]["err"]), (name, answers[name])
            else:
                assert answers[name]["err"] == expected, name

        # Nothing ended: the overlay is still up with its frame, and nothing was copied or written.
        assert user.overlays() == [overlay]
        assert page.evaluate("window.__SHELL__.invoke('get_frame_info', {}).then((info) => info.imageW)") == 1920
    finally:
        page.close()
    assert user.screen.clipboard() is None
    assert not (home.app_data / "history").exists()
    assert ch.saved_pictures(home) == []
    assert not ch.ANY_ERROR.search(glintra.program.stdout), glintra.program.stdout

    user.select((100, 100), (400, 300))
    user.screen.key("Return")
    user.wait_overlays_gone()
    # The toast closes itself soon after it shows: look for it before the slower checks.
    ch.wait_for_toast(glintra, "Copied to clipboard")
    clip = dt.wait_until(user.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (300, 200)
    assert mismatch(png_rgb(clip), known_region(100, 100, 300, 200), 300) == ""

