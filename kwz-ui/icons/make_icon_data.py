#!/usr/bin/python3
"""Writes kwz-ui/src/icon_data.cpp, the table of the 59 built-in icons.

Rows with a Lucide name are taken from the npm package lucide-static (pinned below; ISC
licence, see LICENSE-lucide.txt) with every rect, circle, ellipse, line, polyline and polygon
rewritten as path data; the other rows are drawn here in the same style (2-unit round strokes
in a 24-unit box). Generation only: needs npm and Python 3, never run by the build.
"""
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ET

LUCIDE_VERSION = "1.62.0"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "icon_data.cpp")


def num(v):
    text = f"{float(v):.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def rect(x, y, w, h, rx=0, ry=None):
    ry = rx if ry is None else ry
    rx, ry = min(rx, w / 2), min(ry, h / 2)
    if rx <= 0 or ry <= 0:
        return f"M{num(x)} {num(y)}h{num(w)}v{num(h)}h{num(-w)}z"
    arc = lambda dx, dy: f"a{num(rx)} {num(ry)} 0 0 1 {num(dx)} {num(dy)}"
    return (f"M{num(x + rx)} {num(y)}h{num(w - 2 * rx)}{arc(rx, ry)}v{num(h - 2 * ry)}{arc(-rx, ry)}"
            f"h{num(-(w - 2 * rx))}{arc(-rx, -ry)}v{num(-(h - 2 * ry))}{arc(rx, -ry)}z")


def ellipse(cx, cy, rx, ry):
    # Two half arcs.
    return (f"M{num(cx - rx)} {num(cy)}a{num(rx)} {num(ry)} 0 1 0 {num(2 * rx)} 0"
            f"a{num(rx)} {num(ry)} 0 1 0 {num(-2 * rx)} 0z")


def circle(cx, cy, r):
    return ellipse(cx, cy, r, r)


def line(x1, y1, x2, y2):
    return f"M{num(x1)} {num(y1)}L{num(x2)} {num(y2)}"


def points(text, closed):
    vals = [float(v) for v in re.split(r"[\s,]+", text.strip()) if v]
    pairs = [f"{num(vals[i])} {num(vals[i + 1])}" for i in range(0, len(vals), 2)]
    return "M" + pairs[0] + "".join("L" + p for p in pairs[1:]) + ("z" if closed else "")


def element_path(el):
    tag = el.tag.split("}")[-1]
    a = {k: v for k, v in el.attrib.items()}
    f = lambda k, d=0: float(a.get(k, d))
    if tag == "path":
        return a["d"]
    if tag == "rect":
        rx = a.get("rx", a.get("ry", "0"))
        ry = a.get("ry", rx)
        return rect(f("x"), f("y"), f("width"), f("height"), float(rx), float(ry))
    if tag == "circle":
        return circle(f("cx"), f("cy"), f("r"))
    if tag == "ellipse":
        return ellipse(f("cx"), f("cy"), f("rx"), f("ry"))
    if tag == "line":
        return line(f("x1"), f("y1"), f("x2"), f("y2"))
    if tag in ("polyline", "polygon"):
        return points(a["points"], tag == "polygon")
    return None


def lucide(folder, name):
    root = ET.parse(os.path.join(folder, "icons", name + ".svg")).getroot()
    return [p for p in (element_path(el) for el in root.iter()) if p]


# Rows drawn here: the shapes the interface describes, in the Lucide style.
SPEAKER = "M11 5 6 9H3a1 1 0 0 0-1 1v4a1 1 0 0 0 1 1h3l5 4z"
NEAR_ARC = "M15.5 8.5a5 5 0 0 1 0 7"
FAR_ARC = "M18.7 5.3a9.5 9.5 0 0 1 0 13.4"
HAND_DRAWN = {
    0: ["M6 4.2v15.6a1 1 0 0 0 1.5.86l13-7.8a1 1 0 0 0 0-1.72l-13-7.8A1 1 0 0 0 6 4.2z"],
    1: [rect(5, 4, 4, 16, 1), rect(15, 4, 4, 16, 1)],
    2: ["M19 20 9 12l10-8z", "M5 19V5"],
    3: ["M5 4l10 8-10 8z", "M19 5v14"],
    4: ["M11 19 2 12l9-7z", "M22 19l-9-7 9-7z"],
    5: ["M13 19l9-7-9-7z", "M2 19l9-7-9-7z"],
    6: [SPEAKER, NEAR_ARC, FAR_ARC],
    7: [SPEAKER, NEAR_ARC],
    8: [SPEAKER, line(22, 9, 16, 15), line(16, 9, 22, 15)],
    9: ["M8 3H5a2 2 0 0 0-2 2v3", "M21 8V5a2 2 0 0 0-2-2h-3", "M3 16v3a2 2 0 0 0 2 2h3",
        "M16 21h3a2 2 0 0 0 2-2v-3"],
    10: ["M8 3v3a2 2 0 0 1-2 2H3", "M21 8h-3a2 2 0 0 1-2-2V3", "M3 16h3a2 2 0 0 1 2 2v3",
         "M16 21v-3a2 2 0 0 1 2-2h3"],
    11: ["M3 18V5a1 1 0 0 1 1-1h5l2 2h7a1 1 0 0 1 1 1v3"
         "M3 19l2.7-7.6A1 1 0 0 1 6.6 10.7H21a1 1 0 0 1 .95 1.3l-2.3 6.3a1 1 0 0 1-.95.7H3z"],
    12: [rect(3, 5, 18, 14, 2), "M7 11h3M14 11h3M7 15h6M16 15h1"],
    13: [line(2, 10, 2, 14), line(6, 6, 6, 18), line(10, 3, 10, 21), line(14, 8, 14, 16),
         line(18, 5, 18, 19), line(22, 10, 22, 14)],
    14: ["M12 14l4-4", "M3.34 19a10 10 0 1 1 17.32 0"],
    15: [line(18, 6, 6, 18), line(6, 6, 18, 18)],
    16: ["M20 6 9 17l-5-5"],
    17: ["M9 18l6-6-6-6"],
    18: [circle(12, 12, 10), line(12, 8, 12, 12), "M12 16h.01"],
    19: ["M3 7h6M13 7h8", circle(11, 7, 2), "M3 17h10M17 17h4", circle(15, 17, 2)],
    20: ["M21 12a9 9 0 1 1-6.2-8.56"],
    21: [rect(3, 3, 18, 18, 2), line(7, 3, 7, 21), line(17, 3, 17, 21), line(3, 7.5, 7, 7.5),
         line(3, 12, 21, 12), line(3, 16.5, 7, 16.5), line(17, 7.5, 21, 7.5), line(17, 16.5, 21, 16.5)],
    22: ["M3 6h.01", "M3 12h.01", "M3 18h.01", line(8, 6, 21, 6), line(8, 12, 21, 12), line(8, 18, 21, 18)],
    54: ["M12 20.5 3.9 12.4a4.9 4.9 0 0 1 8.1-6.5 4.9 4.9 0 0 1 8.1 6.5z"],
    55: ["M3 12a9 9 0 1 0 2.64-6.36L3 8.3", "M3 3.5v4.8h4.8", "M12 7v5l3.5 2"],
    56: [line(4, 5, 20, 5), line(4, 12, 20, 12), line(4, 19, 20, 19)],
    57: ["M15 3h6v6", line(10, 14, 21, 3), "M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"],
    58: ["M12.6 2.6A2 2 0 0 0 11.2 2H4a2 2 0 0 0-2 2v7.2a2 2 0 0 0 .6 1.4l8.7 8.7a2.4 2.4 0 0 0 3.4 0"
         "l6.6-6.6a2.4 2.4 0 0 0 0-3.4z", "M7.5 7.5h.01"],
}

LUCIDE_ROWS = {
    23: "music", 24: "disc-3", 25: "mic-vocal", 26: "list-music", 27: "search", 28: "list-plus",
    29: "plus", 30: "shuffle", 31: "repeat", 32: "repeat-1", 34: "library", 35: "folder-plus",
    36: "download", 37: "upload", 38: "trash-2", 39: "pencil", 40: "arrow-up", 41: "arrow-down",
    42: "chevron-left", 43: "ellipsis", 44: "folder", 45: "info", 46: "sparkles", 47: "list-end",
    48: "refresh-cw", 49: "triangle-alert", 50: "chevron-down", 51: "audio-waveform",
    52: "layout-grid", 53: "house",
}

# Path texts per row, as the interface's icon table lists them.
COUNTS = [1, 2, 2, 2, 2, 2, 3, 2, 3, 4, 4, 1, 2, 6, 2, 2, 1, 1, 3, 4, 1, 8, 6, 3, 4, 3, 5, 2, 5, 2,
          5, 4, 5, 5, 4, 3, 3, 3, 5, 2, 2, 2, 1, 3, 1, 3, 4, 5, 4, 3, 1, 1, 4, 2, 1, 3, 3, 3, 2]

NAMES = ["Play", "Pause", "Previous", "Next", "Back", "Forward", "Volume", "VolumeLow", "Muted",
         "EnterFullscreen", "LeaveFullscreen", "OpenFolder", "Captions", "Sound", "Dial", "Close",
         "Check", "ChevronRight", "Error", "Settings", "Loading", "Film", "List", "Music", "Disc",
         "Mic", "ListMusic", "Search", "ListPlus", "Plus", "Shuffle", "Repeat", "RepeatOne",
         "RepeatOff", "Library", "FolderPlus", "Download", "Upload", "Trash", "Pencil", "ArrowUp",
         "ArrowDown", "ChevronLeft", "Ellipsis", "Folder", "Info", "Sparkles", "ListEnd", "Refresh",
         "Warning", "ChevronDown", "Waveform", "Grid", "House", "Heart", "History", "Menu",
         "ExternalLink", "Tag"]


def table(folder):
    rows = []
    for i in range(59):
        if i in HAND_DRAWN:
            rows.append(HAND_DRAWN[i])
        elif i == 33:
            rows.append(lucide(folder, "repeat") + [line(2, 2, 22, 22)])
        else:
            rows.append(lucide(folder, LUCIDE_ROWS[i]))
    for i, (paths, count) in enumerate(zip(rows, COUNTS)):
        if len(paths) != count:
            sys.exit(f"icon {i}: {len(paths)} paths, the table has {count}")
    assert sum(COUNTS) == 175
    return rows


def write(rows):
    out = ["// Generated by kwz-ui/icons/make_icon_data.py from lucide-static " + LUCIDE_VERSION +
           " (ISC licence,", "// kwz-ui/icons/LICENSE-lucide.txt) and the shapes drawn there; do not edit.",
           '#include "kwz-ui/src/icon_data.h"', "", "#include <array>", "",
           "namespace kwz::ui::icon {", "namespace {", ""]
    for i, paths in enumerate(rows):
        out.append(f"// {i} {NAMES[i]}")
        out.append(f"constexpr std::string_view icon{i}[] = {{")
        out += [f'    "{p}",' for p in paths]
        out.append("};")
    out += ["", "constexpr std::array<std::span<const std::string_view>, icon_count> table = {"]
    out += [f"    std::span<const std::string_view>(icon{i})," for i in range(59)]
    out += ["};", "", "}  // namespace", "",
            "std::span<const std::string_view> paths(uint8_t index) {",
            "    return index < icon_count ? table[index] : std::span<const std::string_view>();",
            "}", "", "}  // namespace kwz::ui::icon", ""]
    with open(OUT, "w") as f:
        f.write("\n".join(out))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["npm", "pack", "--silent", f"lucide-static@{LUCIDE_VERSION}"], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL)
        with tarfile.open(os.path.join(tmp, f"lucide-static-{LUCIDE_VERSION}.tgz")) as tar:
            tar.extractall(tmp)
        write(table(os.path.join(tmp, "package")))


if __name__ == "__main__":
    main()
