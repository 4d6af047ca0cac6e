#!/usr/bin/env python3
"""Writes a small AI pack for the tests (an engine archive and two model files) and a manifest
that names them at loopback addresses with their real sizes and SHA-256 digests.

usage: make_pack.py OUT_DIR
OUT_DIR/files/ gets engine.zip, model.gguf, mmproj.gguf and other.gguf (a file of the same
size as model.gguf with other bytes); OUT_DIR/manifest.json gets the manifest.
"""
import hashlib
import json
import os
import random
import stat
import sys
import zipfile

# The addresses never reach this port: the tests send every request through the stand-in
# server, named as the HTTP proxy.
HOST = "http://127.0.0.1:9"


def blob(seed, size):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def add(z, name, data, mode):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.create_system = 3  # Unix
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)


def engine_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        add(z, "build/bin/", b"", stat.S_IFDIR | 0o755)
        add(z, "build/bin/llama-server", b"#!/bin/sh\necho server\n" + blob(1, 4000),
            stat.S_IFREG | 0o755)
        add(z, "build/bin/libllama.so", blob(2, 3000), stat.S_IFREG | 0o644)
        add(z, "build/bin/libggml.so.1", blob(3, 2000), stat.S_IFREG | 0o644)
        add(z, "build/bin/libggml.so", b"libggml.so.1", stat.S_IFLNK | 0o777)
        add(z, "build/bin/README.md", b"read me\n", stat.S_IFREG | 0o644)
        add(z, "build/bin/llama-cli", b"#!/bin/sh\n", stat.S_IFREG | 0o755)


def main():
    out = sys.argv[1]
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)
    engine_zip(os.path.join(files, "engine.zip"))
    # Sizes that are not multiples of a 256 KiB piece.
    data = {"model.gguf": blob(4, 700_001), "mmproj.gguf": blob(5, 300_003),
            "other.gguf": blob(6, 700_001)}
    for name, content in data.items():
        with open(os.path.join(files, name), "wb") as f:
            f.write(content)

    def entry(name, url, local=None):
        with open(os.path.join(files, name), "rb") as f:
            content = f.read()
        e = {}
        if local:
            e["as"] = local
        e["name"] = "test " + name
        e["url"] = url
        e["sha256"] = hashlib.sha256(content).hexdigest()
        e["size"] = len(content)
        return e

    manifest = {
        "pack": "1",
        "note": "test pack",
        "mirror": HOST + "/mirror",
        "mirrorNote": "loopback stand-in",
        "engine": entry("engine.zip", HOST + "/pub/engine.zip"),
        "files": [entry("model.gguf", HOST + "/pub/model.gguf", "model.gguf"),
                  entry("mmproj.gguf", HOST + "/pub/mmproj.gguf", "mmproj.gguf")],
    }
    text = json.dumps(manifest, indent=2).replace("\n", "\r\n")
    with open(os.path.join(out, "manifest.json"), "w", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
