"""A capture annotated on the known picture: a rectangle drawn in the selection with the real
pointer, and the tool the palette marks, read through the inspector."""

from __future__ import annotations

import capture_helpers as ch
import desktop as dt
from overlay_pages import labelled_page
from page_devtools import Inspector, free_port, inspector_env
from screen_capture import SELECTION, Capture, near

# A rectangle drawn inside the selection: 100 px in from its top-left corner, 300 × 200, in the
# default colour.
SHAPE = ((500, 400), (800, 600))
RED = (0xFF, 0x3B, 0x30)


class Annotating(Capture):
    """A capture whose overlay page is open to the inspector, to see which tool the palette marks."""

    def __init__(self, screen: dt.Desktop, program: dt.Program, inspector: Inspector):
        super().__init__(screen, program)
        self.inspector = inspector

    def wait_tool(self, title: str) -> None:
        """Waits until the palette marks the tool as active. Keys reach the page on a path of their
        own, so a drag right after a tool key could otherwise arrive before the tool is chosen."""
        _, page = labelled_page(self.inspector, lambda label: label == "overlay-0", "the overlay's page")
        script = f"document.querySelector('[title=\"{title}\"]')?.classList.contains('glass-selected') ?? false"
        try:
            dt.wait_until(lambda: page.evaluate(script), 10, f"{title} to be the active tool")
        finally:
            page.close()

    def draw_rectangle(self) -> None:
        self.screen.key("r")
        self.wait_tool("Rectangle (R)")
        self.drag(*SHAPE)
        middle_top = ((SHAPE[0][0] + SHAPE[1][0]) // 2, SHAPE[0][1])
        dt.wait_until(lambda: near(self.pixel(*middle_top), RED, 8), 10, "the rectangle on the screen")

    def finish_to_clipboard(self) -> bytes:
        self.screen.key("Return")
        self.wait_overlays_gone()
        return dt.wait_until(self.screen.clipboard, 10, "a PNG on the clipboard")


def annotating(screen: dt.Desktop, launch, scale: int = 1) -> Annotating:
    port = free_port()
    program = launch(env={**inspector_env(port), **({"GDK_SCALE": str(scale)} if scale != 1 else {})})
    program.wait_for_stdout(ch.START)
    session = Annotating(screen, program, Inspector(port))
    session.open_area_overlay()
    session.select(*SELECTION)
    return session
