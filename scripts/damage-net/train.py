#!/usr/bin/env python3
"""Trains the damage detector's network and writes it as ONNX.

Every training crop gets fresh damage drawn on it (scratches, fibres, specks, creases, of many
widths, tones and strengths), so the network never sees the same defect twice; the truth is
every pixel the damage moved by more than 8 levels in any channel. Photos come from the command
line (a list file, one path a line); the held-out and report photos must not be in it.

    train.py --photos LIST --out damage-net.onnx [--minutes 50] [--seed 1]
             [--widths 16,24,40,64,96] [--procs 4 --threads 2]
             [--resume X.onnx.pt | --resume-exported resources/damage/damage-net.onnx:a]
"""
import argparse
import math
import os
import random
import sys
import time

import cv2
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
import torch.distributed as dist

CROP = 160
TRUTH_LEVELS = 8


# ---------------------------------------------------------------------------------------------
# The network: a small U-Net, so a pixel is judged with the pixels around it (a scratch goes on
# in a line, texture does not).

def block(cin, cout):
    return nn.Sequential(
        nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True),
        nn.Conv2d(cout, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class DamageNet(nn.Module):
    """Three halvings by default; with four (and a fifth width) a pixel is judged with about
    200 px around it, so a faint line across dense texture has a longer run to show itself."""

    def __init__(self, widths=(16, 24, 40, 64)):
        super().__init__()
        self.halvings = len(widths) - 1
        if self.halvings not in (3, 4):
            raise ValueError("three or four halvings")
        w = widths
        self.enc0 = block(3, w[0])
        self.enc1 = block(w[0], w[1])
        self.enc2 = block(w[1], w[2])
        if self.halvings == 4:
            self.enc3 = block(w[2], w[3])
            self.up3 = nn.ConvTranspose2d(w[4], w[3], 2, stride=2)
            self.dec3 = block(2 * w[3], w[3])
        self.mid = block(w[-2], w[-1])
        self.up2 = nn.ConvTranspose2d(w[3], w[2], 2, stride=2)
        self.dec2 = block(2 * w[2], w[2])
        self.up1 = nn.ConvTranspose2d(w[2], w[1], 2, stride=2)
        self.dec1 = block(2 * w[1], w[1])
        self.up0 = nn.ConvTranspose2d(w[1], w[0], 2, stride=2)
        self.dec0 = block(2 * w[0], w[0])
        self.head = nn.Conv2d(w[0], 1, 1)

    def forward(self, x):
        e0 = self.enc0(x)
        e1 = self.enc1(F.max_pool2d(e0, 2))
        e2 = self.enc2(F.max_pool2d(e1, 2))
        if self.halvings == 4:
            e3 = self.enc3(F.max_pool2d(e2, 2))
            m = self.mid(F.max_pool2d(e3, 2))
            d3 = self.dec3(torch.cat([self.up3(m), e3], 1))
        else:
            d3 = self.mid(F.max_pool2d(e2, 2))
        d2 = self.dec2(torch.cat([self.up2(d3), e2], 1))
        d1 = self.dec1(torch.cat([self.up1(d2), e1], 1))
        d0 = self.dec0(torch.cat([self.up0(d1), e0], 1))
        return self.head(d0)  # logits


def load_exported(model, path):
    """Loads a DamageNet from its ONNX export, where each batch norm is folded into its
    convolution: the convolution takes the folded weights and the norm passes the folded bias on
    (unit scale, zero mean, unit variance). Train it with the norms kept in eval mode: their
    statistics are gone, and batch statistics would undo the folding. `path` may name one member
    of a pair joined by ensemble.py: FILE:a or FILE:b."""
    import onnx
    from onnx import numpy_helper
    prefix = ""
    if path.endswith((":a", ":b")):
        path, prefix = path[:-2], path[-1] + "_"
    g = onnx.load(path).graph
    inits = {i.name: numpy_helper.to_array(i).copy() for i in g.initializer}
    convs = [n for n in g.node if n.op_type == "Conv" and n.name.startswith(prefix)]
    # In the order of forward(), which is the export's order of convolutions.
    if model.halvings == 4:
        blocks = [model.enc0, model.enc1, model.enc2, model.enc3, model.mid, model.dec3,
                  model.dec2, model.dec1, model.dec0]
    else:
        blocks = [model.enc0, model.enc1, model.enc2, model.mid, model.dec2, model.dec1,
                  model.dec0]
    pairs = [(b[i], b[i + 1]) for b in blocks for i in (0, 3)]
    if len(convs) != len(pairs) + 1:
        raise ValueError(f"{path}: {len(convs)} convolutions, expected {len(pairs) + 1}")
    with torch.no_grad():
        for node, (conv, norm) in zip(convs, pairs):
            conv.weight.copy_(torch.from_numpy(inits[node.input[1]]))
            norm.weight.fill_(1.0)
            norm.bias.copy_(torch.from_numpy(inits[node.input[2]]))
            norm.running_mean.zero_()
            norm.running_var.fill_(1.0 - norm.eps)
        ups = ("up3", "up2", "up1", "up0") if model.halvings == 4 else ("up2", "up1", "up0")
        for name in ups + ("head",):
            layer = getattr(model, name)
            layer.weight.copy_(torch.from_numpy(inits[prefix + name + ".weight"]))
            layer.bias.copy_(torch.from_numpy(inits[prefix + name + ".bias"]))


def has_folded_norms(model):
    """Whether the norms are load_exported's pass-throughs (also in a checkpoint of a run that
    went on from an export)."""
    norms = [m for m in model.modules() if isinstance(m, nn.BatchNorm2d)]
    return all(bool((m.running_mean == 0).all()) and
               bool((m.running_var == 1.0 - m.eps).all()) for m in norms)


def freeze_norm_statistics(model):
    for m in model.modules():
        if isinstance(m, nn.BatchNorm2d):
            m.eval()


# ---------------------------------------------------------------------------------------------
# Damage drawing. Strokes are drawn four times larger and shrunk by area, which gives them
# anti-aliased edges and widths below a pixel.

SS = 4


def smooth_wander(rng, n, depth, cycles_max):
    t = np.linspace(0.0, 1.0, n)
    f1, f2 = rng.uniform(0.3, cycles_max, 2)
    p1, p2 = rng.uniform(0, 2 * math.pi, 2)
    s = 0.6 * np.sin(2 * math.pi * f1 * t + p1) + 0.4 * np.sin(2 * math.pi * f2 * t + p2)
    return 1.0 - depth * 0.5 * (1.0 - s)


def path_points(rng, size, length, kind):
    """Points (x, y) along a path through a random point of a canvas of `size` (h, w)."""
    h, w = size
    n = max(8, int(length / 3))
    c = np.array([rng.uniform(0, w), rng.uniform(0, h)])
    if kind == "fibre":
        # A curly random walk with smoothly changing heading.
        heading = rng.uniform(0, 2 * math.pi)
        turn = np.cumsum(rng.normal(0, rng.uniform(0.05, 0.35), n))
        turn = cv2.GaussianBlur(turn.reshape(1, -1), (0, 0), 3).ravel()
        step = length / n
        ang = heading + turn
        pts = np.cumsum(np.stack([np.cos(ang), np.sin(ang)], 1) * step, 0)
        return pts - pts.mean(0) + c
    angle = rng.uniform(0, math.pi)
    d = np.array([math.cos(angle), math.sin(angle)])
    nrm = np.array([-d[1], d[0]])
    t = np.linspace(0.0, 1.0, n)
    off = np.zeros(n)
    if kind in ("bowed", "crease"):
        off += rng.uniform(-0.06, 0.06) * length * 4 * t * (1 - t)
    if kind == "crease" or rng.random() < 0.3:
        off += rng.uniform(0.3, 2.5) * np.sin(2 * math.pi * t * length / rng.uniform(60, 300)
                                              + rng.uniform(0, 6.3))
    return c[None, :] + (t[:, None] - 0.5) * length * d[None, :] + off[:, None] * nrm[None, :]


def stroke_alpha(size, pts, half_widths, opacities):
    """Coverage times opacity of a stroke along `pts` on a canvas of `size`."""
    h, w = size
    big = np.zeros((h * SS, w * SS), np.uint8)
    p = np.round(pts * SS + (SS - 1) / 2.0).astype(np.int32)
    for i in range(len(p) - 1):
        thick = max(1, int(round(2 * half_widths[i] * SS)))
        cv2.line(big, tuple(map(int, p[i])), tuple(map(int, p[i + 1])),
                 int(round(255 * opacities[i])), thick, cv2.LINE_8)
    return cv2.resize(big, (w, h), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0


def blob_alpha(size, rng, centre, radius, opacity):
    h, w = size
    big = np.zeros((h * SS, w * SS), np.uint8)
    k = rng.integers(2, 6)
    phase = rng.uniform(0, 2 * math.pi)
    depth = rng.uniform(0.0, 0.35)
    stretch = rng.uniform(1.0, 2.2) if rng.random() < 0.3 else 1.0
    rot = rng.uniform(0, math.pi)
    a = np.linspace(0, 2 * math.pi, 48, endpoint=False)
    r = radius * (1 + depth * np.sin(k * a + phase)) * (1 + 0.15 * rng.normal(size=48).clip(-2, 2))
    x = r * np.cos(a) * stretch
    y = r * np.sin(a)
    xr = x * math.cos(rot) - y * math.sin(rot)
    yr = x * math.sin(rot) + y * math.cos(rot)
    poly = np.stack([xr + centre[0], yr + centre[1]], 1) * SS + (SS - 1) / 2.0
    cv2.fillPoly(big, [np.round(poly).astype(np.int32)], int(round(255 * opacity)), cv2.LINE_8)
    return cv2.resize(big, (w, h), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0


def tone(rng, light, cast_max, img=None, alpha=None):
    if rng.random() < 0.2 and img is not None:
        # A tone relative to the ground under the defect: lighter or darker by a margin.
        m = img[alpha > 0.3].mean(0) if (alpha > 0.3).any() else img.reshape(-1, 3).mean(0)
        base = float(m.mean()) + (1 if light else -1) * rng.uniform(30, 110)
        base = min(255.0, max(0.0, base))
    else:
        base = rng.uniform(195, 255) if light else rng.uniform(0, 60)
    cast = rng.uniform(-cast_max, cast_max)
    return np.array([base - cast, base, base + cast], np.float32).clip(0, 255)


def soften(rng, alpha):
    if rng.random() < 0.35:
        alpha = cv2.GaussianBlur(alpha, (0, 0), rng.uniform(0.4, 1.2))
    return alpha


def blend(img, alpha, t):
    img += alpha[:, :, None] * (t[None, None, :] - img)


def add_damage(rng, img, grey, scale=1.0):
    """Draws damage onto a float32 HxWx3 crop in place; `scale` widens every defect (the damage
    of a print scanned that many times finer) and makes specks and fibres fewer by its square,
    scratches by at most half (a crop should still hold some) and creases no fewer."""
    h, w = img.shape[:2]
    side = max(h, w)
    cast = 0.0 if grey else (rng.uniform(0, 8) if rng.random() < 0.7 else 0.0)
    level = rng.choice([0.0, 0.5, 1.0, 2.0, 3.0], p=[0.12, 0.2, 0.33, 0.25, 0.1])
    fewer = 1.0 / (scale * scale)
    n_scratch = rng.poisson(2.0 * level * max(fewer, 0.5))
    n_fibre = rng.poisson(0.6 * level * fewer)
    n_speck = rng.poisson(5.0 * level * fewer)
    n_crease = rng.poisson(0.35 * level)
    bold = rng.random() < 0.4
    for _ in range(n_crease):
        length = rng.uniform(0.8, 3.0) * side
        pts = path_points(rng, (h, w), length, "crease")
        n = len(pts)
        hw = 0.5 * rng.uniform(2.0, 7.0) * scale
        op = rng.uniform(0.25, 0.75) * smooth_wander(rng, n, 0.3, 2.5)
        a = soften(rng, stroke_alpha((h, w), pts, np.full(n, hw), op))
        blend(img, a, tone(rng, True, cast))
        tang = np.gradient(pts, axis=0)
        tang /= np.maximum(1e-9, np.linalg.norm(tang, axis=1, keepdims=True))
        nrm = np.stack([-tang[:, 1], tang[:, 0]], 1)
        sh = hw * rng.uniform(0.4, 0.8)
        sgn = 1.0 if rng.random() < 0.5 else -1.0
        spts = pts + nrm * sgn * (hw + sh + 0.5)
        sop = op * rng.uniform(0.4, 0.9)
        a = cv2.GaussianBlur(stroke_alpha((h, w), spts, np.full(n, sh), sop), (0, 0), 0.8)
        blend(img, a, tone(rng, False, cast))
    for _ in range(n_scratch):
        length = rng.uniform(0.3, 4.0) * side
        kind = "bowed" if rng.random() < 0.5 else "straight"
        pts = path_points(rng, (h, w), length, kind)
        n = len(pts)
        wmax = 6.0 if bold else 4.0
        hw = 0.5 * (rng.uniform(0.6, wmax) if rng.random() < 0.8 else rng.uniform(0.6, 1.6))
        hw *= scale
        hws = np.maximum(0.3, hw * smooth_wander(rng, n, 0.4, 2.0))
        omin = 0.6 if bold else 0.2
        op = rng.uniform(omin, 1.0) * smooth_wander(rng, n, rng.uniform(0.0, 0.6), 3.0)
        if rng.random() < 0.3:  # broken scratch: gaps along it
            gaps = smooth_wander(rng, n, 1.0, 6.0) > rng.uniform(0.2, 0.5)
            op = op * gaps
        a = soften(rng, stroke_alpha((h, w), pts, hws, op))
        blend(img, a, tone(rng, rng.random() < 0.6, cast, img, a))
    for _ in range(n_fibre):
        length = rng.uniform(15, 160) * scale
        pts = path_points(rng, (h, w), length, "fibre")
        n = len(pts)
        hw = 0.5 * rng.uniform(0.6, 2.2) * scale
        op = rng.uniform(0.4, 1.0) * smooth_wander(rng, n, 0.4, 2.0)
        a = soften(rng, stroke_alpha((h, w), pts, np.full(n, hw), op))
        blend(img, a, tone(rng, rng.random() < 0.4, cast, img, a))
    for _ in range(n_speck):
        c = (rng.uniform(0, w), rng.uniform(0, h))
        r = (rng.uniform(0.6, 6.0) if rng.random() < 0.85 else rng.uniform(4.0, 10.0)) * scale
        op = rng.uniform(0.45, 1.0)
        a = blob_alpha((h, w), rng, c, r, op)
        a = cv2.GaussianBlur(a, (0, 0), rng.uniform(0.3, 1.0))
        blend(img, a, tone(rng, rng.random() < 0.5, cast, img, a))


# ---------------------------------------------------------------------------------------------
# Drawn scenes that are not damage: line gratings, text, outlines on plain or noisy ground.

def drawn_scene(rng, h, w):
    img = np.full((h, w, 3), rng.uniform(20, 235), np.float32)
    img += rng.uniform(-30, 30, 3).astype(np.float32)
    gx, gy = np.meshgrid(np.linspace(-1, 1, w), np.linspace(-1, 1, h))
    img += (rng.uniform(-40, 40) * gx + rng.uniform(-40, 40) * gy)[:, :, None]
    kind = rng.integers(0, 4)
    if kind == 0:  # grating of many thin parallel lines
        ang = rng.uniform(0, math.pi)
        period = rng.uniform(3, 12)
        coord = gx * w / 2 * math.cos(ang) + gy * h / 2 * math.sin(ang)
        amp = rng.uniform(15, 80)
        img += (amp * (np.sin(2 * math.pi * coord / period) > rng.uniform(0.3, 0.9)))[:, :, None]
    elif kind == 1:  # text
        for _ in range(rng.integers(3, 12)):
            s = "".join(chr(rng.integers(65, 123)) for _ in range(rng.integers(3, 12)))
            c = float(rng.uniform(0, 255))
            cv2.putText(img, s, (int(rng.uniform(-20, w)), int(rng.uniform(0, h + 10))),
                        int(rng.integers(0, 8)), rng.uniform(0.3, 1.5), (c, c, c),
                        int(rng.integers(1, 3)), cv2.LINE_AA)
    elif kind == 2:  # shapes, some with a light or dark rim along their edge (a cup's lip)
        for _ in range(rng.integers(2, 8)):
            fill = tuple(float(v) for v in rng.uniform(0, 255, 3))
            rim = tuple(float(v) for v in (rng.uniform(200, 255, 3) if rng.random() < 0.6
                                           else rng.uniform(0, 50, 3)))
            thick = int(rng.integers(1, 4))
            c = (int(rng.uniform(0, w)), int(rng.uniform(0, h)))
            axes = (int(rng.uniform(8, 90)), int(rng.uniform(8, 90)))
            angle = float(rng.uniform(0, 180))
            cv2.ellipse(img, c, axes, angle, 0, 360, fill, -1, cv2.LINE_AA)
            if rng.random() < 0.7:
                start = float(rng.uniform(0, 360))
                cv2.ellipse(img, c, axes, angle, start, start + rng.uniform(60, 360), rim, thick,
                            cv2.LINE_AA)
    img += rng.normal(0, rng.uniform(0, 8), img.shape).astype(np.float32)
    return img.clip(0, 255)


# ---------------------------------------------------------------------------------------------

def load_photos(list_file):
    photos = []
    for line in open(list_file):
        path = line.strip()
        if not path:
            continue
        im = cv2.imread(path, cv2.IMREAD_COLOR)
        if im is None:
            print("cannot read", path, file=sys.stderr)
            continue
        for long_side in (700, 1100, 1600):
            s = long_side / max(im.shape[:2])
            if s >= 1.0:
                photos.append(im)
                break
            photos.append(cv2.resize(im, None, fx=s, fy=s, interpolation=cv2.INTER_AREA))
    return photos


def busiest_crop(rng, im, h, w, tries):
    """The crop with the most fine detail of `tries` random ones (dense texture: grass, gravel)."""
    best, best_energy = None, -1.0
    for _ in range(tries):
        y = rng.integers(0, im.shape[0] - h + 1)
        x = rng.integers(0, im.shape[1] - w + 1)
        crop = im[y:y + h, x:x + w]
        g = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY).astype(np.float32)
        energy = float(np.abs(cv2.Laplacian(g, cv2.CV_32F)).mean())
        if energy > best_energy:
            best, best_energy = crop, energy
    return best


TEXTURE_SHARE = 0.0
WIDE_SHARE = 0.0  # share of crops whose damage is drawn 1 to WIDE_MAX times as wide
WIDE_MAX = 1.0


def sample(rng, photos):
    h = w = CROP
    grey = rng.random() < 0.35
    if rng.random() < 0.12:
        clean = drawn_scene(rng, h, w)
    else:
        im = photos[rng.integers(len(photos))]
        tries = 6 if rng.random() < TEXTURE_SHARE else 1
        clean = busiest_crop(rng, im, h, w, tries).astype(np.float32)
        if rng.random() < 0.5:
            clean = clean[:, ::-1]
        if rng.random() < 0.5:
            clean = clean[::-1]
        if rng.random() < 0.5:
            clean = clean.transpose(1, 0, 2)
        clean = np.ascontiguousarray(clean)
        if rng.random() < 0.2:  # exposure and contrast of another print
            clean = (clean - 128) * rng.uniform(0.6, 1.2) + 128 + rng.uniform(-30, 30)
        if rng.random() < 0.15:  # film grain
            clean = clean + rng.normal(0, rng.uniform(2, 7), clean.shape)
    if grey:
        g = cv2.cvtColor(clean.clip(0, 255).astype(np.float32), cv2.COLOR_BGR2GRAY)
        clean = np.repeat(g[:, :, None], 3, 2)
    clean8 = clean.clip(0, 255).round().astype(np.uint8)
    work = clean8.astype(np.float32)
    scale = 1.0
    if WIDE_SHARE > 0 and rng.random() < WIDE_SHARE:
        scale = rng.uniform(1.0, WIDE_MAX)
    add_damage(rng, work, grey, scale)
    damaged = work.clip(0, 255).round().astype(np.uint8)
    if grey:
        g = cv2.cvtColor(damaged, cv2.COLOR_BGR2GRAY)
        damaged = np.repeat(g[:, :, None], 3, 2)
    truth = (np.abs(damaged.astype(np.int16) - clean8.astype(np.int16)).max(2) > TRUTH_LEVELS)
    if rng.random() < 0.3:
        q = int(rng.integers(85, 101))
        ok, buf = cv2.imencode(".jpg", damaged, [cv2.IMWRITE_JPEG_QUALITY, q])
        damaged = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return damaged, truth


def batch(rng, photos, n):
    xs, ys = [], []
    for _ in range(n):
        d, t = sample(rng, photos)
        xs.append(d.astype(np.float32).transpose(2, 0, 1) / 255.0 - 0.5)
        ys.append(t.astype(np.float32)[None])
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys))


def export(model, path):
    modes = [(m, m.training) for m in model.modules()]  # frozen norms stay frozen
    model.eval()
    dummy = torch.zeros(1, 3, 64, 64)
    tmp = path + ".tmp"
    torch.onnx.export(model, dummy, tmp, input_names=["photo"], output_names=["logit"],
                      opset_version=11, do_constant_folding=True,
                      dynamic_axes={"photo": {2: "h", 3: "w"}, "logit": {2: "h", 3: "w"}})
    # The exporter shares equal folded constants through Identity nodes, which OpenCV's ONNX
    # reader cannot take: give each its own copy instead.
    import onnx
    from onnx import numpy_helper
    graph_model = onnx.load(tmp)
    g = graph_model.graph
    inits = {i.name: i for i in g.initializer}
    keep = []
    for n in g.node:
        if n.op_type == "Identity" and n.input[0] in inits:
            copy = numpy_helper.from_array(numpy_helper.to_array(inits[n.input[0]]), n.output[0])
            g.initializer.append(copy)
        else:
            keep.append(n)
    del g.node[:]
    g.node.extend(keep)
    onnx.checker.check_model(graph_model)
    onnx.save(graph_model, tmp)
    os.replace(tmp, path)
    for m, training in modes:
        m.train(training)


def train(rank, args):
    """One worker of `args.procs`: each draws its own crops and the gradients are averaged, so
    n workers learn as one with an n times larger batch (torch's own threads scale poorly past
    two or three on this small network)."""
    global TEXTURE_SHARE, WIDE_SHARE, WIDE_MAX
    TEXTURE_SHARE = args.texture_share
    WIDE_SHARE, WIDE_MAX = args.wide_share, args.wide_max
    if args.procs > 1:
        dist.init_process_group("gloo", init_method=f"tcp://127.0.0.1:{args.port}",
                                rank=rank, world_size=args.procs)
    lead = rank == 0
    torch.manual_seed(args.seed)  # the same starting weights in every worker
    threads = args.threads or max(1, (os.cpu_count() or 1) // args.procs)
    torch.set_num_threads(threads)
    rng = np.random.default_rng([args.seed, rank])
    cv2.setNumThreads(1)
    photos = load_photos(args.photos)
    if lead:
        print(f"{len(photos)} photo scales loaded; {args.procs} workers of {threads} threads",
              flush=True)

    widths = tuple(int(v) for v in args.widths.split(","))
    model = DamageNet(widths)
    if args.resume:
        model.load_state_dict(torch.load(args.resume))
    if args.resume_exported:
        load_exported(model, args.resume_exported)
    if has_folded_norms(model):
        freeze_norm_statistics(model)
    net = model
    if args.procs > 1:
        net = nn.parallel.DistributedDataParallel(model)
    opt = torch.optim.AdamW(model.parameters(), lr=2e-3, weight_decay=1e-4)
    budget = args.minutes * 60.0
    start = time.time()
    last_ckpt = start
    step = 0
    ema = None
    pos_weight = torch.tensor([2.0])
    while True:
        # The lead's clock decides for all, so every worker takes the same steps.
        elapsed = torch.tensor([time.time() - start], dtype=torch.float64)
        if args.procs > 1:
            dist.broadcast(elapsed, 0)
        elapsed = float(elapsed)
        if elapsed > budget:
            break
        frac = elapsed / budget
        peak = args.lr
        lr = peak * (0.5 * (1 + math.cos(math.pi * frac))) if frac > 0.05 else peak * frac / 0.05 + 1e-5
        for g in opt.param_groups:
            g["lr"] = lr
        x, y = batch(rng, photos, args.batch)
        logit = net(x)
        loss = F.binary_cross_entropy_with_logits(logit, y, pos_weight=pos_weight)
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        ema = loss.item() if ema is None else 0.98 * ema + 0.02 * loss.item()
        if lead and step % 50 == 0:
            print(f"step {step} t={elapsed / 60:.1f}min lr={lr:.2e} loss={ema:.4f}", flush=True)
        if lead and time.time() - last_ckpt > args.checkpoint_every * 60:
            torch.save(model.state_dict(), args.out + ".pt")
            export(model, args.out)
            last_ckpt = time.time()
            print(f"checkpoint at step {step}", flush=True)
    if lead:
        torch.save(model.state_dict(), args.out + ".pt")
        export(model, args.out)
        print(f"done: {step} steps of {args.procs} x {args.batch} crops", flush=True)
    if args.procs > 1:
        dist.destroy_process_group()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--photos", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--minutes", type=float, default=50.0)
    ap.add_argument("--batch", type=int, default=12, help="crops a step, per worker")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--checkpoint-every", type=float, default=10.0, help="minutes")
    resume = ap.add_mutually_exclusive_group()
    resume.add_argument("--resume", default="", help="a checkpoint (.pt) to go on from")
    resume.add_argument("--resume-exported", default="",
                        help="an exported network to go on from (FILE:a or FILE:b: a member of a pair)")
    ap.add_argument("--lr", type=float, default=2e-3, help="peak learning rate")
    ap.add_argument("--texture-share", type=float, default=0.0,
                    help="share of crops taken where the photo has the most fine detail")
    ap.add_argument("--wide-share", type=float, default=0.0,
                    help="share of crops whose damage is drawn wider, as on a finer scan")
    ap.add_argument("--wide-max", type=float, default=2.5, help="how much wider at most")
    ap.add_argument("--widths", default="16,24,40,64",
                    help="channels at each scale: four for three halvings, five for four")
    ap.add_argument("--procs", type=int, default=1, help="worker processes")
    ap.add_argument("--threads", type=int, default=0, help="torch threads a worker (0: share)")
    ap.add_argument("--port", type=int, default=29517, help="loopback port the workers meet on")
    args = ap.parse_args()
    if args.procs > 1:
        import torch.multiprocessing as mp
        mp.spawn(train, args=(args,), nprocs=args.procs)
    else:
        train(0, args)


if __name__ == "__main__":
    main()
