#!/usr/bin/env python3
"""Draws the two pictures embedded in vyr: the 720 x 540 flow chart and the
64 x 64 logo (also the window icon).

The drawing is the text below: boxes, arrows and labels, handed to
ImageMagick's convert (Debian package imagemagick, with the DejaVu fonts) as
drawing commands. The PNGs it writes are committed beside this script; run it
again after changing the drawing:

    gui/images/mkimages.py            # writes gui/images/*.png
    gui/images/mkimages.py OUTDIR     # writes them elsewhere
"""

import math
import os
import subprocess
import sys

PRODUCT = "ZWM Ntrip Client (VYR)"
VERSION = "1.6"
RELEASE = "December 2026"

FONT = "DejaVu-Sans"
BOLD = "DejaVu-Sans-Bold"

INK = "#1f2d3d"
BOX = "#e8f0fa"
VYR_BOX = "#cfe3c8"
FILE_BOX = "#fbf1d9"
ENGINE_BOX = "#f6dede"
LINE = "#3a4a5c"

W, H = 720, 540


class Drawing:
    """Collects convert arguments for one picture."""

    def __init__(self, width, height, background):
        self.args = ["-size", f"{width}x{height}", f"xc:{background}"]
        self.width, self.height = width, height

    def draw(self, primitive, fill="none", stroke="none", width=1.0, dash=None):
        self.args += ["-fill", fill, "-stroke", stroke, "-strokewidth", str(width)]
        cmd = primitive
        if dash:
            cmd = "stroke-dasharray " + " ".join(str(d) for d in dash) + " " + cmd
        self.args += ["-draw", cmd]

    def text(self, cx, cy, text, size=12, font=FONT, fill=INK):
        """Text centred on (cx, cy); lines split at newlines."""
        self.args += ["-gravity", "center", "-font", font, "-pointsize", str(size),
                      "-fill", fill, "-stroke", "none",
                      "-annotate", f"{cx - self.width / 2:+.0f}{cy - self.height / 2:+.0f}",
                      text.replace("%", "%%")]
        self.args += ["-gravity", "NorthWest"]

    def left_text(self, x, cy, text, size=12, font=FONT, fill=INK):
        """Text beginning at x, centred on the height cy."""
        self.args += ["-gravity", "West", "-font", font, "-pointsize", str(size),
                      "-fill", fill, "-stroke", "none",
                      "-annotate", f"{x:+.0f}{cy - self.height / 2:+.0f}", text.replace("%", "%%")]
        self.args += ["-gravity", "NorthWest"]

    def box(self, x, y, w, h, label, fill=BOX, size=12, font=FONT, dash=None, radius=8):
        self.draw(f"roundrectangle {x},{y} {x + w},{y + h} {radius},{radius}",
                  fill=fill, stroke=LINE, width=1.5, dash=dash)
        self.text(x + w / 2, y + h / 2, label, size=size, font=font)

    def arrow(self, x1, y1, x2, y2, dash=None, head=9, width=1.8):
        """A line from (x1, y1) to (x2, y2) with a filled head at the end."""
        angle = math.atan2(y2 - y1, x2 - x1)
        bx, by = x2 - head * math.cos(angle), y2 - head * math.sin(angle)
        self.draw(f"line {x1:.1f},{y1:.1f} {bx:.1f},{by:.1f}", stroke=LINE, width=width, dash=dash)
        left = (bx + head * 0.45 * math.sin(angle), by - head * 0.45 * math.cos(angle))
        right = (bx - head * 0.45 * math.sin(angle), by + head * 0.45 * math.cos(angle))
        self.draw(f"polygon {x2:.1f},{y2:.1f} {left[0]:.1f},{left[1]:.1f} {right[0]:.1f},{right[1]:.1f}",
                  fill=LINE, stroke=LINE, width=1)

    def server_dot(self, x, y):
        """The mark of a server listening on a port."""
        self.draw(f"circle {x},{y} {x + 5},{y}", fill=INK, stroke=INK)

    def client_dot(self, x, y):
        """The mark of a client talking to a server's host and port."""
        self.draw(f"circle {x},{y} {x + 5},{y}", fill="white", stroke=INK, width=1.5)

    def write(self, path, colors):
        # -strip drops time stamps, so an unchanged drawing gives the same file.
        cmd = ["convert", *self.args, "-strip", "+dither", "-colors", str(colors), "-define", "png:exclude-chunks=date,time",
               "PNG8:" + path]
        subprocess.run(cmd, check=True)


def flowchart(path):
    d = Drawing(W, H, "white")
    d.text(W / 2, 26, PRODUCT, size=20, font=BOLD)

    # Sources, caster and proxy.
    d.box(40, 52, 250, 40, "Reference stations\n(GNSS receivers)")
    d.box(430, 52, 250, 40, "Ephemeris correction sources\n(clock and orbit)")
    d.box(200, 122, 320, 36, "NTRIP caster", size=14, font=BOLD)
    d.arrow(165, 92, 265, 122)
    d.arrow(555, 92, 455, 122)
    d.client_dot(165, 92)
    d.client_dot(555, 92)
    d.server_dot(360, 122)

    d.box(200, 186, 320, 30, "Proxy (optional)", fill="white", dash=(5, 4))
    d.arrow(290, 158, 290, 186)
    d.arrow(430, 158, 430, 186)
    d.text(170, 172, "observations and\nbroadcast ephemeris", size=10)
    d.text(560, 172, "ephemeris\ncorrections", size=10)

    # The program, its skeleton input and its files.
    d.box(200, 246, 320, 56, "VYR\nwith decoder", fill=VYR_BOX, size=14, font=BOLD)
    d.arrow(290, 216, 290, 240)
    d.arrow(430, 216, 430, 240)
    d.client_dot(290, 246)
    d.client_dot(430, 246)

    d.box(20, 250, 140, 48, "RINEX header\nskeleton files", fill=FILE_BOX, size=11)
    d.arrow(160, 274, 200, 274)

    d.box(560, 228, 150, 34, "RINEX observation\nfiles", fill=FILE_BOX, size=11)
    d.box(560, 270, 150, 34, "RINEX ephemeris\nfiles", fill=FILE_BOX, size=11)
    d.box(560, 312, 150, 34, "Ephemeris\ncorrection files", fill=FILE_BOX, size=11)
    d.arrow(520, 262, 560, 245)
    d.arrow(520, 280, 560, 287)
    d.arrow(520, 296, 560, 329)

    # The feed of a real-time engine through the program's ports.
    d.server_dot(250, 302)
    d.server_dot(360, 302)
    d.server_dot(470, 302)
    d.arrow(250, 302, 250, 384)
    d.arrow(360, 302, 360, 384)
    d.arrow(470, 302, 470, 384)
    d.text(250, 346, "synchronized\nobservations", size=10)
    d.text(360, 346, "RINEX\nephemeris", size=10)
    d.text(470, 346, "ephemeris\ncorrections", size=10)
    d.box(200, 390, 320, 46, "Real-time engine\nprecise point positioning", fill=ENGINE_BOX, size=12)
    d.client_dot(250, 390)
    d.client_dot(360, 390)
    d.client_dot(470, 390)
    d.box(560, 396, 150, 34, "Coordinates", fill="white", size=12)
    d.arrow(520, 413, 560, 413)

    # Legend and footer.
    d.draw("rectangle 20,452 330,506", fill="white", stroke=LINE, width=1)
    d.server_dot(38, 467)
    d.left_text(52, 467, "server listening on a port", size=11)
    d.client_dot(38, 491)
    d.left_text(52, 491, "client talking to a server's host and port", size=11)
    d.draw(f"line 20,518 {W - 20},518", stroke=LINE, width=1)
    d.text(W / 2, 530, f"{PRODUCT} Version {VERSION}, {RELEASE}", size=10)
    d.write(path, 32)


def logo(path):
    d = Drawing(64, 64, "none")
    d.draw("roundrectangle 1,1 62,62 10,10", fill="#20507a", stroke="#123650", width=2)
    # A receiving antenna under three arcs of signal.
    for r in (9, 16, 23):
        # Short straight pieces: convert closes an arc or polyline when it strokes it.
        points = [(32 + r * math.cos(t), 30 + r * math.sin(t))
                  for t in (math.radians(225 + 90 * i / 12) for i in range(13))]
        for (xa, ya), (xb, yb) in zip(points, points[1:]):
            d.draw(f"line {xa:.1f},{ya:.1f} {xb:.1f},{yb:.1f}", stroke="white", width=3)
    d.draw("circle 32,30 32,34", fill="#f2c14e", stroke="#f2c14e")
    d.draw("line 32,33 32,42", stroke="white", width=3)
    d.text(32, 52, "VYR", size=14, font=BOLD, fill="white")
    d.write(path, 64)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    flowchart(os.path.join(out, "vyrflowchart.png"))
    logo(os.path.join(out, "ntrip-logo.png"))


if __name__ == "__main__":
    main()
