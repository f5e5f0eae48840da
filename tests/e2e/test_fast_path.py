"""An overlay's page reads its frame through shared memory: the same answer as the gln scheme
gives, without the scheme's request."""

from __future__ import annotations

import hashlib
import json
import subprocess

import desktop as dt
from capture_helpers import CAPTURED, OVERLAY_SHOWN, PAGE_READY, count, second_launch, started, wait_count

# Fetches an address from the page and describes the answer.
DESCRIBE = """(async () => {
  async function describe(address) {
    const answer = await fetch(address);
    const bytes = await answer.arrayBuffer();
    const digest = await crypto.subtle.digest("SHA-256", bytes);
    return {
      status: answer.status,
      headers: [...answer.headers],
      length: bytes.byteLength,
      sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join(""),
      text: answer.ok ? "" : new TextDecoder().decode(bytes),
      url: answer.url,
      type: answer.type,
    };
  }
  const out = {};
  for (const path of ["frame/overlay-0", "frame/overlay-9", "pin/none"]) {
    out[path] = {
      shared: await describe("gln://localhost/" + path),
      scheme: await describe("gln://localhost/" + path + "?scheme"),
    };
  }
  return out;
})()"""


class _Recording:
    """The inspector's socket, keeping every event the page sends on the way."""

    def __init__(self, socket, events: list[dict]):
        self._socket = socket
        self._events = events

    def recv(self):
        message = self._socket.recv()
        outer = json.loads(message)
        if outer.get("method") == "Target.dispatchMessageFromTarget":
            inner = json.loads(outer["params"]["message"])
            if "method" in inner:
                self._events.append(inner)
        return message

    def __getattr__(self, name):
        return getattr(self._socket, name)


def requested(events: list[dict]) -> list[str]:
    """The gln addresses of the page's network requests among the inspector's events. The page's
    own commands (ipc addresses) may still be on their way: the overlay is shown on time whether or
    not its page has started."""
    return [e["params"]["request"]["url"] for e in events
            if e["method"] == "Network.requestWillBeSent" and e["params"]["request"]["url"].startswith("gln:")]


def test_the_overlay_frame_comes_through_shared_memory_with_the_schemes_answer(desktop, launch, session_bus):
    # The screen as the capture will see it, before the overlay covers it.
    screen = subprocess.run(["import", "-window", "root", "-depth", "8", "rgba:-"], env=desktop.env(),
                            capture_output=True, check=True).stdout
    glintra = started(launch)
    second_launch(launch, session_bus, glintra.program, "--capture")
    wait_count(glintra.program, OVERLAY_SHOWN, 1)
    # The page's own fetch of its frame is over before the test's fetches are recorded.
    glintra.program.wait_for_stdout(PAGE_READY)
    assert count(glintra.program, CAPTURED) == 1
    page = glintra.inspector.wait_for_page(lambda t: t.url.endswith("/index.html"), what="the overlay page")
    try:
        dt.wait_until(lambda: page.evaluate("window.__SHELL__ && window.__SHELL__.label") == "overlay-0", 15,
                      "the overlay page")
        events: list[dict] = []
        page._socket = _Recording(page._socket, events)
        page._call("Network.enable", {}, 15)
        answers = page.evaluate(DESCRIBE, timeout=60)
    finally:
        page.close()

    frame = answers["frame/overlay-0"]
    # Only the queried addresses were requested from the scheme.
    assert sorted(requested(events)) == sorted(f"gln://localhost/{path}?scheme" for path in answers)
    assert frame["shared"]["status"] == 200
    assert frame["shared"]["length"] == desktop.width * desktop.height * 4
    for path, seen in answers.items():
        assert {**seen["shared"], "url": None} == {**seen["scheme"], "url": None}, path
        assert seen["shared"]["url"] == f"gln://localhost/{path}"
    assert (answers["frame/overlay-9"]["shared"]["status"], answers["frame/overlay-9"]["shared"]["text"]) == (
        404, "no frame")
    assert (answers["pin/none"]["shared"]["status"], answers["pin/none"]["shared"]["text"]) == (404, "no pin")
    # The frame holds the screen's pixels (alpha is always opaque).
    assert len(screen) == frame["shared"]["length"]
    opaque = bytearray(screen)
    opaque[3::4] = b"\xff" * (len(opaque) // 4)
    assert frame["shared"]["sha256"] == hashlib.sha256(bytes(opaque)).hexdigest()
