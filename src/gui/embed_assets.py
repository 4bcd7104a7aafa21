#!/usr/bin/env python3
"""Compresses every file of the front end's build output with Brotli into a C++ table."""
import os
import subprocess
import sys


def main() -> int:
    brotli, dist, out = sys.argv[1], sys.argv[2], sys.argv[3]
    files = []
    for root, _dirs, names in os.walk(dist):
        for name in names:
            full = os.path.join(root, name)
            rel = "/" + os.path.relpath(full, dist).replace(os.sep, "/")
            files.append((rel, full))
    files.sort()
    lines = [
        "// Generated from the front end's build output; do not edit.",
        '#include "gui/embedded_assets.hpp"',
        "",
        "namespace qd {",
        "",
        "namespace {",
    ]
    entries = []
    for i, (rel, full) in enumerate(files):
        data = subprocess.run([brotli, "-c", "-q", "11", full], check=True,
                              stdout=subprocess.PIPE).stdout
        lines.append(f"const unsigned char kAsset{i}[] = {{")
        for j in range(0, len(data), 20):
            lines.append("    " + ",".join(str(b) for b in data[j:j + 20]) + ",")
        lines.append("};")
        escaped = rel.replace("\\", "\\\\").replace('"', '\\"')
        entries.append(f'    {{"{escaped}", kAsset{i}, sizeof kAsset{i}}},')
    lines += ["", "const EmbeddedAsset kAssets[] = {"] + entries + ["};", "", "}  // namespace", ""]
    lines += [
        "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }",
        "",
        "}  // namespace qd",
        "",
    ]
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
