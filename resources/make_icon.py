#!/usr/bin/python3
"""Draws the program icon, tidecaster.ico, with frames of 16, 32, 48, 64 and 128 pixels.

Run with Debian's python3-pil (apt-get install python3-pil): /usr/bin/python3 resources/make_icon.py
The .ico is committed; this script only has to run again when the artwork changes.
"""
import math
import os

from PIL import Image, ImageDraw

SIZES = (16, 32, 48, 64, 128)
SUPERSAMPLE = 8
BACKGROUND_TOP = (16, 134, 166)
BACKGROUND_BOTTOM = (8, 72, 102)
WAVE = (255, 255, 255)
SIGNAL = (255, 214, 102)


def wave_points(size, base, height, phase):
    """A closed polygon: one sine swell across the tile, filled down to the bottom edge."""
    points = []
    steps = 96
    for i in range(steps + 1):
        x = size * i / steps
        y = base - height * math.sin(phase + 2 * math.pi * 1.25 * i / steps)
        points.append((x, y))
    points += [(size, size), (0, size)]
    return points


def draw_frame(pixels):
    big = pixels * SUPERSAMPLE
    tile = Image.new("RGBA", (big, big), (0, 0, 0, 0))

    # Background: vertical gradient clipped to a rounded square.
    gradient = Image.new("RGBA", (big, big))
    paint = ImageDraw.Draw(gradient)
    for y in range(big):
        t = y / (big - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM))
        paint.line([(0, y), (big, y)], fill=colour + (255,))
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, big - 1, big - 1], radius=big * 0.22, fill=255)
    tile.paste(gradient, (0, 0), mask)

    # Two swells: a translucent back wave and a solid front wave.
    waves = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(waves)
    draw.polygon(wave_points(big, big * 0.60, big * 0.07, 0.9), fill=WAVE + (110,))
    draw.polygon(wave_points(big, big * 0.72, big * 0.08, 0.0), fill=WAVE + (255,))
    clipped = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    clipped.paste(waves, (0, 0), mask)
    tile = Image.alpha_composite(tile, clipped)

    # The cast: a dot with signal arcs rising from the upper left of the water.
    draw = ImageDraw.Draw(tile)
    cx, cy = big * 0.34, big * 0.40
    dot = big * 0.07
    draw.ellipse([cx - dot, cy - dot, cx + dot, cy + dot], fill=SIGNAL + (255,))
    arcs = (0.20, 0.33) if pixels >= 32 else (0.24,)
    width = max(SUPERSAMPLE, round(big * 0.055))
    for radius in arcs:
        r = big * radius
        draw.arc([cx - r, cy - r, cx + r, cy + r], start=-80, end=-10, fill=SIGNAL + (255,), width=width)

    return tile.resize((pixels, pixels), Image.LANCZOS)


def main():
    frames = [draw_frame(size) for size in SIZES]
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tidecaster.ico")
    largest = frames[-1]
    largest.save(target, format="ICO", sizes=[(s, s) for s in SIZES], append_images=frames[:-1])


if __name__ == "__main__":
    main()
