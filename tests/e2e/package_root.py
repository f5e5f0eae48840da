"""A bare Debian 12 system to install the Debian package into: a minbase root made once with
mmdebstrap and kept as a tarball under build/package-root/, and for each test a fresh copy of it.

Commands run in the copy through bubblewrap, whose mounts (proc, dev, the X server's sockets, the
test's home) live in a mount namespace of their own: they end with the command, so none is ever
left on this machine, and the copy is a plain folder that is deleted afterwards. The machine's
own packages are never touched. What needs root (making the root, unpacking it, installing into it,
deleting it) runs through sudo for a user other than root; the program itself runs as the user.
"""

from __future__ import annotations

import fcntl
import subprocess
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator, Mapping, Sequence

import desktop as dt

FOLDER = dt.REPO / "build" / "package-root"
# Debian 12 as a user has it: the release, its updates and its security updates (the package's
# Depends are found on this machine, which has them).
SUITE = "bookworm"
SOURCES = (
    "deb http://deb.debian.org/debian bookworm main",
    "deb http://deb.debian.org/debian bookworm-updates main",
    "deb http://deb.debian.org/debian-security bookworm-security main",
)
BASE = FOLDER / f"{SUITE}-minbase.tar"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# A file or folder of this machine seen inside the root: at the same path, or (source, path inside).
Bind = Path | tuple[Path, str]


def run_checked(argv: Sequence[str], what: str, timeout: float, **options) -> subprocess.CompletedProcess:
    done = subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout, **options)
    assert done.returncode == 0, f"{what} failed ({' '.join(argv)}):\n{done.stdout}\n{done.stderr}"
    return done


@contextmanager
def _locked(name: str) -> Iterator[None]:
    FOLDER.mkdir(parents=True, exist_ok=True)
    with open(FOLDER / name, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def base() -> Path:
    """The pristine root as a tarball, made on first use (a few minutes: it is downloaded); a
    tarball that is there is finished, as it only gets its name once it is."""
    with _locked("base.lock"):
        if not BASE.exists():
            partial = BASE.with_suffix(".tar.partial")
            if partial.exists():  # from a run that was killed
                remove(partial)
            started = time.monotonic()
            run_checked([*dt.as_root(), "mmdebstrap", "--variant=minbase", "--mode=root", "--format=tar", "--quiet",
                         # apt's lists stay, so that each copy's update only fetches what changed.
                         "--skip=cleanup/apt/lists", SUITE, str(partial), *SOURCES],
                        "making the bare Debian root", timeout=3600)
            partial.rename(BASE)
            print(f"made {BASE} in {time.monotonic() - started:.0f} s")
    return BASE


def _mounts_below(folder: Path) -> list[str]:
    inside = str(folder.resolve()) + "/"
    with open("/proc/self/mountinfo") as table:
        points = [line.split()[4] for line in table]
    return [point for point in points if (point + "/").startswith(inside)]


def remove(folder: Path) -> None:
    """Deletes a copy of the root; one with anything mounted below it is left alone and reported."""
    mounted = _mounts_below(folder)
    assert not mounted, f"{folder} still has mounts: {mounted}"
    run_checked([*dt.as_root(), "rm", "-rf", "--one-file-system", str(folder)], "removing the root's copy", 600)


class Root:
    """A fresh copy of the bare root in a folder of its own."""

    def __init__(self, folder: Path):
        self.folder = folder
        # Downloaded packages are kept beside the base for the next copy (apt checks each one).
        self.archives = FOLDER / "archives"

    def path(self, inside: str) -> Path:
        """A path of the root as seen from this machine."""
        return self.folder / inside.lstrip("/")

    def wrap(self, argv: Sequence[str], env: Mapping[str, str], binds: Sequence[Bind] = (),
             privileged: bool = False) -> list[str]:
        """The command line that runs argv inside the root with env as its whole environment: as
        root with every capability when privileged (to install; through sudo for another user),
        else as the user, who needs no privilege for it. binds are files or folders of this machine
        seen inside, at the same place or at the one given; the X server's sockets always are."""
        mounts = ["--bind", str(self.folder), "/", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/dev/shm",
                  "--ro-bind", "/sys", "/sys", "--bind", "/tmp/.X11-unix", "/tmp/.X11-unix"]
        if privileged:
            mounts += ["--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf"]
        for bind in binds:
            source, target = bind if isinstance(bind, tuple) else (bind, str(bind))
            mounts += ["--bind", str(source), target]
        variables = [f"{name}={value}" for name, value in {**env, "PATH": PATH}.items()]
        prefix = [*dt.as_root(), "bwrap", "--cap-add", "ALL"] if privileged else ["bwrap"]
        return [*prefix, *mounts, "--unshare-pid", "--die-with-parent", "--chdir", "/", "--",
                "env", "-i", *variables, *argv]

    def run(self, argv: Sequence[str], what: str, timeout: float = 900, binds: Sequence[Bind] = (),
            privileged: bool = True) -> str:
        env = {"DEBIAN_FRONTEND": "noninteractive", "HOME": "/root", "LANG": "C.UTF-8"}
        return run_checked(self.wrap(argv, env, binds, privileged), what, timeout).stdout

    def apt_get(self, *args: str, binds: Sequence[Bind] = ()) -> str:
        return self.run(["apt-get", "-y", "-q", *args], f"apt-get {' '.join(args)} in the bare root",
                        binds=[(self.archives, "/var/cache/apt/archives"), *binds])


@contextmanager
def fresh_root() -> Iterator[Root]:
    """A copy of the pristine root, deleted afterwards whatever happens."""
    tarball = base()
    folder = Path(tempfile.mkdtemp(prefix="run-", dir=FOLDER))
    folder.chmod(0o755)  # the root's own /
    try:
        run_checked([*dt.as_root(), "tar", "-xpf", str(tarball), "-C", str(folder)], "unpacking the bare root", 600)
        root = Root(folder)
        root.archives.mkdir(exist_ok=True)
        yield root
    finally:
        remove(folder)


def leftovers() -> list[Path]:
    """Copies that a killed run left behind."""
    return sorted(FOLDER.glob("run-*")) if FOLDER.is_dir() else []


def clear_leftovers() -> None:
    for folder in leftovers():
        remove(folder)

