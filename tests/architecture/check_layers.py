#!/usr/bin/env python3
"""Checks the code against the table of rooms in docs/architecture.md.

Every C or C++ file in a room may include, and every library a room defines
may link, only its own room and the rooms its row lists. An include or a
library of a room not listed is reported with its file and line; a file of
no room, or outside the table, is not checked.

  check_layers.py ROOT [TABLE]

TABLE is ROOT/docs/architecture.md unless given. Exit status 0 when all
agrees, 1 with one line per departure, 2 when the table cannot be read.
"""

import os
import re
import sys

SOURCES = (".c", ".h", ".cpp", ".hpp")


def read_table(path):
    """Rooms, their folders and what they may use; and the include roots."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        sys.exit(f"check_layers: {path}: {e.strerror}")
    block = re.search(r"<!-- rooms -->(.*?)<!-- /rooms -->", text, re.S)
    roots = re.search(r"<!-- include roots: (.*?) -->", text)
    if not block or not roots:
        print(f"check_layers: {path} has no table of rooms", file=sys.stderr)
        sys.exit(2)
    rooms = {}
    for line in block.group(1).splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0] or set(cells[0]) <= set("-: ") or cells[0] == "room":
            continue
        name, folders, uses = cells[0], cells[1], cells[2]
        rooms[name] = {
            "folders": [f.strip().strip("`").rstrip("/") for f in folders.split(",") if f.strip()],
            "uses": {u.strip().strip("`") for u in uses.split(",") if u.strip() not in ("", "-", "—")},
        }
    for name, room in rooms.items():
        for used in room["uses"]:
            if used not in rooms:
                print(f"check_layers: room {name} uses {used}, which is no room", file=sys.stderr)
                sys.exit(2)
    # Departures known and due to go: file and what it includes or links.
    waived = set()
    block = re.search(r"<!-- exceptions -->(.*?)<!-- /exceptions -->", text, re.S)
    for line in block.group(1).splitlines() if block else []:
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) >= 2 and cells[0] not in ("", "file") and not set(cells[0]) <= set("-: "):
            waived.add((cells[0], cells[1]))
    return rooms, [r.strip() for r in roots.group(1).split(",")], waived


def room_of(path, folders):
    """The room whose folder holds path most closely, or None."""
    best = None
    for folder, name in folders:
        if (path == folder or path.startswith(folder + "/")) and (
            best is None or len(folder) > len(best[0])
        ):
            best = (folder, name)
    return best[1] if best else None


def resolve(root, including, header, include_roots):
    """The path, relative to root, of the file a quoted include names."""
    here = os.path.normpath(os.path.join(os.path.dirname(including), header))
    if os.path.isfile(os.path.join(root, here)):
        return here
    for base in include_roots:
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root, table):
    rooms, include_roots, waived = read_table(table)
    folders = [(f, name) for name, room in rooms.items() for f in room["folders"]]
    found = []

    def allowed(user, used):
        return used is None or used == user or used in rooms[user]["uses"]

    libraries = {}  # library target -> room
    cmake_files = []
    for folder, _ in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.relpath(os.path.join(dirpath, name), root)
                user = room_of(path, folders)
                if name == "CMakeLists.txt":
                    cmake_files.append((path, user))
                    continue
                if not name.endswith(SOURCES):
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(1), include_roots)
                        used = room_of(target, folders) if target else None
                        if not allowed(user, used) and (path, m.group(1)) not in waived:
                            found.append(
                                f"{path}:{number} includes {m.group(1)}: "
                                f"room {user} may not use room {used}"
                            )

    calls = []
    for path, user in sorted(set(cmake_files)):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in re.finditer(r"\b(kv_add_library|add_library|target_link_libraries)\s*\(([^)]*)\)", text):
            words = m.group(2).split()
            line = text.count("\n", 0, m.start()) + 1
            if m.group(1) != "target_link_libraries" and words:
                libraries[words[0]] = user
            if m.group(1) == "kv_add_library":
                linked = words[words.index("LIBS") + 1 :] if "LIBS" in words else []
            elif m.group(1) == "target_link_libraries":
                linked = words[1:]
            else:
                linked = []
            calls.append((path, line, user, linked))
    for path, line, user, linked in calls:
        for lib in linked:
            used = libraries.get(lib)
            if not allowed(user, used) and (path, lib) not in waived:
                found.append(f"{path}:{line} links {lib}: room {user} may not use room {used}")
    return found


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "docs", "architecture.md")
    found = check(root, table)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
