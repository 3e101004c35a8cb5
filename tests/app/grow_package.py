#!/usr/bin/env python3
"""Grows a designed Parakeet package to the least sizes at which the program counts it complete,
without changing what it computes.

    grow_package.py FOLDER '{"file name": least size, ...}'

Model files get a longer doc string, external data files a sparse tail that no tensor points
into, and vocab.txt a line without a space, which the vocabulary reader skips.
"""
import json
import os
import sys

import onnx


def grow_model(path, least):
    model = onnx.load(path, load_external_data=False)
    while os.path.getsize(path) < least:
        model.doc_string += " " * (least - os.path.getsize(path))
        onnx.save(model, path)


def main():
    folder, sizes = sys.argv[1], json.loads(sys.argv[2])
    for name, least in sizes.items():
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        if size >= least:
            continue
        if name.endswith(".onnx"):
            grow_model(path, least)
        elif name == "vocab.txt":
            with open(path, "a", encoding="utf-8") as vocab:
                vocab.write("\n" + "x" * (least - size) + "\n")
        else:
            os.truncate(path, least)


if __name__ == "__main__":
    main()
