"""The program's own pages, reached from a test through WebKit's remote inspector.

WebKitGTK serves its inspector over HTTP and WebSocket when WEBKIT_INSPECTOR_HTTP_SERVER names an
address in the environment of the program; nothing in the program itself changes. A test uses it
to read what a real page shows and to make that page call the native side, exactly as the page's
own script would.
"""

from __future__ import annotations

import html
import itertools
import json
import re
import socket
import urllib.error
import urllib.request
from dataclasses import dataclass
from typing import Any, Callable

import websocket

from desktop import wait_until


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def inspector_env(port: int) -> dict[str, str]:
    """The environment entry that makes the program serve its pages' inspector on port."""
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}


@dataclass(frozen=True)
class Target:
    url: str
    socket_path: str


_ROW = re.compile(r"<tr>(.*?)</tr>", re.S)
_URL = re.compile(r'class="targeturl">(.*?)</div>', re.S)
_SOCKET = re.compile(r"(/socket/\d+/\d+/WebPage)")


class PageError(AssertionError):
    """A script that threw in the page; the message is the page's description of the error."""


class Page:
    """One inspected web view; evaluate() runs script in its page and gives back the JSON value."""

    def __init__(self, address: str, target: Target, timeout: float):
        self.target = target
        self._socket = websocket.create_connection(f"ws://{address}{target.socket_path}", timeout=timeout)
        self._ids = itertools.count(1)
        # A page target speaks through the inspector's target multiplexing: it announces itself first.
        first = self._socket.recv()
        if not first:  # the inspector closed the socket: the page went before it announced itself
            self._socket.close()
            raise websocket.WebSocketConnectionClosedException(f"the page {target.socket_path} closed")
        created = json.loads(first)
        if created.get("method") != "Target.targetCreated":
            raise AssertionError(f"unexpected first inspector message: {created}")
        self._target_id = created["params"]["targetInfo"]["targetId"]

    def close(self) -> None:
        self._socket.close()

    def _call(self, method: str, params: dict, timeout: float) -> dict:
        inner_id = next(self._ids)
        inner = json.dumps({"id": inner_id, "method": method, "params": params})
        self._socket.settimeout(timeout)
        self._socket.send(
            json.dumps(
                {
                    "id": next(self._ids),
                    "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self._target_id, "message": inner},
                }
            )
        )
        while True:
            raw = self._socket.recv()
            if not raw:
                # The inspector ends the connection of a page that closed while it was asked.
                raise websocket.WebSocketConnectionClosedException(f"the page closed during {method}")
            message = json.loads(raw)
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue  # the acknowledgement of the outer call, or an event nobody asked for
            answer = json.loads(message["params"]["message"])
            if answer.get("id") != inner_id:
                continue
            if "error" in answer:
                raise AssertionError(f"{method} failed: {answer['error']}")
            return answer["result"]

    def evaluate(self, expression: str, timeout: float = 15.0) -> Any:
        """Runs expression (which may give a promise) in the page and gives its awaited value as
        JSON; a script that throws, or a promise that rejects, raises PageError."""
        wrapped = f"(async () => JSON.stringify({{ value: await ({expression}) }}))()"
        started = self._call("Runtime.evaluate", {"expression": wrapped}, timeout)
        if started.get("wasThrown"):
            raise PageError(started["result"].get("description", str(started)))
        done = self._call(
            "Runtime.awaitPromise",
            {"promiseObjectId": started["result"]["objectId"], "returnByValue": True},
            timeout,
        )
        if done.get("wasThrown"):
            raise PageError(done["result"].get("description", str(done["result"].get("value"))))
        return json.loads(done["result"]["value"]).get("value")


class Inspector:
    """The inspector server of one running program."""

    def __init__(self, port: int):
        self.address = f"127.0.0.1:{port}"

    def targets(self) -> list[Target]:
        """The web views open now; empty while the server is not up yet."""
        try:
            with urllib.request.urlopen(f"http://{self.address}/", timeout=5) as answer:
                listing = answer.read().decode()
        except (urllib.error.URLError, ConnectionError, socket.timeout):
            return []
        found = []
        for row in _ROW.findall(listing):
            url, path = _URL.search(row), _SOCKET.search(row)
            if url and path:
                found.append(Target(html.unescape(url.group(1)).strip(), path.group(1)))
        return found

    def wait_for_page(self, wanted: Callable[[Target], bool], timeout: float = 20.0, what: str = "a page") -> Page:
        target = wait_until(lambda: next((t for t in self.targets() if wanted(t)), None), timeout, what)
        return Page(self.address, target, timeout)
