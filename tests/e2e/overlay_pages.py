"""An overlay's page found by its window's label through WebKit's inspector, and the selection it
shows. Used by the finishing tests and the finishing benchmark."""

from __future__ import annotations

from typing import Callable

from desktop import wait_until
from page_devtools import Inspector, Page

# The selection the page shows, as [x, y, w, h] in its CSS pixels, or null without one.
SELECTION = """(() => {
    const frame = document.querySelector('[data-testid="selection-frame"]');
    if (!frame) return null;
    const box = frame.getBoundingClientRect();
    return [box.x, box.y, box.width, box.height];
})()"""


def pages_with_labels(inspector: Inspector, labels: list[str], timeout: float = 20.0) -> dict[str, Page]:
    """The inspected pages of the windows with these labels, once their shell script answers. Each
    target is connected to once: a second connection to a page takes it away from the first."""
    found: dict[str, Page] = {}

    def probe() -> bool:
        taken = {page.target.socket_path for page in found.values()}
        for target in inspector.targets():
            if target.socket_path in taken:
                continue
            try:
                page = Page(inspector.address, target, timeout=5)
            except Exception:  # noqa: BLE001 - closed meanwhile
                continue
            try:
                label = page.evaluate("window.__SHELL__ ? window.__SHELL__.label : ''", timeout=5)
            except Exception:  # noqa: BLE001 - still loading, or closed meanwhile
                label = None
            if label in labels and label not in found:
                found[label] = page
            else:
                page.close()
        return len(found) == len(labels)

    try:
        wait_until(probe, timeout, f"the pages of {', '.join(labels)}", interval=0.2)
    except BaseException:
        for page in found.values():
            page.close()
        raise
    return found


def page_with_label(inspector: Inspector, label: str, timeout: float = 20.0) -> Page:
    """The inspected page of the window with this label."""
    return pages_with_labels(inspector, [label], timeout)[label]


def shown_selection(page: Page) -> list[float] | None:
    return page.evaluate(SELECTION)


def labelled_page(inspector: Inspector, wanted: Callable[[str], bool], what: str) -> tuple[str, Page]:
    """The first inspected page whose window label passes `wanted`, with that label."""

    def probe():
        for target in inspector.targets():
            try:
                page = Page(inspector.address, target, 10)
            except Exception:  # the web view went away between the listing and the connection
                continue
            try:
                label = page.evaluate("window.__SHELL__ ? window.__SHELL__.label : ''")
            except Exception:
                label = ""
            if wanted(label):
                return label, page
            page.close()
        return None

    return wait_until(probe, 20, what, interval=0.2)
