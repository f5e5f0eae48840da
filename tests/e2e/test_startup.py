"""Starting Glintra by hand: the start record, one instance per session, and start-ups that go wrong."""

from __future__ import annotations

import contextlib
import os
import re
import signal
import socket
import subprocess
import time
import xml.etree.ElementTree as ElementTree
from collections.abc import Iterator
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest
from gi.repository import GLib

import capture_helpers as ch
import desktop as dt
from desktop import make_home
from save_helpers import read_only_folder

LINE = re.compile(r"\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(?:ERROR|WARN|INFO)\]\[[^\]\n]+\] .*")
FAILED_START = re.compile(r"^Failed to start Glintra: (?P<text>.+)$", re.M)
# Far from UTC, and not on a whole hour, so that a local timestamp can't pass for UTC.
FAR_TIME_ZONE = "GLT-5:45"

# Preloaded into the program: refuses the first thread asked for with a stack of 8 MiB of its own,
# which is the one its configuration is built on, as a system short of threads or memory would.
REFUSE_CONFIGURATION_THREAD = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static int refused = 0;
    size_t stack = 0;
    Dl_info where;
    /* The program's own thread of 8 MiB, not one of GLib's (the launcher's bus connection). */
    if (!refused && attr && pthread_attr_getstacksize(attr, &stack) == 0 && stack == 8u << 20 &&
        dladdr((void*)start, &where) && where.dli_fname && strstr(where.dli_fname, "libglintra-program")) {
        refused = 1;
        return EAGAIN;
    }
    return ((create_fn)dlsym(RTLD_NEXT, "pthread_create"))(thread, attr, start, arg);
}
"""


def start_and_wait(launch, *args, **options) -> tuple[dt.Program, re.Match]:
    program = launch(*args, **options)
    return program, program.wait_for_stdout(ch.START)


def owner_is(bus: dt.SessionBus, pid: int) -> bool:
    return bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == pid


def test_start_writes_the_start_record_in_utc_to_stdout_and_the_log_file(launch, home):
    before = datetime.now(timezone.utc).replace(microsecond=0)
    program, on_stdout = start_and_wait(launch, env={"TZ": FAR_TIME_ZONE})
    after = datetime.now(timezone.utc)

    assert on_stdout["session"] == "x11"
    stamp = datetime.strptime(f"{on_stdout['date']} {on_stdout['time']}", "%Y-%m-%d %H:%M:%S")
    stamp = stamp.replace(tzinfo=timezone.utc)
    assert before - timedelta(seconds=1) <= stamp <= after + timedelta(seconds=1)

    in_file = dt.wait_for_file_match(home.log_file, ch.START, timeout=10)
    assert in_file.group(0) == on_stdout.group(0)
    content = home.log_file.read_text()
    assert len(ch.START.findall(content)) == 1
    assert len(ch.START.findall(program.stdout)) == 1
    # Every record of the file has the same shape as the start record, one per line.
    assert content.endswith("\n")
    assert [line for line in content.splitlines() if not LINE.fullmatch(line)] == []


@pytest.mark.parametrize(
    ("session_env", "unset", "logged"),
    [
        pytest.param({"XDG_SESSION_TYPE": "x11"}, (), "x11", id="x11"),
        pytest.param({"XDG_SESSION_TYPE": "wayland"}, (), "wayland", id="wayland"),
        pytest.param({}, ("XDG_SESSION_TYPE",), "n/a", id="unset"),
        pytest.param({"XDG_SESSION_TYPE": b"x\xff11"}, (), "n/a", id="not-utf8"),
    ],
)
def test_start_record_names_the_session_type(launch, session_env, unset, logged):
    _, record = start_and_wait(launch, env=session_env, unset=unset)
    assert record["session"] == logged


@pytest.mark.parametrize("data_home_set", [True, False], ids=["XDG_DATA_HOME", "no-XDG_DATA_HOME"])
def test_log_file_lies_in_the_data_folder(launch, home, data_home_set):
    default_log = home.root / ".local/share" / dt.IDENTIFIER / "logs" / "Glintra.log"
    if data_home_set:
        data_home = home.root / "elsewhere"
        expected, absent = data_home / dt.IDENTIFIER / "logs" / "Glintra.log", default_log
        start_and_wait(launch, env={"XDG_DATA_HOME": str(data_home)})
    else:
        expected, absent = default_log, None
        start_and_wait(launch, unset=("XDG_DATA_HOME",))
    dt.wait_for_file_match(expected, ch.START, timeout=10)
    if absent is not None:
        assert not absent.exists()


def earlier_log(size: int) -> bytes:
    """A log of exactly size bytes (at least 100), in the program's own line format."""
    head = b"[2025-03-01][09:41:07][INFO][glintra_lib] earlier run "
    line = head + b"." * 40 + b"\n"
    content = line * max(0, (size - 100) // len(line))
    content += head + b"." * (size - len(content) - len(head) - 1) + b"\n"
    return content


@pytest.mark.parametrize(("size", "kept"), [(110, True), (40000, False)], ids=["short-kept", "full-begun-anew"])
def test_log_from_an_earlier_run_is_continued_until_full(launch, home, size, kept):
    home.log_dir.mkdir(parents=True)
    earlier = earlier_log(size)
    home.log_file.write_bytes(earlier)

    start_and_wait(launch)
    dt.wait_for_file_match(home.log_file, ch.START, timeout=10)
    content = home.log_file.read_bytes()
    if kept:
        assert content.startswith(earlier)
    else:
        assert b"earlier run" not in content
        assert ch.START.match(content.decode())  # the new file begins with the start record


def test_stays_alive_in_the_tray_with_no_window(launch, desktop):
    program, _ = start_and_wait(launch)
    time.sleep(1.5)
    assert program.running(), program.stderr
    assert desktop.visible_windows(program.pids()) == []


WARMED_UP = ch.record("INFO", "glintra_lib", re.escape("starting the web process ahead of the first capture"))

# A Mesa driver (the software one here, a GPU's elsewhere) and the LLVM it brings.
GL_DRIVER = re.compile(r"/dri/\w+_dri\.so|/libLLVM[-.\w]*\.so|/lib(?:GLX|EGL)_mesa\.so", re.M)


def gl_drivers(pid: int) -> list[str]:
    return sorted(set(GL_DRIVER.findall(Path(f"/proc/{pid}/maps").read_text())))


def egl_drivers_variable(pid: int) -> list[bytes]:
    environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return [entry for entry in environment if entry.startswith(b"__EGL_VENDOR_LIBRARY_FILENAMES=")]


PAGES_DROPPED = ch.record("INFO", "shell", r"idle: \d+ MiB of code pages unmapped")
# The memory files of a capture's pixels: the frame's, which the page reads and the display server
# writes where it can, and the server's own where the frame is a conversion of it.
CAPTURE_MEMORY = re.compile(r" /memfd:glintra-(?:capture|pixels) ")
WEBKIT_CODE = re.compile(r" r-xp .*/libwebkit2gtk-[\d.]+\.so")
# The memory the toolkit shares with the X server to carry pictures to it: one segment, which keeps
# every page it ever used.
SHARED_WITH_SERVER = re.compile(r" /SYSV")


def mappings(pid: int) -> Iterator[tuple[str, int]]:
    """Each mapping of the process: its header line in /proc/<pid>/smaps and its resident KiB."""
    header = None
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        if not line.split(" ", 1)[0].endswith(":"):
            header = line
        elif header is not None and line.startswith("Rss:"):
            yield header, int(line.split()[1])


def resident_kib(pid: int, mapping: re.Pattern[str]) -> int:
    """Resident KiB of the process's mappings whose line in /proc/<pid>/smaps matches `mapping`."""
    return sum(rss for header, rss in mappings(pid) if mapping.search(header))


def screenfuls_held(pid: int, width: int, height: int) -> int:
    """Screenfuls of 4-byte pixels the process holds in anonymous mappings of their own, each mostly
    resident: the C library maps a block that large on its own, and the kernel may merge neighbours."""
    screen_kib = width * height * 4 // 1024
    held = 0
    for header, rss in mappings(pid):
        fields = header.split()
        if len(fields) != 5 or fields[1] != "rw-p":
            continue
        start, end = (int(bound, 16) for bound in fields[0].split("-"))
        size_kib = (end - start) // 1024
        count = round(size_kib / screen_kib)
        if 1 <= count <= 4 and abs(size_kib - count * screen_kib) < 64 * count:
            held += min(count, round(rss / screen_kib))
    return held


MESA_EGL = "/usr/share/glvnd/egl_vendor.d/50_mesa.json"


@pytest.mark.parametrize("drivers", [None, MESA_EGL], ids=["default", "named_by_the_user"])
def test_only_the_web_process_maps_a_gl_driver_while_composited_rendering_is_off(
    launch, session_bus, drivers: str | None
):
    """Nothing in the program draws with GL, yet GDK would probe GLX at start-up and WebKit open an
    EGL display as it starts a web process; the driver either loads would stay in the program. The
    web process loads its own and paints the overlay. Drivers the user named are theirs, for both."""
    program, _ = start_and_wait(
        launch,
        env={"__EGL_VENDOR_LIBRARY_FILENAMES": drivers} if drivers else {},
        unset=("SHELL_HARDWARE_ACCELERATION",),
    )
    ch.wait_started_up(program)
    # Logged before the web process is asked for: while it is not out, the maps were read before it.
    at_start_up = gl_drivers(program.pid)
    assert not WARMED_UP.search(program.stdout), "the warm-up began before the maps were read"
    assert at_start_up == []

    program.wait_for_stdout(WARMED_UP, timeout=20)
    [web] = dt.wait_until(lambda: dt.web_processes(program.pid), 20, "the web process")
    ch.second_launch(launch, session_bus, program, "--capture")
    program.wait_for_stdout(ch.OVERLAY_SHOWN, timeout=20)
    assert gl_drivers(web) != []
    assert (gl_drivers(program.pid) != []) == bool(drivers)
    expected = [f"__EGL_VENDOR_LIBRARY_FILENAMES={drivers}".encode()] if drivers else []
    assert egl_drivers_variable(web) == expected


class TestWarmStart:
    """The web process the overlays use is started a moment after start-up, so that the first capture
    finds it running; a capture asked for during start-up starts it itself, at once."""

    def test_the_web_process_starts_after_start_up_and_the_first_capture_uses_it(self, launch, session_bus):
        program, _ = start_and_wait(launch)
        program.wait_for_stdout(WARMED_UP, timeout=20)
        [web] = dt.wait_until(lambda: dt.web_processes(program.pid), 20, "the web process")
        assert ch.count(program, ch.CAPTURED) == 0

        ch.second_launch(launch, session_bus, program, "--capture")
        program.wait_for_stdout(ch.OVERLAY_SHOWN, timeout=20)
        assert dt.web_processes(program.pid) == [web], "the first capture started a web process of its own"

    def test_a_capture_asked_for_at_start_up_does_not_wait_for_the_warm_up(self, launch):
        program, _ = start_and_wait(launch, "--capture")
        program.wait_for_stdout(ch.OVERLAY_SHOWN, timeout=20)
        time.sleep(2.0)  # past the moment the warm-up comes
        # The capture started the web process when it began; the warm-up found it and left it be.
        assert not WARMED_UP.search(program.stdout), program.stdout
        assert len(dt.web_processes(program.pid)) == 1

    def test_webkits_processes_go_when_the_linger_ends_and_the_next_capture_starts_them_again(
        self, launch, desktop, session_bus
    ):
        """Ten minutes after the last capture (here 3 s) the web process goes, and WebKit's network
        process with it, so that the idle program holds no helper; the next capture starts them again."""
        program, _ = start_and_wait(launch, env={"GLINTRA_TEST_WEB_PROCESS_LINGER_MS": "3000"})
        program.wait_for_stdout(WARMED_UP, timeout=20)
        ch.second_launch(launch, session_bus, program, "--capture")
        program.wait_for_stdout(ch.OVERLAY_SHOWN, timeout=20)
        desktop.key("Escape")
        dt.wait_until(lambda: dt.process_tree(program.pid) == [program.pid], 30, "WebKit's processes to end")
        # WebKit's code, which ran in the program too, no longer holds pages of it.
        program.wait_for_stdout(PAGES_DROPPED, timeout=20)
        assert resident_kib(program.pid, WEBKIT_CODE) < 1024

        ch.second_launch(launch, session_bus, program, "--capture")
        # Its page has drawn the frame: the overlay alone may be shown before that, by the fallback,
        # while a busy machine still starts the web process.
        ch.wait_count(program, ch.PAGE_READY, 2)
        assert len(dt.web_processes(program.pid)) == 1
        assert resident_kib(program.pid, WEBKIT_CODE) > 1024

    def test_while_the_next_overlay_waits_webkits_code_pages_go_and_the_capture_runs_them_again(
        self, launch, desktop, session_bus
    ):
        """Once the next capture's overlay has loaded and waits, the program and the web process unmap the
        code pages they ran to load it (most of what they hold while warm); a capture then runs that
        code again from the page cache, and once its overlay closes the pages go again."""
        program, _ = start_and_wait(launch)
        program.wait_for_stdout(ch.CODE_PAGES_GIVEN_BACK, timeout=30)
        [web] = dt.web_processes(program.pid)
        assert resident_kib(web, WEBKIT_CODE) < 8 * 1024
        assert resident_kib(program.pid, WEBKIT_CODE) < 4 * 1024

        ch.second_launch(launch, session_bus, program, "--capture")
        program.wait_for_stdout(ch.page_ready("overlay-0"), timeout=20)
        assert dt.web_processes(program.pid) == [web]
        assert resident_kib(web, WEBKIT_CODE) > 8 * 1024
        desktop.key("Escape")
        ch.wait_count(program, ch.CODE_PAGES_GIVEN_BACK, 2, timeout=30)
        assert resident_kib(web, WEBKIT_CODE) < 8 * 1024

    def test_a_closed_overlays_screenfuls_leave_the_web_process_as_it_closes(self, launch, desktop, session_bus):
        """A closed overlay's page stays in the web process until the engine collects it, which can be
        several captures later; the screenfuls it drew the frame into (the frame and its copy under the
        selection) go as it closes, not then."""
        program, _ = start_and_wait(launch)
        program.wait_for_stdout(ch.CODE_PAGES_GIVEN_BACK, timeout=30)
        [web] = dt.web_processes(program.pid)
        assert screenfuls_held(web, desktop.width, desktop.height) == 0

        ch.second_launch(launch, session_bus, program, "--capture")
        program.wait_for_stdout(ch.OVERLAY_SHOWN, timeout=20)
        dt.wait_until(
            lambda: screenfuls_held(web, desktop.width, desktop.height) >= 2, 10, "the frame and its copy drawn"
        )
        closed = len(program.stdout)
        desktop.key("Escape")
        # Settled once the next capture's overlay has loaded and waits.
        dt.wait_until(lambda: ch.CODE_PAGES_GIVEN_BACK.search(program.stdout, closed), 20, "the code pages given back")
        assert dt.web_processes(program.pid) == [web]
        assert screenfuls_held(web, desktop.width, desktop.height) == 0

    def test_the_frozen_frame_keeps_no_screenful_of_its_own_and_the_paints_reuse_one(
        self, launch, desktop, session_bus
    ):
        """The X server draws the frozen frame in the overlay window from the frame's own memory, and
        the page's paints reuse one screenful of the memory the program shares with the server: after
        three captures that memory holds one screenful, and the web process and the memory of the
        capture's pixels stay for the next capture."""
        program, _ = start_and_wait(launch)
        program.wait_for_stdout(WARMED_UP, timeout=20)
        for count in (1, 2, 3):
            ch.second_launch(launch, session_bus, program, "--capture")
            ch.wait_count(program, ch.OVERLAY_SHOWN, count)
            closed = len(program.stdout)
            desktop.key("Escape")
            # Settled once the next capture's overlay has loaded and waits.
            dt.wait_until(lambda: ch.CODE_PAGES_GIVEN_BACK.search(program.stdout, closed), 20, "the code pages given back")
        screenful_kib = desktop.width * desktop.height * 4 // 1024
        shared = resident_kib(program.pid, SHARED_WITH_SERVER)
        assert screenful_kib // 2 < shared < screenful_kib * 5 // 4, f"{shared} KiB for screenfuls of {screenful_kib}"
        assert resident_kib(program.pid, CAPTURE_MEMORY) > 0
        assert len(dt.web_processes(program.pid)) == 1


class TestSecondStart:
    def test_second_start_exits_at_once_and_leaves_the_first_running(self, launch, home, session_bus):
        first, _ = start_and_wait(launch)
        dt.wait_for_file_match(home.log_file, ch.START, timeout=10)
        dt.wait_until(lambda: owner_is(session_bus, first.pid), 10, "the first instance to own its bus name")
        log_before = home.log_file.read_bytes()

        began = time.monotonic()
        second = launch()
        assert second.wait_exit(timeout=10) == 0
        assert time.monotonic() - began < 5
        assert not ch.START.search(second.stdout)
        assert not FAILED_START.search(second.stderr)

        log_after = home.log_file.read_bytes()
        # The first instance may log its own reaction; the second process writes nothing.
        assert log_after.startswith(log_before)
        assert b"Glintra starting" not in log_after[len(log_before) :]
        assert first.running()
        assert owner_is(session_bus, first.pid)

    def test_second_start_ends_before_it_opens_a_log(self, launch, session_bus, tmp_path):
        first, _ = start_and_wait(launch)
        dt.wait_until(lambda: owner_is(session_bus, first.pid), 10, "the first instance to own its bus name")
        # Same session bus, other home: anything the second process logged would land here.
        other = make_home(tmp_path / "other-home")
        second = launch(env=other.env())
        assert second.wait_exit(timeout=10) == 0
        assert not other.log_dir.exists()
        assert not other.app_data.exists() or list(other.app_data.iterdir()) == []

    def test_running_instance_answers_execute_callback(self, launch, home, desktop, session_bus):
        first, _ = start_and_wait(launch)
        dt.wait_until(lambda: owner_is(session_bus, first.pid), 10, "the first instance to own its bus name")

        xml = session_bus.call(
            dt.SINGLE_INSTANCE_NAME,
            dt.SINGLE_INSTANCE_PATH,
            "org.freedesktop.DBus.Introspectable",
            "Introspect",
            None,
            "(s)",
        ).unpack()[0]
        interface = ElementTree.fromstring(xml).find(f"interface[@name='{dt.SINGLE_INSTANCE_INTERFACE}']")
        assert interface is not None, xml
        method = interface.find("method[@name='ExecuteCallback']")
        assert method is not None, xml
        assert [(a.get("type"), a.get("direction", "in")) for a in method.findall("arg")] == [
            ("as", "in"),
            ("s", "in"),
        ]

        reply = session_bus.call(
            dt.SINGLE_INSTANCE_NAME,
            dt.SINGLE_INSTANCE_PATH,
            dt.SINGLE_INSTANCE_INTERFACE,
            "ExecuteCallback",
            GLib.Variant("(ass)", ([str(dt.binary())], str(home.root))),
        )
        assert reply.get_type_string() == "()"
        # The call reaches the program: with no --capture among the arguments, settings open.
        shown = dt.wait_until(lambda: desktop.visible_windows(first.pids()), 20, "the settings window")
        assert [desktop.window_title(window) for window in shown] == ["Glintra Settings"]
        assert first.running()

    def test_second_start_opens_the_settings_window_once_centred(self, launch, home, desktop, session_bus):
        first, _ = start_and_wait(launch)
        dt.wait_until(lambda: owner_is(session_bus, first.pid), 10, "the first instance to own its bus name")
        for _ in range(2):  # the second time brings the open window forward instead
            assert launch().wait_exit(timeout=10) == 0
            shown = dt.wait_until(lambda: desktop.visible_windows(first.pids()), 20, "the settings window")
        time.sleep(2.0)  # a second window would be mapped by now
        shown = desktop.visible_windows(first.pids())
        assert len(shown) == 1
        assert "[ERROR]" not in home.log_file.read_text()
        assert desktop.window_title(shown[0]) == "Glintra Settings"
        x, y, width, height = desktop.window_geometry(shown[0])
        assert (width, height) == (620, 680)
        # Centred up to the window manager's frame around it.
        assert abs(x + width / 2 - desktop.width / 2) <= 25
        assert abs(y + height / 2 - desktop.height / 2) <= 25


class TestSilentBus:
    """A session bus that takes the connection and then says nothing (a dbus-daemon that is stopped),
    or a running instance that is stopped: a launch says what did not answer and ends, failed."""

    @staticmethod
    def silent_listener(stack: contextlib.ExitStack, family: int, where) -> socket.socket:
        listener = stack.enter_context(socket.socket(family, socket.SOCK_STREAM))
        listener.bind(where)
        listener.listen(64)  # connections wait in its queue, and nothing ever reads them
        return listener

    @pytest.mark.parametrize(
        ("transport", "args", "silent"),
        [
            pytest.param("unix", ("--capture",), "the session bus", id="capture-launch"),
            pytest.param("unix", (), "the session bus", id="first-start"),
            # A bus the launcher leaves to the program, which connects with GIO.
            pytest.param("tcp", (), "single instance: the session bus", id="first-start-over-tcp"),
        ],
    )
    def test_a_bus_that_never_answers_fails_the_launch_in_seconds(self, launch, tmp_path, transport, args, silent):
        with contextlib.ExitStack() as stack:
            if transport == "unix":
                path = tmp_path / "bus"
                self.silent_listener(stack, socket.AF_UNIX, str(path))
                address = f"unix:path={path}"
            else:
                port = self.silent_listener(stack, socket.AF_INET, ("127.0.0.1", 0)).getsockname()[1]
                address = f"tcp:host=127.0.0.1,port={port}"
            program = launch(*args, env={"DBUS_SESSION_BUS_ADDRESS": address})
            assert program.wait_exit(timeout=30) == 1, program.stderr
        failure = FAILED_START.search(program.stderr)
        assert failure, program.stderr
        assert failure["text"] == f"{silent} did not answer within 5 s"
        assert not ch.START.search(program.stdout)

    def test_a_running_instance_that_never_answers_fails_the_launch_in_seconds(self, launch, session_bus):
        first, _ = start_and_wait(launch)
        dt.wait_until(lambda: owner_is(session_bus, first.pid), 10, "the first instance to own its bus name")
        os.kill(first.pid, signal.SIGSTOP)
        try:
            second = launch("--capture")
            assert second.wait_exit(timeout=30) == 1, second.stderr
        finally:
            os.kill(first.pid, signal.SIGCONT)
        failure = FAILED_START.search(second.stderr)
        assert failure, second.stderr
        assert failure["text"] == "the running instance did not answer within 5 s"
        assert first.running()


class TestBadInput:
    @pytest.mark.parametrize("blocker", ["logs-is-a-file", "log-file-is-a-folder", "read-only-data-folder"])
    def test_unusable_log_location_fails_the_start_with_status_1(self, launch, home, mounts, blocker):
        home.app_data.mkdir(parents=True)
        if blocker == "logs-is-a-file":
            home.log_dir.write_text("not a folder\n")
        elif blocker == "log-file-is-a-folder":
            home.log_file.mkdir(parents=True)
        else:
            read_only_folder(home.app_data, mounts)

        program = launch()
        assert program.wait_exit(timeout=15) == 1
        failure = FAILED_START.search(program.stderr)
        assert failure, program.stderr
        assert failure["text"].strip()
        # The failure is no log record: nothing of it reaches standard output.
        assert "Failed to start" not in program.stdout
        assert not ch.START.search(program.stdout)

    def test_configuration_thread_that_cannot_start_fails_the_start_with_a_nonzero_status(self, launch, tmp_path):
        source = tmp_path / "refuse.c"
        source.write_text(REFUSE_CONFIGURATION_THREAD)
        library = tmp_path / "refuse.so"
        subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source), "-ldl"], check=True)

        program = launch(env={"LD_PRELOAD": str(library)})
        assert program.wait_exit(timeout=15) == 1, program.stderr
        failure = FAILED_START.search(program.stderr)
        assert failure, program.stderr
        assert failure["text"] == "the configuration could not be built"
        assert not ch.START.search(program.stdout)

    @pytest.mark.parametrize(
        "content",
        [b'{"settings": {"format": "png"', b"", b"\xff\xfe\x00\x01 not json at all", b"{}{}"],
        ids=["truncated", "empty", "binary", "two-documents"],
    )
    def test_settings_file_that_is_not_json_does_not_stop_the_start(self, launch, home, content):
        home.app_data.mkdir(parents=True)
        home.settings_file.write_bytes(content)

        program, _ = start_and_wait(launch)
        time.sleep(1.0)
        assert program.running(), program.stderr
        assert home.settings_file.read_bytes() == content


def test_run_script_without_a_display_suggests_a_key_that_captures(home):
    """`make run` on a machine without a display starts a virtual desktop of its own and tells how to
    drive it: the key it suggests starts a capture there (openbox keeps Print for itself)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(home.env(), LANG="C.UTF-8", GLINTRA_BINARY=str(dt.binary()))
    run = dt.Program([str(dt.REPO / "scripts" / "run-glintra"), "--size", "1280x800"], env, cwd=home.root)
    try:
        suggested = dt.wait_until(lambda: re.search(r"^ +(DISPLAY=:\d+ xdotool key \S+)$", run.stderr, re.M), 30,
                                  "the suggested key")[1]
        run.wait_for_stdout(ch.START)

        # The program runs below the script's desktop; its hotkeys are registered once its start-up
        # is over, which its main loop waiting twice a little apart shows.
        def program_pid() -> int | None:
            for pid in dt.process_tree(run.pid):
                try:
                    if Path(f"/proc/{pid}/comm").read_text().strip() == "glintra":
                        return pid
                except OSError:
                    pass
            return None

        ch.wait_main_loop_idle(dt.wait_until(program_pid, 10, "the program's process"))
        subprocess.run(["sh", "-c", suggested], env=env, check=True, timeout=20)
        run.wait_for_stdout(ch.OVERLAY_SHOWN, timeout=20)
    finally:
        run.stop()
