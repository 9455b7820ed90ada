#!/usr/bin/env python3
"""Writes src/base/libm_lanes_table.cpp: 2^(k/128) for k = 0..127, each split into the double nearest to it
(stored with k/128 taken out of its exponent field) and the relative tail that double misses, the split the
C library's exp and exp2 use; and sin and cos of k/128 for k = 0..127, each as the double nearest to it and
the double nearest to what that one misses, as the C library's sin keeps them. Needs python3-mpmath; run it
only to check or remake the tables.

Usage: make_table.py OUTPUT.cpp"""
import os
import struct
import sys
import tempfile

import mpmath

mpmath.mp.prec = 256


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    rows = []
    for k in range(128):
        exact = mpmath.power(2, mpmath.mpf(k) / 128)
        near = float(exact)  # rounds to nearest
        tail = float(exact / mpmath.mpf(near) - 1)
        rows.append(f"    0x{bits(tail):016x}u, 0x{(bits(near) - (k << 45)) % 2**64:016x}u,")
    sincos = []
    for k in range(128):
        x = mpmath.mpf(k) / 128
        parts = []
        for exact in (mpmath.sin(x), mpmath.cos(x)):
            near = float(exact)
            parts += [near, float(exact - mpmath.mpf(near))]
        sincos.append("    " + " ".join(f"{v.hex()}," for v in parts))
    text = "\n".join([
        "// Written by tools/libm_lanes_table/make_table.py: do not edit.",
        "#include <cstdint>",
        "",
        "namespace vesk::detail {",
        "",
        "// Pairs of (relative tail, scale bits less k << 45) for 2^(k/128), k = 0..127.",
        "extern const std::uint64_t kExp2Split[256];",
        "alignas(64) const std::uint64_t kExp2Split[256] = {",
        *rows,
        "};",
        "",
        "// sin(k/128), its tail, cos(k/128), its tail, for k = 0..127.",
        "extern const double kSinCos128[512];",
        "alignas(64) const double kSinCos128[512] = {",
        *sincos,
        "};",
        "",
        "}  // namespace vesk::detail",
        "",
    ])
    # A temporary file of its own beside the target, renamed over it once whole.
    temporary = None
    try:
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(sys.argv[1])), prefix=".make_table.")
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, sys.argv[1])
    except OSError as e:
        if temporary is not None and os.path.exists(temporary):
            os.unlink(temporary)
        print(f"make_table.py: cannot write {sys.argv[1]}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
