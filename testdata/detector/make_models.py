#!/usr/bin/python3
"""Writes the stand-in detector models and their faulty variants.

The real detector models are not part of the source tree. These small graphs take and give the same
tensors ("images" float32 [1, 3, S, S], "orig_target_sizes" int64 [1, 2] -> "labels" int64, "boxes" and
"scores" float32) with outputs a test can steer:

- boxes are fixed fractions of (width, height, width, height) from "orig_target_sizes", so they land in
  the page's own pixels whatever the square's side;
- the first row's score is the mean of the red plane (a red page gives 1, a blue one 0);
- other rows have fixed scores, some exactly at the model's threshold and some just below it;
- labels run 1, 2, 3, 0, ... so every label-map case is met.

Usage: make_models.py <models folder> <variants folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7

# Main model (side 1280, threshold 0.3): text A, panel B at the threshold, two unknown labels, and a
# text row just below the threshold.
MAIN_ROWS = [
    # label, score (None: mean of the red plane), box fractions x1, y1, x2, y2
    (1, None, (0.10, 0.10, 0.30, 0.20)),
    (2, 0.3, (0.50, 0.50, 0.90, 0.90)),
    (3, 0.9, (0.00, 0.00, 0.10, 0.10)),
    (0, 0.9, (0.00, 0.00, 0.10, 0.10)),
    (1, float(np.nextafter(np.float32(0.3), np.float32(0))), (0.00, 0.00, 0.05, 0.05)),
]
# Comic model (side 640, threshold 0.5): a free box C, box D inside panel B at the threshold, two
# unknown labels, box E overlapping A, box F touching A's right edge, and a row just below the threshold.
COMIC_ROWS = [
    (1, None, (0.05, 0.60, 0.15, 0.70)),
    (2, 0.5, (0.60, 0.60, 0.70, 0.70)),
    (3, 0.9, (0.00, 0.00, 0.10, 0.10)),
    (0, 0.9, (0.00, 0.00, 0.10, 0.10)),
    (1, 0.9, (0.20, 0.15, 0.40, 0.25)),
    (1, 0.9, (0.30, 0.10, 0.40, 0.20)),
    (1, float(np.nextafter(np.float32(0.5), np.float32(0))), (0.80, 0.00, 0.85, 0.05)),
]


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def build(side, rows, *, labels_type=np.int64, drop=(), symbolic=False, unequal=False):
    """One model graph. `drop` names outputs to leave out; `unequal` cuts the outputs to different row
    counts (labels all, scores one fewer, boxes two whole rows fewer and half a row)."""
    dims = ["side", "side"] if symbolic else [side, side]
    images = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3] + dims)
    sizes = helper.make_tensor_value_info("orig_target_sizes", TensorProto.INT64, [1, 2])
    n = len(rows)
    nodes = []
    # Red plane mean as a [1, 1] score.
    nodes += [
        const("starts", np.array([0], np.int64)),
        const("ends", np.array([1], np.int64)),
        const("axes", np.array([1], np.int64)),
        helper.make_node("Slice", ["images", "starts", "ends", "axes"], ["red"]),
        helper.make_node("ReduceMean", ["red"], ["red_mean4"], keepdims=1),
        const("shape11", np.array([1, 1], np.int64)),
        helper.make_node("Reshape", ["red_mean4", "shape11"], ["red_mean"]),
    ]
    score_parts = []
    for i, (_, score, _) in enumerate(rows):
        if score is None:
            score_parts.append("red_mean")
        else:
            nodes.append(const(f"score{i}", np.array([[score]], np.float32)))
            score_parts.append(f"score{i}")
    nodes.append(helper.make_node("Concat", score_parts, ["scores_all"], axis=1))
    # Boxes: fractions x (w, h, w, h).
    fractions = np.array([[list(box) for _, _, box in rows]], np.float32)
    nodes += [
        helper.make_node("Cast", ["orig_target_sizes"], ["sizes_f"], to=TensorProto.FLOAT),
        helper.make_node("Concat", ["sizes_f", "sizes_f"], ["whwh"], axis=1),
        const("shape114", np.array([1, 1, 4], np.int64)),
        helper.make_node("Reshape", ["whwh", "shape114"], ["whwh3"]),
        const("fractions", fractions),
        helper.make_node("Mul", ["fractions", "whwh3"], ["boxes_all"]),
        const("labels_all", np.array([[label for label, _, _ in rows]], labels_type)),
    ]
    if unequal:
        nodes += [
            const("flat", np.array([1, 4 * n], np.int64)),
            helper.make_node("Reshape", ["boxes_all", "flat"], ["boxes_flat"]),
            const("zero", np.array([0], np.int64)),
            const("one", np.array([1], np.int64)),
            const("box_end", np.array([4 * (n - 2) + 2], np.int64)),
            const("score_end", np.array([n - 1], np.int64)),
            helper.make_node("Slice", ["boxes_flat", "zero", "box_end", "one"], ["boxes"]),
            helper.make_node("Slice", ["scores_all", "zero", "score_end", "one"], ["scores"]),
            helper.make_node("Identity", ["labels_all"], ["labels"]),
        ]
        box_shape, score_shape = [1, 4 * (n - 2) + 2], [1, n - 1]
    else:
        nodes += [
            helper.make_node("Identity", ["boxes_all"], ["boxes"]),
            helper.make_node("Identity", ["scores_all"], ["scores"]),
            helper.make_node("Identity", ["labels_all"], ["labels"]),
        ]
        box_shape, score_shape = [1, n, 4], [1, n]
    label_proto = TensorProto.INT64 if labels_type == np.int64 else TensorProto.INT32
    outputs = [
        helper.make_tensor_value_info("labels", label_proto, [1, n]),
        helper.make_tensor_value_info("boxes", TensorProto.FLOAT, box_shape),
        helper.make_tensor_value_info("scores", TensorProto.FLOAT, score_shape),
    ]
    outputs = [o for o in outputs if o.name not in drop]
    return finish(helper.make_graph(nodes, "detector", [images, sizes], outputs))


def build_failing_at_run(side):
    """A model that passes the check at load but whose run fails for a page wider than 3 pixels: its score
    is looked up at the page width's index in a table of four."""
    images = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, side, side])
    sizes = helper.make_tensor_value_info("orig_target_sizes", TensorProto.INT64, [1, 2])
    nodes = [
        const("starts", np.array([0, 0], np.int64)),
        const("ends", np.array([1, 1], np.int64)),
        const("axes", np.array([0, 1], np.int64)),
        helper.make_node("Slice", ["orig_target_sizes", "starts", "ends", "axes"], ["width"]),
        const("table", np.array([0.9, 0.9, 0.9, 0.9], np.float32)),
        helper.make_node("Gather", ["table", "width"], ["scores"], axis=0),
        const("labels", np.array([[1]], np.int64)),
        const("boxes", np.array([[[0, 0, 1, 1]]], np.float32)),
    ]
    outputs = [
        helper.make_tensor_value_info("labels", TensorProto.INT64, [1, 1]),
        helper.make_tensor_value_info("boxes", TensorProto.FLOAT, [1, 1, 4]),
        helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, 1]),
    ]
    return finish(helper.make_graph(nodes, "detector", [images, sizes], outputs))


def finish(graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="lurafe-tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    return model


def write(model, path):
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def main():
    models, variants = sys.argv[1], sys.argv[2]
    os.makedirs(models, exist_ok=True)
    os.makedirs(variants, exist_ok=True)
    write(build(1280, MAIN_ROWS), os.path.join(models, "detector.onnx"))
    write(build(640, COMIC_ROWS), os.path.join(models, "detector-comic.onnx"))
    write(build(1280, MAIN_ROWS, labels_type=np.int32), os.path.join(variants, "int32-labels.onnx"))
    write(build(1280, MAIN_ROWS, unequal=True), os.path.join(variants, "unequal-lengths.onnx"))
    write(build(1280, MAIN_ROWS, drop=("scores",)), os.path.join(variants, "no-scores.onnx"))
    write(build(1280, MAIN_ROWS, symbolic=True), os.path.join(variants, "symbolic-side.onnx"))
    write(build_failing_at_run(1280), os.path.join(variants, "fails-at-run.onnx"))


if __name__ == "__main__":
    main()
