"""The history window's page: found among the program's pages by its label, and its header read."""

from __future__ import annotations

import capture_helpers as ch
from page_devtools import Page

# The header's status and error texts.
HEADER = """
({
    status: document.querySelector("header .text-green-600")?.textContent ?? null,
    error: document.querySelector("header .text-red-500")?.textContent ?? null,
})
"""


def history_page(glintra: ch.Glintra) -> Page:
    """The page of the window labelled history (toasts may be open beside it)."""
    return glintra.page("history", timeout=30)
