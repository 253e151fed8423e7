"""Checks the bundle's five icons by their formats, not their names.

    python3 icon_formats.py DIR

DIR holds 32x32.png, 128x128.png, 128x128@2x.png (256 pixels: double
density), quarvel.icns and quarvel.ico. Exits 1 naming what is wrong.
"""
import struct
import sys
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The ICNS image types that hold 32, 128 and 256 pixels, as png2icns writes them.
ICNS_NEEDED = {b"il32": 32, b"it32": 128, b"ic08": 256}
ICO_SIZES = {16, 32, 48, 256}


def png_size(data: bytes, name: str) -> tuple[int, int]:
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise ValueError(f"{name} is not a PNG image")
    return struct.unpack(">II", data[16:24])


def check_png(data: bytes, name: str, side: int) -> None:
    size = png_size(data, name)
    if size != (side, side):
        raise ValueError(f"{name} is {size[0]}x{size[1]}, not {side}x{side}")


def check_icns(data: bytes, name: str) -> None:
    if data[:4] != b"icns" or struct.unpack(">I", data[4:8])[0] != len(data):
        raise ValueError(f"{name} is not an ICNS file")
    types, at = set(), 8
    while at < len(data):
        kind, length = data[at : at + 4], struct.unpack(">I", data[at + 4 : at + 8])[0]
        if length < 8 or at + length > len(data):
            raise ValueError(f"{name}: its {kind!r} entry runs past the file")
        types.add(kind)
        at += length
    missing = [f"{kind.decode()} ({side} px)" for kind, side in ICNS_NEEDED.items() if kind not in types]
    if missing:
        raise ValueError(f"{name} lacks {', '.join(missing)}")


def check_ico(data: bytes, name: str) -> None:
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count == 0:
        raise ValueError(f"{name} is not an ICO file")
    sizes = set()
    for i in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i : 22 + 16 * i])
        side = width or 256
        image = data[offset : offset + length]
        if len(image) != length or (width or 256) != (height or 256):
            raise ValueError(f"{name}: image {i + 1} is cut short or not square")
        # Each image is a PNG of its size or a bitmap with its 40-byte header.
        if image.startswith(PNG_SIGNATURE):
            check_png(image, f"{name} image {i + 1}", side)
        elif struct.unpack("<I", image[:4])[0] != 40:
            raise ValueError(f"{name}: image {i + 1} is neither a PNG nor a bitmap")
        sizes.add(side)
    if sizes != ICO_SIZES:
        raise ValueError(f"{name} holds sizes {sorted(sizes)}, not {sorted(ICO_SIZES)}")


def main() -> int:
    folder = Path(sys.argv[1])
    checks = {
        "32x32.png": lambda d, n: check_png(d, n, 32),
        "128x128.png": lambda d, n: check_png(d, n, 128),
        "128x128@2x.png": lambda d, n: check_png(d, n, 256),
        "quarvel.icns": check_icns,
        "quarvel.ico": check_ico,
    }
    try:
        for name, check in checks.items():
            path = folder / name
            if not path.is_file():
                raise ValueError(f"{name} is missing")
            check(path.read_bytes(), name)
    except (ValueError, struct.error) as e:
        print(f"icons in {folder}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
