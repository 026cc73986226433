"""Draws the launcher's bundled artwork with Cairo: the crest logo and four painted scenes.

Called by scripts/make-ui-art with the output folder. Every random choice comes from a
generator seeded per picture, so the same Cairo build draws the same pixels each time.
With "--check FOLDER" (the test run) it draws into a temporary folder and fails when any
picture in FOLDER differs from the drawing, pixel for pixel.
"""
import math
import os
import random
import sys
import tempfile

import cairo

WIDTH, HEIGHT = 1192, 692  # the pages' design canvas; backgrounds cover it exactly


def rgb(hex_text, alpha=1.0):
    hex_text = hex_text.lstrip("#")
    return tuple(int(hex_text[i:i + 2], 16) / 255 for i in (0, 2, 4)) + (alpha,)


def vertical_gradient(ctx, top, bottom, stops):
    gradient = cairo.LinearGradient(0, top, 0, bottom)
    for offset, colour in stops:
        gradient.add_color_stop_rgba(offset, *colour)
    return gradient


def fill_sky(ctx, stops):
    ctx.set_source(vertical_gradient(ctx, 0, HEIGHT, stops))
    ctx.paint()


def glow(ctx, x, y, radius, colour, strength):
    gradient = cairo.RadialGradient(x, y, 0, x, y, radius)
    gradient.add_color_stop_rgba(0, *colour[:3], strength)
    gradient.add_color_stop_rgba(0.35, *colour[:3], strength * 0.45)
    gradient.add_color_stop_rgba(1, *colour[:3], 0)
    ctx.set_source(gradient)
    ctx.arc(x, y, radius, 0, 2 * math.pi)
    ctx.fill()


def stars(ctx, rng, count, max_y):
    for _ in range(count):
        x, y = rng.uniform(0, WIDTH), rng.uniform(0, max_y) ** 1.0
        size = rng.choice((0.6, 0.8, 1.0, 1.0, 1.4))
        ctx.set_source_rgba(0.85, 0.9, 1.0, rng.uniform(0.25, 0.85) * (1 - y / max_y * 0.7))
        ctx.arc(x, y, size, 0, 2 * math.pi)
        ctx.fill()


def moon(ctx, x, y, radius):
    glow(ctx, x, y, radius * 7, rgb("#9fc4ff"), 0.22)
    ctx.set_source_rgba(*rgb("#f3efe0"))
    ctx.arc(x, y, radius, 0, 2 * math.pi)
    ctx.fill()
    # a soft shadow gives the disc a crescent without a second hard edge
    shade = cairo.RadialGradient(x + radius * 0.55, y - radius * 0.2, radius * 0.2,
                                 x + radius * 0.55, y - radius * 0.2, radius * 1.2)
    shade.add_color_stop_rgba(0, 0.55, 0.62, 0.75, 0.0)
    shade.add_color_stop_rgba(1, 0.45, 0.52, 0.68, 0.35)
    ctx.set_source(shade)
    ctx.arc(x, y, radius, 0, 2 * math.pi)
    ctx.fill()


def ridge(rng, base, roughness, spread, points=96):
    """A mountain line: midpoint displacement over the canvas width, `base` as mean height."""
    heights = [base + rng.uniform(-spread, spread), base + rng.uniform(-spread, spread)]
    amplitude = spread
    while len(heights) < points:
        refined = []
        for left, right in zip(heights, heights[1:]):
            refined += [left, (left + right) / 2 + rng.uniform(-amplitude, amplitude)]
        refined.append(heights[-1])
        heights = refined
        amplitude *= roughness
    step = WIDTH / (len(heights) - 1)
    return [(i * step, h) for i, h in enumerate(heights)]


def fill_ridge(ctx, line, top_colour, bottom_colour, bottom=HEIGHT):
    ctx.move_to(0, bottom)
    for x, y in line:
        ctx.line_to(x, y)
    ctx.line_to(WIDTH, bottom)
    ctx.close_path()
    top = min(y for _, y in line)
    ctx.set_source(vertical_gradient(ctx, top, bottom, [(0, top_colour), (1, bottom_colour)]))
    ctx.fill()


def fog(ctx, y, height, colour, strength):
    gradient = cairo.LinearGradient(0, y - height, 0, y + height)
    gradient.add_color_stop_rgba(0, *colour[:3], 0)
    gradient.add_color_stop_rgba(0.5, *colour[:3], strength)
    gradient.add_color_stop_rgba(1, *colour[:3], 0)
    ctx.set_source(gradient)
    ctx.rectangle(0, y - height, WIDTH, 2 * height)
    ctx.fill()


def vignette(ctx, strength=0.75):
    gradient = cairo.RadialGradient(WIDTH / 2, HEIGHT * 0.45, HEIGHT * 0.35,
                                    WIDTH / 2, HEIGHT * 0.45, WIDTH * 0.72)
    gradient.add_color_stop_rgba(0, 0, 0, 0, 0)
    gradient.add_color_stop_rgba(1, 0.01, 0.02, 0.04, strength)
    ctx.set_source(gradient)
    ctx.paint()


def lit_window(ctx, rng, x, y, w, h, warmth=1.0):
    colour = rng.choice((rgb("#ffcf7a"), rgb("#ffb457"), rgb("#ffe3a3")))
    glow(ctx, x + w / 2, y + h / 2, max(w, h) * 3.2, colour, 0.18 * warmth)
    ctx.set_source_rgba(*colour[:3], 0.92)
    ctx.rectangle(x, y, w, h)
    ctx.fill()


def tower(ctx, rng, x, base, width, height, colour, roof="cone", windows=True):
    """A tower: body, crenellations or a pointed roof, a few lit slits."""
    ctx.set_source_rgba(*colour)
    ctx.rectangle(x, base - height, width, height)
    ctx.fill()
    top = base - height
    if roof == "cone":
        ctx.move_to(x - width * 0.12, top)
        ctx.line_to(x + width / 2, top - width * 1.35)
        ctx.line_to(x + width * 1.12, top)
        ctx.close_path()
        ctx.fill()
        ctx.set_line_width(1.2)
        ctx.move_to(x + width / 2, top - width * 1.35)
        ctx.line_to(x + width / 2, top - width * 1.35 - 14)
        ctx.stroke()
        ctx.move_to(x + width / 2, top - width * 1.35 - 14)
        ctx.line_to(x + width / 2 + 11, top - width * 1.35 - 10)
        ctx.line_to(x + width / 2, top - width * 1.35 - 6)
        ctx.fill()
    else:
        merlon = width / 7
        for i in range(0, 7, 2):
            ctx.rectangle(x + i * merlon, top - merlon * 1.1, merlon, merlon * 1.1)
        ctx.fill()
    if windows:
        for row in range(int(height // 38)):
            if rng.random() < 0.55:
                lit_window(ctx, rng, x + width / 2 - 2, top + 18 + row * 38, 4, 9)


def house_row(ctx, rng, base, min_h, max_h, colour, light_chance, x_from=-20, x_to=WIDTH + 20):
    x = x_from
    while x < x_to:
        w = rng.uniform(26, 58)
        h = rng.uniform(min_h, max_h)
        ctx.set_source_rgba(*colour)
        ctx.rectangle(x, base - h, w, h + 2)
        ctx.fill()
        ctx.move_to(x - 3, base - h)
        ctx.line_to(x + w / 2, base - h - w * rng.uniform(0.45, 0.8))
        ctx.line_to(x + w + 3, base - h)
        ctx.close_path()
        ctx.fill()
        if rng.random() < 0.35:  # chimney
            ctx.rectangle(x + w * 0.7, base - h - w * 0.5, 5, w * 0.3)
            ctx.fill()
        for wy in range(int(base - h + 10), int(base - 8), 16):
            for wx in range(int(x + 6), int(x + w - 8), 13):
                if rng.random() < light_chance:
                    lit_window(ctx, rng, wx, wy, 5, 7, warmth=0.8)
        x += w + rng.uniform(-4, 6)


def figure(ctx, x, base, scale, colour, weapon, cape_wind=1.0):
    """A cloaked hero in silhouette, facing right, `scale` 1 being about 150 px tall."""
    s = scale
    ctx.set_source_rgba(*colour)
    # cloak from shoulders to the ground, blown back by the wind
    ctx.move_to(x - 14 * s, base - 112 * s)
    ctx.curve_to(x - 40 * s * cape_wind, base - 80 * s, x - 52 * s * cape_wind, base - 30 * s,
                 x - 62 * s * cape_wind, base - 4 * s)
    ctx.line_to(x + 20 * s, base)
    ctx.curve_to(x + 22 * s, base - 40 * s, x + 18 * s, base - 90 * s, x + 14 * s, base - 112 * s)
    ctx.close_path()
    ctx.fill()
    # head and hood
    ctx.arc(x, base - 124 * s, 12 * s, 0, 2 * math.pi)
    ctx.fill()
    ctx.move_to(x - 13 * s, base - 122 * s)
    ctx.line_to(x - 20 * s, base - 104 * s)
    ctx.line_to(x + 12 * s, base - 110 * s)
    ctx.close_path()
    ctx.fill()
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    if weapon == "spear":
        ctx.set_line_width(3.2 * s)
        ctx.move_to(x + 16 * s, base + 2 * s)
        ctx.line_to(x + 30 * s, base - 190 * s)
        ctx.stroke()
        ctx.move_to(x + 30 * s, base - 206 * s)
        ctx.line_to(x + 35 * s, base - 186 * s)
        ctx.line_to(x + 26 * s, base - 187 * s)
        ctx.close_path()
        ctx.fill()
        # pennant
        ctx.move_to(x + 29 * s, base - 184 * s)
        ctx.curve_to(x + 52 * s, base - 182 * s, x + 60 * s, base - 170 * s, x + 78 * s, base - 172 * s)
        ctx.line_to(x + 28 * s, base - 160 * s)
        ctx.close_path()
        ctx.fill()
    elif weapon == "sword":
        ctx.set_line_width(4 * s)
        ctx.move_to(x + 14 * s, base - 76 * s)
        ctx.line_to(x + 58 * s, base - 160 * s)
        ctx.stroke()
        ctx.set_line_width(3 * s)
        ctx.move_to(x + 8 * s, base - 88 * s)
        ctx.line_to(x + 28 * s, base - 78 * s)
        ctx.stroke()
    elif weapon == "staff":
        ctx.set_line_width(3.5 * s)
        ctx.move_to(x + 18 * s, base)
        ctx.line_to(x + 24 * s, base - 162 * s)
        ctx.stroke()
        glow(ctx, x + 24 * s, base - 168 * s, 38 * s, rgb("#7fd8ff"), 0.75)
        ctx.set_source_rgba(*rgb("#dff6ff"))
        ctx.arc(x + 24 * s, base - 168 * s, 4.5 * s, 0, 2 * math.pi)
        ctx.fill()
        ctx.set_source_rgba(*colour)
    elif weapon == "bow":
        ctx.set_line_width(2.6 * s)
        ctx.arc(x + 4 * s, base - 92 * s, 52 * s, -1.15, 1.15)
        ctx.stroke()
        ctx.set_line_width(0.8 * s)
        ctx.move_to(x + 4 * s + 52 * s * math.cos(-1.15), base - 92 * s + 52 * s * math.sin(-1.15))
        ctx.line_to(x + 4 * s + 52 * s * math.cos(1.15), base - 92 * s + 52 * s * math.sin(1.15))
        ctx.stroke()


def embers(ctx, rng, count, x0, x1, y0, y1, colour):
    for _ in range(count):
        x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
        r = rng.uniform(0.8, 2.2)
        glow(ctx, x, y, r * 5, colour, rng.uniform(0.25, 0.6))
        ctx.set_source_rgba(*colour[:3], 0.9)
        ctx.arc(x, y, r * 0.6, 0, 2 * math.pi)
        ctx.fill()


def new_canvas():
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, WIDTH, HEIGHT)
    return surface, cairo.Context(surface)


def draw_heroes(path):
    """Sign-in: a band of heroes on a ridge at dusk, looking out over misty valleys."""
    rng = random.Random(11)
    surface, ctx = new_canvas()
    fill_sky(ctx, [(0, rgb("#070b1a")), (0.45, rgb("#1a2446")), (0.72, rgb("#5a3a52")),
                   (0.86, rgb("#c2673f")), (1, rgb("#f0a04b"))])
    stars(ctx, rng, 260, 330)
    glow(ctx, 860, 560, 520, rgb("#ff9a4a"), 0.55)
    for base, spread, top, bottom in ((430, 60, rgb("#4b3a58"), rgb("#6c4a55")),
                                      (480, 55, rgb("#2f2a45"), rgb("#4a3346")),
                                      (540, 45, rgb("#1c1a30"), rgb("#2a2033"))):
        fill_ridge(ctx, ridge(rng, base, 0.55, spread), top, bottom)
        fog(ctx, base + 40, 40, rgb("#e39a6a"), 0.16)
    # the heroes' ridge in the foreground, rising to the right
    line = [(x, 640 - 120 * math.sin(min(1, x / 1192) * math.pi * 0.62) + rng.uniform(-3, 3))
            for x in range(0, WIDTH + 8, 8)]
    fill_ridge(ctx, line, rgb("#0b0c16"), rgb("#05060c"))
    dark = rgb("#07080f")
    for x, scale, weapon, wind in ((640, 0.92, "bow", 0.9), (735, 1.05, "sword", 1.0),
                                   (850, 1.18, "spear", 1.1), (965, 1.0, "staff", 0.95)):
        base = 640 - 120 * math.sin(x / 1192 * math.pi * 0.62) + 4
        figure(ctx, x, base, scale, dark, weapon, wind)
    embers(ctx, rng, 40, 500, 1192, 300, 640, rgb("#ffb35c"))
    vignette(ctx, 0.7)
    surface.write_to_png(path)


def draw_city(path):
    """Main and settings: the city by night under the moon, windows lit, mist in the streets."""
    rng = random.Random(23)
    surface, ctx = new_canvas()
    fill_sky(ctx, [(0, rgb("#050913")), (0.5, rgb("#0f1d35")), (0.8, rgb("#1d3350")),
                   (1, rgb("#2a3f58"))])
    stars(ctx, rng, 320, 380)
    moon(ctx, 880, 215, 34)
    fill_ridge(ctx, ridge(rng, 420, 0.55, 40), rgb("#16253b"), rgb("#1b2a40"))
    fog(ctx, 450, 50, rgb("#6d8fb8"), 0.18)
    # distant towers and the cathedral
    far = rgb("#142033")
    for x, w, h, roof in ((150, 26, 150, "cone"), (330, 22, 120, "flat"), (560, 34, 210, "cone"),
                          (600, 20, 130, "cone"), (780, 28, 160, "flat"), (1010, 24, 140, "cone")):
        tower(ctx, rng, x, 520, w, h, far, roof)
    house_row(ctx, rng, 540, 40, 90, rgb("#101a2a"), 0.18)
    fog(ctx, 545, 40, rgb("#7390b5"), 0.2)
    house_row(ctx, rng, 610, 60, 120, rgb("#0b121f"), 0.25)
    fog(ctx, 615, 35, rgb("#8aa2c4"), 0.14)
    house_row(ctx, rng, 700, 70, 130, rgb("#060a12"), 0.3)
    vignette(ctx, 0.8)
    surface.write_to_png(path)


def draw_castle(path):
    """Update: a fortress on a crag above the clouds, torches burning, the sky before dawn."""
    rng = random.Random(37)
    surface, ctx = new_canvas()
    fill_sky(ctx, [(0, rgb("#060812")), (0.5, rgb("#16203c")), (0.78, rgb("#32365a")),
                   (1, rgb("#5a4a66"))])
    stars(ctx, rng, 240, 360)
    glow(ctx, 300, 690, 520, rgb("#ffae6a"), 0.28)
    fill_ridge(ctx, ridge(rng, 470, 0.55, 55), rgb("#29304f"), rgb("#3a3a5a"))
    fog(ctx, 520, 60, rgb("#b9a9c9"), 0.22)
    # the crag
    ctx.move_to(520, HEIGHT)
    crag = [(560, 600), (610, 470), (650, 430), (700, 410), (760, 405), (840, 400), (900, 415),
            (960, 440), (1010, 500), (1060, 590), (1120, HEIGHT)]
    for x, y in crag:
        ctx.line_to(x + rng.uniform(-4, 4), y + rng.uniform(-4, 4))
    ctx.close_path()
    ctx.set_source(vertical_gradient(ctx, 400, HEIGHT, [(0, rgb("#141628")), (1, rgb("#07080f"))]))
    ctx.fill()
    stone = rgb("#0d0f1c")
    ctx.set_source_rgba(*stone)
    ctx.rectangle(650, 330, 290, 90)  # curtain wall
    ctx.fill()
    for i in range(0, 29, 2):
        ctx.rectangle(650 + i * 10, 320, 10, 10)
    ctx.fill()
    for x, w, h, roof in ((630, 44, 190, "cone"), (720, 38, 240, "cone"), (790, 60, 300, "cone"),
                          (875, 40, 210, "flat"), (925, 46, 170, "cone")):
        tower(ctx, rng, x, 420, w, h, stone, roof)
    # gate with a warm light
    glow(ctx, 820, 400, 60, rgb("#ffb25e"), 0.6)
    ctx.set_source_rgba(*rgb("#ffc47a"))
    ctx.arc(820, 395, 12, math.pi, 0)
    ctx.line_to(832, 420)
    ctx.line_to(808, 420)
    ctx.close_path()
    ctx.fill()
    for x, y in ((655, 330), (940, 330), (745, 310)):
        glow(ctx, x, y, 40, rgb("#ff9a3c"), 0.7)
    # clouds drifting below the crag
    for i in range(9):
        fog(ctx, 560 + i * 16, 22, rgb("#c7b8d4"), 0.08 + 0.02 * (i % 3))
    fill_ridge(ctx, ridge(rng, 640, 0.5, 20), rgb("#0c0d18"), rgb("#05060b"))
    embers(ctx, rng, 25, 600, 1000, 250, 420, rgb("#ffb35c"))
    vignette(ctx, 0.75)
    surface.write_to_png(path)


def draw_call(path):
    """Steam: a road through a valley towards a glowing gate of light, inviting to set out."""
    rng = random.Random(41)
    surface, ctx = new_canvas()
    fill_sky(ctx, [(0, rgb("#081019")), (0.5, rgb("#123046")), (0.8, rgb("#2f6a7a")),
                   (1, rgb("#79b3a8"))])
    stars(ctx, rng, 180, 300)
    glow(ctx, 596, 420, 600, rgb("#9fe8ff"), 0.35)
    for base, spread, top, bottom in ((400, 70, rgb("#1f4a5c"), rgb("#2a5d66")),
                                      (470, 60, rgb("#14333f"), rgb("#1b4048")),
                                      (540, 50, rgb("#0b1e26"), rgb("#10262c"))):
        fill_ridge(ctx, ridge(rng, base, 0.55, spread), top, bottom)
        fog(ctx, base + 30, 36, rgb("#a8e6e0"), 0.14)
    # the gate: two standing stones and the light between them
    glow(ctx, 596, 470, 170, rgb("#c9f6ff"), 0.7)
    ctx.set_source_rgba(*rgb("#081419"))
    for x in (556, 622):
        ctx.move_to(x, 520)
        ctx.line_to(x + 4, 420)
        ctx.line_to(x + 14, 412)
        ctx.line_to(x + 20, 520)
        ctx.close_path()
        ctx.fill()
    ctx.rectangle(548, 404, 102, 12)
    ctx.fill()
    # the road, widening towards the viewer
    ctx.move_to(588, 520)
    ctx.curve_to(560, 580, 470, 620, 380, HEIGHT)
    ctx.line_to(760, HEIGHT)
    ctx.curve_to(700, 620, 620, 580, 606, 520)
    ctx.close_path()
    ctx.set_source(vertical_gradient(ctx, 520, HEIGHT, [(0, rgb("#b8e8e0", 0.55)),
                                                       (1, rgb("#33545a", 0.6))]))
    ctx.fill()
    fill_ridge(ctx, [(x, 640 + 30 * math.sin(x / 90.0) + rng.uniform(-4, 4))
                     for x in range(0, WIDTH + 10, 10)], rgb("#061014"), rgb("#030809"))
    embers(ctx, rng, 30, 380, 820, 300, 560, rgb("#c6fbff"))
    vignette(ctx, 0.7)
    surface.write_to_png(path)


def crest_path(ctx, cx, top, width, height):
    ctx.move_to(cx, top)
    ctx.curve_to(cx + width * 0.28, top + height * 0.08, cx + width * 0.42, top + height * 0.04,
                 cx + width / 2, top + height * 0.02)
    ctx.curve_to(cx + width / 2, top + height * 0.55, cx + width * 0.32, top + height * 0.82,
                 cx, top + height)
    ctx.curve_to(cx - width * 0.32, top + height * 0.82, cx - width / 2, top + height * 0.55,
                 cx - width / 2, top + height * 0.02)
    ctx.curve_to(cx - width * 0.42, top + height * 0.04, cx - width * 0.28, top + height * 0.08,
                 cx, top)
    ctx.close_path()


def draw_logo(path):
    """The crest: a gold-rimmed shield with a V of two blades and a star above them."""
    size = 480
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    ctx = cairo.Context(surface)
    cx = size / 2
    gold = cairo.LinearGradient(0, 40, 0, 440)
    for offset, colour in ((0, "#fff1c4"), (0.35, "#e8b455"), (0.7, "#b5772a"), (1, "#f2cf7e")):
        gold.add_color_stop_rgba(offset, *rgb(colour))
    glow(ctx, cx, 250, 230, rgb("#f0b050"), 0.25)
    crest_path(ctx, cx, 36, 340, 410)
    ctx.set_source(gold)
    ctx.fill()
    crest_path(ctx, cx, 58, 296, 364)
    field = cairo.LinearGradient(0, 58, 0, 420)
    field.add_color_stop_rgba(0, *rgb("#1d2f52"))
    field.add_color_stop_rgba(1, *rgb("#0a1224"))
    ctx.set_source(field)
    ctx.fill()
    crest_path(ctx, cx, 72, 268, 336)
    ctx.set_line_width(3)
    ctx.set_source_rgba(*rgb("#e8b455", 0.55))
    ctx.stroke()
    # two blades crossing into a V
    for side in (-1, 1):
        ctx.save()
        ctx.translate(cx, 352)
        ctx.rotate(side * 0.42)
        ctx.move_to(0, 0)
        ctx.line_to(-13, -40)
        ctx.line_to(-9, -210)
        ctx.line_to(0, -240)
        ctx.line_to(9, -210)
        ctx.line_to(13, -40)
        ctx.close_path()
        ctx.set_source(gold)
        ctx.fill()
        ctx.move_to(0, -20)
        ctx.line_to(0, -222)
        ctx.set_line_width(2)
        ctx.set_source_rgba(*rgb("#7a4a16", 0.6))
        ctx.stroke()
        ctx.rectangle(-30, -200, 60, 9)  # cross guard near the top: the blades hang hilt up
        ctx.set_source(gold)
        ctx.fill()
        ctx.rectangle(-5, -238, 10, 36)
        ctx.fill()
        ctx.restore()
    # the star
    glow(ctx, cx, 150, 70, rgb("#bfe6ff"), 0.8)
    ctx.move_to(cx, 112)
    for i in range(1, 8):
        angle = -math.pi / 2 + i * math.pi / 4
        radius = 38 if i % 2 == 0 else 10
        ctx.line_to(cx + radius * math.cos(angle), 150 + radius * math.sin(angle))
    ctx.close_path()
    ctx.set_source_rgba(*rgb("#f4fbff"))
    ctx.fill()
    surface.write_to_png(path)


PICTURES = {
    "vmq-logo.png": draw_logo,
    "bg-heroes-online.png": draw_heroes,
    "bg-stadt.png": draw_city,
    "bg-burg.png": draw_castle,
    "bg-cta.png": draw_call,
}


def draw_all(out):
    os.makedirs(out, exist_ok=True)
    for name, draw in PICTURES.items():
        draw(os.path.join(out, name))


def same_pixels(left, right):
    # Pixels, not file bytes: another zlib may pack the same picture differently.
    a = cairo.ImageSurface.create_from_png(left)
    b = cairo.ImageSurface.create_from_png(right)
    return (a.get_width(), a.get_height(), a.get_format()) == (b.get_width(), b.get_height(), b.get_format()) \
        and bytes(a.get_data()) == bytes(b.get_data())


def check(folder):
    with tempfile.TemporaryDirectory() as scratch:
        draw_all(scratch)
        differing = [name for name in PICTURES
                     if not os.path.exists(os.path.join(folder, name))
                     or not same_pixels(os.path.join(folder, name), os.path.join(scratch, name))]
    for name in differing:
        print(f"{name}: differs from what scripts/make-ui-art draws", file=sys.stderr)
    print(f"{len(PICTURES) - len(differing)} passed, {len(differing)} failed")
    return 1 if differing else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    draw_all(sys.argv[1] if len(sys.argv) > 1 else ".")


if __name__ == "__main__":
    main()
