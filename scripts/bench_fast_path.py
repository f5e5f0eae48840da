"""Figures of the frame's way to the overlay page, run by scripts/bench (see its figures(scratch)).

frame_fetch_fast_<W>x<H>_ms    the overlay page's plain fetch of its frame ("gln://localhost/frame/overlay-0"),
                               answered through shared memory by the shell's helper in the web process,
                               until the pixels are in a canvas (the way loadRawImage draws them)
frame_fetch_scheme_<W>x<H>_ms  the same through the gln scheme itself: the address with a query, which
                               the shared way leaves to the scheme (the scheme ignores the query), so
                               both are measured in the same page of the same run

Each figure is the median of RUNS fetches, the two ways taking turns, on one monitor of each size.
"""

from __future__ import annotations

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import desktop as dt  # noqa: E402
from capture_helpers import START  # noqa: E402
from page_devtools import Inspector, free_port, inspector_env  # noqa: E402

RUNS = 5
SIZES = ((1920, 1080), (3840, 2160))

# Both ways, taking turns so that a busy moment of the machine does not fall on one of them only.
TIMING = """(async () => {
  const info = await window.__SHELL__.invoke("get_frame_info", {});
  const address = "gln://localhost/" + info.imageUrl;
  async function draw(url) {
    const t = performance.now();
    const response = await fetch(url);
    if (!response.ok) throw new Error(url + ": " + response.status);
    const bytes = new Uint8ClampedArray(await response.arrayBuffer());
    const canvas = document.createElement("canvas");
    canvas.width = info.imageW;
    canvas.height = info.imageH;
    canvas.getContext("2d").putImageData(new ImageData(bytes, info.imageW, info.imageH), 0, 0);
    return performance.now() - t;
  }
  const fast = [], scheme = [];
  for (let i = 0; i < %d; i++) {
    fast.push(await draw(address));
    scheme.push(await draw(address + "?scheme"));
  }
  const median = (spans) => spans.sort((a, b) => a - b)[spans.length >> 1];
  return { fast: median(fast), scheme: median(scheme) };
})()""" % RUNS


def one_size(scratch: Path, width: int, height: int) -> dict[str, float]:
    desktop = dt.start_desktop(width=width, height=height)
    home = dt.make_home(scratch / f"{width}x{height}")
    bus = dt.start_session_bus()
    port = free_port()
    env = desktop.env()
    env.update(home.env(), DBUS_SESSION_BUS_ADDRESS=bus.address, XDG_SESSION_TYPE="x11")
    program = dt.Program([str(dt.binary())], {**env, **inspector_env(port)}, cwd=home.root)
    second = None
    try:
        program.wait_for_stdout(START, timeout=60)
        dt.wait_until(lambda: bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == program.pid, 15, "the instance")
        second = dt.Program([str(dt.binary()), "--capture"], env, cwd=home.root)
        page = Inspector(port).wait_for_page(lambda t: t.url.endswith("/index.html"), what="the overlay page")
        try:
            dt.wait_until(lambda: page.evaluate("window.__SHELL__ && window.__SHELL__.label") == "overlay-0", 15,
                          "the overlay page")
            return page.evaluate(TIMING, timeout=300)
        finally:
            page.close()
    finally:
        if second:
            second.stop()
        program.stop()
        bus.stop()
        desktop.stop()


def figures(scratch: Path) -> None:
    for width, height in SIZES:
        size = f"{width}x{height}"
        try:
            measured = one_size(scratch, width, height)
        except Exception as failure:  # a page that went away mid-run (websocket errors) as well
            why = f"{type(failure).__name__}: {str(failure).splitlines()[0] if str(failure) else ''}"
            for way in ("fast", "scheme"):
                print(f"frame_fetch_{way}_{size}_ms=n/a ms  # TODO: {why}")
            continue
        for way in ("fast", "scheme"):
            print(f"frame_fetch_{way}_{size}_ms={measured[way]:.1f} ms")


if __name__ == "__main__":
    import shutil
    import tempfile

    folder = Path(tempfile.mkdtemp(prefix="glintra-bench-fast-path-"))
    try:
        figures(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
