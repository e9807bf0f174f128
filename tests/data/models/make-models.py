#!/usr/bin/python3
# Writes the model file fixtures into this folder and the seeds of the model's fuzz target
# into tests/fuzz/corpus/Y3DPolygonModel/:
#   /usr/bin/python3 tests/data/models/make-models.py
# The files named by kind (polygon, mesh, plane, sprite, bone) are as the model writes them,
# byte for byte; the others each hold one case the reader must handle.
import math
import os
import struct

MODEL_FILE_TYPE = 0x03001200


def record(identifier, data):
    assert len(identifier) == 8
    return identifier + struct.pack("<Q", len(data)) + data


def container(body):
    title = b"DAV-3D model object file"
    return (b"Varok\x1a\0\0" + struct.pack("<II", MODEL_FILE_TYPE, 0) + title.ljust(32, b"\0")
            + b"\0" * 8 + struct.pack("<Q", len(body)) + body)


def utf16(text):
    return text.encode("utf-16-le")


def names(items):
    return struct.pack("<I", len(items)) + b"".join(
        struct.pack("<I", len(n)) + utf16(n) for n in items)


def attribute(flags=0, mul=0xFFFFFF, add=0, ambient=64, diffusion=192, specular=32, size=8,
              transparency=0, deepness=0, shade_mul=0, shade_add=0, reflection=0, refraction=1.5):
    return struct.pack("<IIII II fI II II iiiiii II if", flags, 0, mul, add, 0, 0, 0.0, 0, 0, 0,
                       0, 0, ambient, diffusion, specular, size, transparency, deepness,
                       shade_mul, shade_add, reflection, refraction)


def textures():
    return record(b"texture ", record(b"txt_name", names([])))


def surfaces(entries):
    body = record(b"surfname", names([n for n, _ in entries]))
    for _, data in entries:
        body += record(b"surfattr", data)
    return record(b"surface ", body)


def vectors(items):
    return b"".join(struct.pack("<ffff", x, y, z, 0.0) for x, y, z in items)


def primitive(kind, n, size_word, body, surface, texture_offset=None):
    """The stored record: header, body, then the surface's name; a sprite's texture
    offset word (at 40) may be forced."""
    data = bytearray(struct.pack("<IIII", kind, 0, n, size_word) + body)
    if texture_offset is not None:
        struct.pack_into("<I", data, 40, texture_offset)
    if surface is not None:
        struct.pack_into("<I", data, 4, len(data))
        data += utf16(surface) + b"\0\0"
    return bytes(data)


def model(vertexes, normals, primitives):
    prims = struct.pack("<I", len(primitives)) + b"".join(
        struct.pack("<I", len(p)) + p for p in primitives)
    return record(b"model   ", record(b"vertexes", vectors(vertexes))
                  + record(b"normals ", vectors(normals)) + record(b"primitiv", prims))


def f32(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


SQUARE = [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)]


def polygon_file():
    # Kind 3: normals and texture coordinates, four corners: 80 bytes before the name.
    body = b"".join(struct.pack("<IIII", i, 0, f32(u), f32(v))
                    for i, (u, v) in enumerate([(0, 0), (15, 0), (15, 15), (0, 15)]))
    return container(textures() + surfaces([("red", attribute(mul=0xFF0000))])
                     + model(SQUARE, [(0, 0, -1)], [primitive(3, 4, 0, body, "red")]))


def mesh_body():
    faces = [(0, 1, 2), (0, 2, 3)]
    section = struct.pack("<II", 8 + 16 * len(faces), len(faces)) + b"".join(
        struct.pack("<IIII", 3, *f) for f in faces)
    pairs = b"".join(struct.pack("<II", 0xFF000000 | i, i) for i in range(4))
    body = struct.pack("<II", 0, 0) + pairs + section
    return textures() + surfaces([("matte", attribute()), ("shiny", attribute(
        specular=200, size=40))]) + model(SQUARE, [(0, 0, -1)] * 4, [
            primitive(0x15, 4, 8 + len(pairs) + len(section), body, "shiny")])


def mesh_file():
    return container(mesh_body())


def plane_file():
    body = struct.pack("<IIIfI", 0, 0, 1, 2.5, 7)
    return container(textures() + surfaces([("ground", attribute(flags=0x0400))])
                     + model([(0, -1, 0)], [(1, 0, 0), (0, 0, 1)],
                             [primitive(10, 0, 0, body, "ground")]))


def sprite_body(texture_offset=0):
    return struct.pack("<IIffIII", 0, 0, 32.0, 16.0, 0, 0, texture_offset)


def sprite_file():
    return container(textures() + surfaces([("glow", attribute(add=0x202020))])
                     + model([(0, 0, 5)], [(2, 2, 0)], [primitive(0x100, 0, 0, sprite_body(),
                                                                  "glow")]))


def sprite_texture_at_end():
    # The texture offset names the first byte past the record.
    body = sprite_body()
    length = 16 + len(body) + len(utf16("glow")) + 2
    return container(textures() + surfaces([("glow", attribute())]) + model(
        [(0, 0, 5)], [(2, 2, 0)], [primitive(0x100, 0, 0, body, "glow", texture_offset=length)]))


def model_before_surface():
    body = struct.pack("<IIIfI", 0, 0, 1, 0.0, 0)
    return container(textures() + model([(0, 0, 0)], [(1, 0, 0), (0, 1, 0)],
                                        [primitive(10, 0, 0, body, "late")])
                     + surfaces([("late", attribute())]))


def short_attribute():
    return container(textures() + surfaces([("short", attribute(mul=0x123456)[:40])]))


def bone(name, pivot, vertexes, normals, children=()):
    """A stored bone: name, pivot, (first, weights) of its vertexes and of its normals, then
    its children."""
    data = struct.pack("<I", len(name)) + utf16(name) + struct.pack("<fff", *pivot)
    for first, weights in (vertexes, normals):
        data += struct.pack("<II", first, len(weights)) + b"".join(
            struct.pack("<f", w) for w in weights)
    return data + struct.pack("<I", len(children)) + b"".join(children)


def cloth_entry(kind, value, words, parameters):
    return struct.pack("<II", kind, value) + b"\0" * 12 + struct.pack("<III", *words) + parameters


def bone_file():
    # The mesh fixture with two bone trees and one cloth morph after its model record.
    leg = bone("leg", (1, 0, 0), (2, [1.0, 1.0]), (0, []))
    hip = bone("hip", (0, 0, 0), (0, [1.0, 0.5]), (0, [1.0]), [leg])
    tail = bone("tail", (0, 1, 0), (3, [0.25]), (1, [0.0, -0.5]))
    entries = [cloth_entry(0, 7, (1, 2, 3), bytes(range(32))),
               cloth_entry(1, 9, (4, 5, 6), bytes(range(32, 64)))]
    morph = struct.pack("<I", 4) + utf16("cape") + struct.pack("<I", len(entries)) + b"".join(
        entries)
    return container(mesh_body() + record(b"bonjoint", struct.pack("<I", 2) + hip + tail)
                     + record(b"clothmsh", struct.pack("<I", 1) + morph))


def torus_file(around=24, across=12, major=1.0, minor=0.4):
    """A lit torus about the z axis: a mesh with a normal at each vertex, the seams
    doubled; faces wound outward."""
    vertexes, normals = [], []
    for j in range(across + 1):
        b = 2 * math.pi * j / across
        for i in range(around + 1):
            a = 2 * math.pi * i / around
            n = (math.cos(b) * math.cos(a), math.cos(b) * math.sin(a), math.sin(b))
            vertexes.append(((major + minor * math.cos(b)) * math.cos(a),
                             (major + minor * math.cos(b)) * math.sin(a), minor * math.sin(b)))
            normals.append(n)
    faces = []
    for j in range(across):
        for i in range(around):
            k = j * (around + 1) + i
            faces += [(k, k + around + 1, k + 1), (k + 1, k + around + 1, k + around + 2)]
    section = struct.pack("<II", 8 + 16 * len(faces), len(faces)) + b"".join(
        struct.pack("<IIII", 3, *f) for f in faces)
    pairs = b"\0" * 8 * len(vertexes)
    body = struct.pack("<II", 0, 0) + pairs + section
    return container(textures() + surfaces([("brass", attribute(
        flags=0x01, mul=0x40A0E0, ambient=48, diffusion=224, specular=160, size=24))])
        + model(vertexes, normals, [primitive(0x11, len(vertexes), 8 + len(pairs) + len(section),
                                              body, "brass")]))


FILES = {
    "polygon.model": polygon_file(),
    "mesh.model": mesh_file(),
    "plane.model": plane_file(),
    "sprite.model": sprite_file(),
    "bone.model": bone_file(),
    "no-record.model": container(b""),
    "model-before-surface.model": model_before_surface(),
    "short-surfattr.model": short_attribute(),
    "sprite-texture-at-end.model": sprite_texture_at_end(),
}

# Larger fixtures that stay out of the fuzz target's seeds.
LARGE_FILES = {"torus.model": torus_file()}

here = os.path.dirname(os.path.abspath(__file__))
seeds = os.path.join(here, "..", "..", "fuzz", "corpus", "Y3DPolygonModel")
os.makedirs(seeds, exist_ok=True)
for name, data in FILES.items():
    for folder in (here, seeds):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
for name, data in LARGE_FILES.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
