"""A pointer for a headless compositor, which has no input device of its own: a small Wayland client
that speaks the wire protocol itself and creates a virtual pointer on the compositor's seat (the
wlroots virtual-pointer protocol, offered by sway). The pointer lives as long as the connection."""

from __future__ import annotations

import socket
import struct
import time
from pathlib import Path

BTN_LEFT = 0x110

# Request opcodes, in the order the interfaces declare their requests.
_DISPLAY_SYNC, _DISPLAY_GET_REGISTRY = 0, 1
_REGISTRY_BIND = 0
_MANAGER_CREATE_VIRTUAL_POINTER = 0
_POINTER_MOTION_ABSOLUTE, _POINTER_BUTTON, _POINTER_FRAME, _POINTER_DESTROY = 1, 2, 4, 8
# Event opcodes.
_DISPLAY_ERROR = 0
_REGISTRY_GLOBAL = 0
_CALLBACK_DONE = 0

_MANAGER = "zwlr_virtual_pointer_manager_v1"


def _string(text: str) -> bytes:
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def _read_string(body: bytes, at: int) -> tuple[str, int]:
    (length,) = struct.unpack_from("=I", body, at)
    text = body[at + 4:at + 4 + length - 1].decode()
    return text, at + 4 + length + (-length % 4)


class VirtualPointer:
    def __init__(self, wayland_socket: Path, extent: tuple[int, int]) -> None:
        """extent: the compositor's layout size in logical pixels, which absolute positions span."""
        self._extent = extent
        self._next_id = 2  # 1 is the display
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.connect(str(wayland_socket))
        self._received = b""
        try:
            registry = self._new_id()
            self._send(1, _DISPLAY_GET_REGISTRY, struct.pack("=I", registry))
            globals_ = self._roundtrip(registry)
            if _MANAGER not in globals_:
                raise AssertionError(f"the compositor offers no {_MANAGER}")
            name, _ = globals_[_MANAGER]
            manager = self._new_id()
            self._send(registry, _REGISTRY_BIND, struct.pack("=I", name) + _string(_MANAGER) + struct.pack("=II", 1, manager))
            self._pointer = self._new_id()
            # No seat: the compositor puts the pointer on its default seat.
            self._send(manager, _MANAGER_CREATE_VIRTUAL_POINTER, struct.pack("=II", 0, self._pointer))
            self._roundtrip(registry)
        except BaseException:
            self._socket.close()
            raise

    def close(self) -> None:
        try:
            self._send(self._pointer, _POINTER_DESTROY, b"")
            self._roundtrip()
        finally:
            self._socket.close()

    # --- input

    def move_to(self, x: int, y: int) -> None:
        """Moves the pointer to a point of the compositor's logical layout."""
        width, height = self._extent
        self._send(self._pointer, _POINTER_MOTION_ABSOLUTE, struct.pack("=IIIII", self._time(), x, y, width, height))
        self._frame()

    def button(self, pressed: bool, button: int = BTN_LEFT) -> None:
        self._send(self._pointer, _POINTER_BUTTON, struct.pack("=III", self._time(), button, int(pressed)))
        self._frame()

    def drag(self, start: tuple[int, int], end: tuple[int, int], steps: int = 8) -> None:
        """Presses at start, moves in steps to end and releases there."""
        self.move_to(*start)
        self.button(True)
        for step in range(1, steps + 1):
            self.move_to(start[0] + (end[0] - start[0]) * step // steps, start[1] + (end[1] - start[1]) * step // steps)
            time.sleep(0.02)
        self.button(False)

    # --- the wire

    def _frame(self) -> None:
        self._send(self._pointer, _POINTER_FRAME, b"")
        self._roundtrip()

    @staticmethod
    def _time() -> int:
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def _new_id(self) -> int:
        self._next_id += 1
        return self._next_id - 1

    def _send(self, target: int, opcode: int, body: bytes) -> None:
        self._socket.sendall(struct.pack("=II", target, (8 + len(body)) << 16 | opcode) + body)

    def _roundtrip(self, registry: int | None = None) -> dict[str, tuple[int, int]]:
        """Waits until the compositor has handled every request sent so far; gives the globals the
        registry announced meanwhile, and fails on a protocol error."""
        callback = self._new_id()
        self._send(1, _DISPLAY_SYNC, struct.pack("=I", callback))
        globals_: dict[str, tuple[int, int]] = {}
        self._socket.settimeout(10)
        while True:
            while len(self._received) < 8:
                chunk = self._socket.recv(4096)
                if not chunk:
                    raise AssertionError("the compositor closed the connection")
                self._received += chunk
            sender, word = struct.unpack_from("=II", self._received)
            size, opcode = word >> 16, word & 0xFFFF
            while len(self._received) < size:
                self._received += self._socket.recv(4096)
            body, self._received = self._received[8:size], self._received[size:]
            if sender == 1 and opcode == _DISPLAY_ERROR:
                _, code = struct.unpack_from("=II", body)
                message, _ = _read_string(body, 8)
                raise AssertionError(f"Wayland protocol error {code}: {message}")
            if sender == registry and opcode == _REGISTRY_GLOBAL:
                (name,) = struct.unpack_from("=I", body)
                interface, at = _read_string(body, 4)
                globals_[interface] = (name, struct.unpack_from("=I", body, at)[0])
            if sender == callback and opcode == _CALLBACK_DONE:
                return globals_
