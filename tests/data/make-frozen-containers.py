#!/usr/bin/env python3
"""Made the frozen containers under tests/data/format1, format2 and format3, once.

Run by hand, never by a test:  make-frozen-containers.py path/to/qxvtr [NAME...]
With names, only those containers are made (a new one beside the checked-in ones).
It builds each source tree with fixed bytes, modes and times, has qxvtr write
the container (salts, data keys and nonces are random, so a second run gives
other bytes: never run it over the checked-in files), and writes beside each
container a manifest of the tree it holds, taken from the sources, not from
the container. The frozen-container test opens each container and compares.

Manifest lines, tab-separated:
  format N | password TEXT | user-key HEX | comment TEXT | compressed yes/no
  salvage yes (cut short: only decrypt --salvage restores it) | lost PATH (a file the cut went through)
  entry KIND PATH SIZE MTIME MODE SHA256
KIND is d or f; MTIME seconds.nanoseconds since 1970, '-' where the format keeps
no time for it; MODE the octal permission bits where the format keeps them,
else r (read-only) or w; SHA256 of a file's bytes, '-' for a folder.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "frozen-pw-\u03a9"  # Omega: the same in every normal form, so only its UTF-8 bytes matter
LEGACY_PASSWORD = "frozen-pw-1"
USER_KEY = "000102030405060708090a0b0c0d0e0f"
BASE_TIME = 1_600_000_000


def content(name, size):
    """Text-like bytes a compressor can shrink, different for every file."""
    out = bytearray()
    line = 0
    while len(out) < size:
        out += f"{name} line {line:06d} {hashlib.sha256(f'{name}{line}'.encode()).hexdigest()[:line % 40]}\n".encode()
        line += 1
    return bytes(out[:size])


# (relative path, size or None for a folder, mode), parents before children.
THIRD_TREE = [
    ("tree", None, 0o755),
    ("tree/empty folder", None, 0o700),
    ("tree/empty.bin", 0, 0o644),
    ("tree/chunk-1.bin", 65535, 0o644),
    ("tree/chunk.bin", 65536, 0o600),
    ("tree/chunk+1.bin", 65537, 0o644),
    ("tree/read-only.txt", 120, 0o444),
    ("tree/run.sh", 30, 0o755),
    ("tree/\u65e5\u672c\u8a9e", None, 0o755),
    ("tree/\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", 700, 0o640),
    # The same name composed and decomposed: names are bytes, so two files.
    ("tree/" + unicodedata.normalize("NFC", "caf\u00e9.txt"), 11, 0o644),
    ("tree/" + unicodedata.normalize("NFD", "caf\u00e9.txt"), 12, 0o644),
    ("top-level \u2713.txt", 5, 0o644),
]
KEY_ONLY_TREE = [("key only.txt", 100, 0o644)]
# Cut inside the last file's stream: the inputs go in sorted order, so lost.bin is written last.
CUT_TREE = [
    ("kept", None, 0o755),
    ("kept/whole.txt", 70000, 0o644),
    ("kept/sub", None, 0o700),
    ("lost.bin", 100000, 0o644),
]
CUT_LOST = "lost.bin"


def index_block_length(tree):
    """The sealed index of a third-format tree: nonce, count, entries (47 bytes and the name; 40 more for a file), tag."""
    entries = sum(47 + len(os.path.basename(path).encode()) + (0 if size is None else 40) for path, size, _ in tree)
    return 24 + 4 + entries + 16
# The Windows formats keep no permission bits, only read-only; names in code page 932 for the legacy one.
WINDOWS_TREE = [
    ("tree", None, 0o755),
    ("tree/empty folder", None, 0o755),
    ("tree/empty.bin", 0, 0o644),
    ("tree/data.bin", 5000, 0o644),
    ("tree/read-only.txt", 120, 0o444),
    ("tree/\u65e5\u672c\u8a9e", None, 0o755),
    ("tree/\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", 700, 0o644),
]


def build(root, tree, time_resolution_ns):
    """Makes the tree under root with each entry's own time; returns its manifest lines."""
    times = {}
    for number, (path, size, _mode) in enumerate(tree):
        full = os.path.join(root, path)
        if size is None:
            os.mkdir(full)
        else:
            with open(full, "wb") as f:
                f.write(content(path, size))
        ns = (number * 1_000_003 * 7 + 123_456_789) % 1_000_000_000
        times[path] = (BASE_TIME + number * 86_400) * 1_000_000_000 + ns // time_resolution_ns * time_resolution_ns
    # Deepest first: setting a folder's time after its children were written keeps it.
    for path, size, mode in reversed(tree):
        full = os.path.join(root, path)
        os.utime(full, ns=(times[path], times[path]))
        os.chmod(full, mode)
    return times


def manifest(tree, times, fmt, keys, comment, compressed, keeps_mode, keeps_folder_times, lost=None):
    lines = [f"format\t{fmt}"]
    lines += [f"{k}\t{v}" for k, v in keys]
    if comment:
        lines.append(f"comment\t{comment}")
    lines.append(f"compressed\t{'yes' if compressed else 'no'}")
    if lost:
        lines += ["salvage\tyes", f"lost\t{lost}"]
    for path, size, mode in sorted(tree):
        if path == lost:
            continue
        folder = size is None
        t = times[path]
        mtime = "-" if folder and not keeps_folder_times else f"{t // 1_000_000_000}.{t % 1_000_000_000:09d}"
        shown_mode = f"{mode:o}" if keeps_mode else ("r" if not mode & 0o200 else "w")
        digest = "-" if folder else hashlib.sha256(content(path, size)).hexdigest()
        lines.append(f"entry\t{'d' if folder else 'f'}\t{path}\t{size or 0}\t{mtime}\t{shown_mode}\t{digest}")
    return "\n".join(lines) + "\n"


def make(qxvtr, name, tree, fmt, password, options, comment="", compressed=False, user_key=None, lost=None):
    folder = os.path.join(HERE, f"format{fmt}")
    os.makedirs(folder, exist_ok=True)
    third = fmt == 3
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "src")
        os.mkdir(src)
        times = build(src, tree, 1 if third else 100)
        tops = sorted({path.split("/")[0] for path, _, _ in tree})
        container = os.path.join(folder, name + ".lock")
        command = [qxvtr, "encrypt", "-q", "--threads", "1", "-o", container, *options]
        if comment:
            command += ["--comment", comment]
        if compressed:
            command.append("--compress")
        if user_key:
            command += ["--user-key", user_key]
        env = dict(os.environ)
        env.pop("QXVTR_PASSWORD", None)
        if password:
            env["QXVTR_PASSWORD"] = password
        subprocess.run(command + tops, cwd=src, env=env, check=True)
        if lost:
            # Half of the last stream goes, with the index and trailer after it.
            stream_end = os.path.getsize(container) - 64 - index_block_length(tree)
            size = dict((path, size) for path, size, _ in tree)[lost]
            os.truncate(container, stream_end - (size + 16 * ((size + 65535) // 65536)) // 2)
        # Reading the sources must not have moved their times.
        for path, _, _ in tree:
            assert os.stat(os.path.join(src, path)).st_mtime_ns == times[path], path
        keys = ([("password", password)] if password else []) + ([("user-key", user_key)] if user_key else [])
        with open(os.path.join(folder, name + ".manifest"), "w", encoding="utf-8") as f:
            f.write(manifest(tree, times, fmt, keys, comment, compressed, third, fmt != 1, lost))
        for root, dirs, _ in os.walk(src):  # let the temporary folder go
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)


def main():
    qxvtr = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    cheap = ["--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"]
    containers = [
        # The third format's header, first version (fixed wraps).
        ("stored", dict(tree=THIRD_TREE, fmt=3, password=PASSWORD, options=cheap, comment="frozen \u2713 comment",
                        user_key=USER_KEY)),
        ("compressed", dict(tree=THIRD_TREE, fmt=3, password=PASSWORD, options=cheap, compressed=True)),
        ("user-key-only", dict(tree=KEY_ONLY_TREE, fmt=3, password=None, options=cheap, user_key=USER_KEY)),
        # Its second version (slots).
        ("slots-stored", dict(tree=THIRD_TREE, fmt=3, password=PASSWORD, options=cheap,
                              comment="frozen \u2713 comment", user_key=USER_KEY)),
        ("slots-compressed", dict(tree=THIRD_TREE, fmt=3, password=PASSWORD, options=cheap, compressed=True)),
        ("slots-cut", dict(tree=CUT_TREE, fmt=3, password=PASSWORD, options=cheap, lost=CUT_LOST)),
        ("current", dict(tree=WINDOWS_TREE, fmt=2, password=PASSWORD, options=["--format", "2"],
                         comment="frozen \u2713 comment", compressed=True, user_key=USER_KEY)),
        ("legacy", dict(tree=WINDOWS_TREE, fmt=1, password=LEGACY_PASSWORD, options=["--format", "1"],
                        comment="frozen \u65e5\u672c\u8a9e comment")),
    ]
    for name, arguments in containers:
        if not wanted or name in wanted:
            make(qxvtr, name, **arguments)


if __name__ == "__main__":
    main()
