#!/usr/bin/env python3
"""Lists the project's own includes of each source folder and checks them.

Prints one line per file with the project headers it includes, then any
include circle (a header reached again from itself) and any include that goes
against the layers: a stage of the raster filter including the job driver,
halftone or fax including the page stage, the row encoder and the block
buffer including each other, or a lower folder including a higher one.
Exits 1 when it finds a circle or a layer fault.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["platform", "statuslib", "rasterfilter", "commandfilter", "calibration", "autosetup"]
# A folder may include its own files and those of the folders listed after it.
LOWER = {
    "autosetup": {"platform"},
    "calibration": {"statuslib", "platform"},
    "commandfilter": {"calibration", "statuslib", "platform"},
    "rasterfilter": {"statuslib", "platform"},
    "statuslib": {"platform"},
    "platform": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Pairs (file, header) that may not meet; "*" stands for any file of rasterfilter/.
FORBIDDEN = [
    ("rasterfilter/*", "rasterfilter/jobdriver.h"),
    ("rasterfilter/halftone.cpp", "rasterfilter/page.h"),
    ("rasterfilter/halftone.h", "rasterfilter/page.h"),
    ("rasterfilter/fax.cpp", "rasterfilter/page.h"),
    ("rasterfilter/fax.h", "rasterfilter/page.h"),
    ("rasterfilter/encode1030.cpp", "rasterfilter/sendbuf.h"),
    ("rasterfilter/encode1030.h", "rasterfilter/sendbuf.h"),
    ("rasterfilter/sendbuf.cpp", "rasterfilter/encode1030.h"),
    ("rasterfilter/sendbuf.h", "rasterfilter/encode1030.h"),
]
DRIVER = {"rasterfilter/jobdriver.cpp", "rasterfilter/filter_main.cpp", "rasterfilter/jobdriver.h"}


def project_files():
    for folder in FOLDERS:
        path = os.path.join(ROOT, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith((".h", ".cpp")):
                yield f"{folder}/{name}"


def includes_of(rel):
    found = []
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m and m.group(1).split("/")[0] in FOLDERS:
                found.append(m.group(1))
    return found


def main():
    graph = {rel: includes_of(rel) for rel in project_files()}
    faults = []
    for rel, deps in graph.items():
        print(f"{rel}: {' '.join(deps) if deps else '-'}")
        folder = rel.split("/")[0]
        for dep in deps:
            dep_folder = dep.split("/")[0]
            if dep_folder != folder and dep_folder not in LOWER[folder]:
                faults.append(f"layer: {rel} includes {dep} ({dep_folder} is not below {folder})")
            for src, hdr in FORBIDDEN:
                matches = src == rel or (src == "rasterfilter/*" and rel.startswith("rasterfilter/")
                                         and rel not in DRIVER)
                if matches and dep == hdr:
                    faults.append(f"layer: {rel} includes {dep}")

    # Circles among headers: depth-first search over header-to-header edges.
    state = {}
    def visit(node, path):
        state[node] = "open"
        for dep in graph.get(node, []):
            if not dep.endswith(".h"):
                continue
            if state.get(dep) == "open":
                faults.append("circle: " + " -> ".join(path[path.index(dep):] + [dep]))
            elif dep not in state:
                visit(dep, path + [dep])
        state[node] = "done"
    for node in graph:
        if node.endswith(".h") and node not in state:
            visit(node, [node])

    for fault in faults:
        print(fault)
    print("include check:", "no circles, layers kept" if not faults else f"{len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
