#!/usr/bin/env bash
# Lists the pairs of source files that include each other's headers: X (X.h, X.cpp) and Y where a
# file of X includes Y.h and a file of Y includes X.h. Quoted includes are looked for from the top
# folder, then beside the including file. One line per pair, the includes that close it below;
# fails when there is one. Looks at the folders given, by default every folder of code.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v python3 >/dev/null || bash scripts/install-deps.sh python3
((${#})) || set -- app archive package platform tools fuzz bench tests
python3 - "$@" <<'PY'
import pathlib, re, sys

top = pathlib.Path.cwd()
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
edges = {}  # unit (path without suffix) -> {unit of an included header: [including files]}
for folder in sys.argv[1:]:
    for path in sorted((top / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = path.relative_to(top).with_suffix("").as_posix()
        for name in include.findall(path.read_text(errors="replace")):
            for header in (top / name, path.parent / name):
                if header.is_file():
                    target = header.resolve().relative_to(top).with_suffix("").as_posix()
                    if target != unit:
                        edges.setdefault(unit, {}).setdefault(target, []).append(path.name)
                    break
pairs = sorted({tuple(sorted((x, y))) for x in edges for y in edges[x] if x in edges.get(y, {})})
for x, y in pairs:
    print(f"{x} <-> {y}")
    print(f"    {', '.join(edges[x][y])} -> {y}.h; {', '.join(edges[y][x])} -> {x}.h")
sys.exit(1 if pairs else 0)
PY
